#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace velmar::platform {

namespace {

// What the holder writes into the lock file, read by a start it refuses.
constexpr size_t kMaxHolderText = 256;

std::string ProgramName()
{
    std::string name = ::program_invocation_short_name ? ::program_invocation_short_name : "";
    return name.empty() ? std::string("a program") : name;
}

} // namespace

// An advisory lock (flock) on a file that is never removed: the kernel drops
// it with its holder, so no lock goes stale, and taking it writes nothing, so
// a full disk does not lock the user out. Only a first start in a new data
// root creates the (empty) file.
struct SingleInstanceLock::Impl {
    std::filesystem::path path;
    int fd = -1;
    bool locked = false;
};

SingleInstanceLock::SingleInstanceLock(const std::filesystem::path& dataRoot) : impl_(std::make_unique<Impl>())
{
    impl_->path = dataRoot / kLockFileName;
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (impl_->fd >= 0)
        ::close(impl_->fd); // releases the lock
}

SingleInstanceLock::State SingleInstanceLock::TryLock()
{
    if (impl_->locked)
        return State::Locked;
    if (impl_->fd < 0) {
        impl_->fd = ::open(impl_->path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (impl_->fd < 0 && (errno == EROFS || errno == EACCES))
            impl_->fd = ::open(impl_->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); // flock needs no write access
        if (impl_->fd < 0)
            return State::Error;
    }
    if (::flock(impl_->fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? State::HeldByOther : State::Error;
    impl_->locked = true;
    // Who holds it, for the start it refuses; the lock holds without it.
    const std::string holder = ProgramName() + " (process " + std::to_string(::getpid()) + ")";
    if (::ftruncate(impl_->fd, 0) == 0)
        (void)!::pwrite(impl_->fd, holder.data(), holder.size(), 0);
    return State::Locked;
}

std::string SingleInstanceLock::Holder() const
{
    if (impl_->locked || impl_->fd < 0)
        return {};
    char buffer[kMaxHolderText];
    const ssize_t n = ::pread(impl_->fd, buffer, sizeof buffer, 0);
    std::string text = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    // Another program's bytes: one line of printable text or nothing.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return {};
    return text;
}

} // namespace velmar::platform
