#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

// Where account and proxy passwords live; the desktop's keyring in the
// program, memory in tests and when no keyring answers. Entries are keyed by
// the account (its AccName and Username).
class PasswordStore {
public:
    enum class Result { Ok, NotFound, Unavailable, Failed };

    virtual ~PasswordStore() = default;
    virtual Result Get(std::string_view accName, std::string_view username, std::string& password) = 0;
    virtual Result Set(std::string_view accName, std::string_view username, std::string_view password) = 0;
    virtual Result Remove(std::string_view accName, std::string_view username) = 0;
    // Starts reading an entry that a Get will ask for soon, where reading
    // takes a round trip; that Get then only collects the answer.
    virtual void Prefetch(std::string_view /*accName*/, std::string_view /*username*/) {}
    // Moves an entry to a new key; NotFound when there was none to move.
    virtual Result Rename(std::string_view oldAccName, std::string_view oldUsername, std::string_view newAccName,
                          std::string_view newUsername);
    // False while passwords are held only for this session (no keyring).
    virtual bool Persistent() const = 0;
};

// The key under which the proxy password is filed (no account has this name:
// account names never contain "<").
inline constexpr std::string_view kProxyPasswordAccount = "<proxy>";

// Keeps passwords in memory; `persistent` lets tests stand in for a keyring.
class MemoryPasswordStore : public PasswordStore {
public:
    explicit MemoryPasswordStore(bool persistent = true) : persistent_(persistent) {}
    ~MemoryPasswordStore() override;
    Result Get(std::string_view accName, std::string_view username, std::string& password) override;
    Result Set(std::string_view accName, std::string_view username, std::string_view password) override;
    Result Remove(std::string_view accName, std::string_view username) override;
    bool Persistent() const override { return persistent_; }
    size_t size() const { return entries_.size(); }

    // Test helper: fail every call as an absent keyring does.
    void SetUnavailable(bool unavailable) { unavailable_ = unavailable; }

private:
    static std::string KeyOf(std::string_view accName, std::string_view username);
    std::map<std::string, std::string> entries_;
    bool persistent_;
    bool unavailable_ = false;
};

// The text key a keyring entry is filed under.
std::string PasswordEntryKey(std::string_view accName, std::string_view username);

} // namespace velmar
