#include "platform/instance_lock.h"

#include <QLockFile>
#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace velmar::platform {

namespace {

// Holds an advisory lock on the data root while a start decides about the
// lock file. Every start takes it, so a lock file or QLockFile's ".rmlock"
// helper seen while holding it belongs to no start in progress: whatever is
// empty or leftover was left by a process that was killed. The kernel drops
// the lock with its holder, so it can never go stale itself.
class StartGuard {
public:
    explicit StartGuard(const std::filesystem::path& dir)
    {
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0)
            return;
        // Starts hold it for moments; a stopped one must not block the next for ever.
        for (int i = 0; i < 300; ++i) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~StartGuard()
    {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    StartGuard(const StartGuard&) = delete;
    StartGuard& operator=(const StartGuard&) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

} // namespace

struct SingleInstanceLock::Impl {
    Impl(const std::filesystem::path& root, const QString& path) : dataRoot(root), file(path) {}
    std::filesystem::path dataRoot;
    QLockFile file;
};

SingleInstanceLock::SingleInstanceLock(const std::filesystem::path& dataRoot)
    : impl_(std::make_unique<Impl>(dataRoot, QString::fromStdString((dataRoot / kLockFileName).string())))
{
    // 0: age never makes a lock stale; only a holder that no longer runs does.
    impl_->file.setStaleLockTime(0);
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (impl_->file.isLocked())
        impl_->file.unlock();
}

SingleInstanceLock::State SingleInstanceLock::TryLock()
{
    if (impl_->file.isLocked())
        return State::Locked;
    const StartGuard guard(impl_->dataRoot);
    const std::filesystem::path lockPath = impl_->dataRoot / kLockFileName;
    if (guard.held()) {
        // QLockFile takes a dead holder's lock over only through its ".rmlock"
        // helper, which it treats as stale after 30 s; one left by a killed
        // start would block every start until then.
        std::filesystem::path helper = lockPath;
        helper += ".rmlock";
        ::unlink(helper.c_str());
    }
    if (impl_->file.tryLock(0))
        return State::Locked;
    if (impl_->file.error() != QLockFile::LockFailedError)
        return State::Error;
    // A lock file without the holder's details was cut short between its
    // creation and its first write: its holder was killed.
    qint64 pid = 0;
    QString host, app;
    if (guard.held() && !impl_->file.getLockInfo(&pid, &host, &app) && impl_->file.removeStaleLockFile() &&
        impl_->file.tryLock(0))
        return State::Locked;
    return State::HeldByOther;
}

} // namespace velmar::platform
