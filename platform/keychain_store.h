#pragma once
#include "core/accounts/password_store.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace velmar::platform {

// The service name the program's entries are filed under.
inline constexpr std::string_view kKeyringService = "Velmar Mail Client";

// The text shown once when no keyring answers.
inline constexpr std::string_view kNoKeyringNotice =
    "No keyring (Secret Service) is available: passwords are kept in memory for this session only and "
    "will not be remembered after the program ends.";

struct KeyringJobOutcome;

// Passwords in the desktop keyring (Secret Service) through QtKeychain. When
// no keyring answers, it tells the user once through `notice` and keeps the
// passwords in memory for the rest of the session; nothing is ever written to
// a file in their place. Needs a QCoreApplication (see QtRuntime).
class KeychainPasswordStore final : public PasswordStore {
public:
    using Notice = std::function<void(std::string_view)>;
    // The default notice goes to stderr.
    explicit KeychainPasswordStore(std::string service = std::string(kKeyringService), Notice notice = {});
    // A store that tells nothing: a caller that reports a missing keyring itself.
    static Notice Silent() { return [](std::string_view) {}; }
    ~KeychainPasswordStore() override;

    Result Get(std::string_view accName, std::string_view username, std::string& password) override;
    Result Set(std::string_view accName, std::string_view username, std::string_view password) override;
    Result Remove(std::string_view accName, std::string_view username) override;
    // The read runs on the keyring's thread meanwhile; a Set or Remove of
    // the entry before its Get drops it, so a Get never sees an older value.
    void Prefetch(std::string_view accName, std::string_view username) override;
    bool Persistent() const override { return !fallback_; }

private:
    enum class Op { Read, Write, Delete };
    using Outcome = std::shared_ptr<struct KeyringJobOutcome>;
    Result Run(Op op, std::string_view accName, std::string_view username, std::string* data);
    Outcome StartJob(Op op, std::string_view accName, std::string_view username, std::string* data);
    static Result Finish(const Outcome& outcome, Op op, std::string* data);
    void SwitchToMemory();

    std::string service_;
    Notice notice_;
    bool fallback_ = false;
    MemoryPasswordStore memory_{false};
    std::map<std::string, Outcome> prefetched_; // by entry key
};

// Starts the keyring's own set-up on its thread - the Secret Service library,
// the session bus connection and the encrypted session with the service -
// so that it overlaps with the rest of a start instead of delaying the first
// password read. Reads nothing and asks nothing. Skipped in a KDE session,
// where the keyring library talks to the wallet instead. Needs the
// QCoreApplication, as the keyring thread's event loop does.
void PrepareKeyring();

// Makes sure a QCoreApplication exists while it lives (the keyring talks
// D-Bus through Qt's event loop); does nothing when one already exists.
class QtRuntime {
public:
    QtRuntime();
    ~QtRuntime();
    QtRuntime(const QtRuntime&) = delete;
    QtRuntime& operator=(const QtRuntime&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velmar::platform
