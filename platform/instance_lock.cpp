#include "platform/instance_lock.h"

#include <QLockFile>
#include <QString>

namespace velmar::platform {

struct SingleInstanceLock::Impl {
    explicit Impl(const QString& path) : file(path) {}
    QLockFile file;
};

SingleInstanceLock::SingleInstanceLock(const std::filesystem::path& dataRoot)
    : impl_(std::make_unique<Impl>(QString::fromStdString((dataRoot / kLockFileName).string())))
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
    if (impl_->file.isLocked() || impl_->file.tryLock(0))
        return State::Locked;
    return impl_->file.error() == QLockFile::LockFailedError ? State::HeldByOther : State::Error;
}

} // namespace velmar::platform
