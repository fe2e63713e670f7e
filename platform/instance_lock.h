#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velmar::platform {

inline constexpr std::string_view kAlreadyRunningText = "Velmar Mail Client is already running, cannot continue...";
inline constexpr std::string_view kLockFileName = "velmar-mail.lock";

// One running instance per data root: a lock on a file in the data root,
// held for the life of this object. A process that no longer runs holds
// nothing; a live holder is never timed out.
class SingleInstanceLock {
public:
    enum class State { Locked, HeldByOther, Error };

    explicit SingleInstanceLock(const std::filesystem::path& dataRoot);
    ~SingleInstanceLock(); // releases the lock
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    State TryLock();
    // After HeldByOther: the holder as it describes itself ("velmar (process
    // 1234)"), or empty when it does not say.
    std::string Holder() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velmar::platform
