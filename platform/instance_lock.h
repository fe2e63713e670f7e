#pragma once
#include <filesystem>
#include <memory>
#include <string_view>

namespace velmar::platform {

inline constexpr std::string_view kAlreadyRunningText = "Velmar Mail Client is already running, cannot continue...";
inline constexpr std::string_view kLockFileName = "velmar-mail.lock";

// One running instance per data root: a lock file in the data root, held for
// the life of this object. A lock left by a process that no longer runs is
// stale and taken over; a live holder is never timed out.
class SingleInstanceLock {
public:
    enum class State { Locked, HeldByOther, Error };

    explicit SingleInstanceLock(const std::filesystem::path& dataRoot);
    ~SingleInstanceLock(); // releases the lock
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    State TryLock();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velmar::platform
