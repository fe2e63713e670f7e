#pragma once
// File-system conditions for the reception tests: a disk that fills up, and
// a directory on another file system than the one a test works in.
#include "core/common/random.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmar::testing {

// Files of this process cannot grow past `bytes` while it lives, as on a
// full disk: writes beyond fail (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*previous_)(int) = SIG_DFL;
};

// A fresh directory under /dev/shm, removed at the end; usable() is false
// when there is none or it shares the file system of `near`.
class OtherFileSystemDir {
public:
    explicit OtherFileSystemDir(const std::filesystem::path& near)
    {
        const std::filesystem::path shm = "/dev/shm";
        struct stat a {}, b {};
        if (::stat(near.c_str(), &a) != 0 || ::stat(shm.c_str(), &b) != 0 || a.st_dev == b.st_dev)
            return;
        path_ = shm / ("velmar-test-" + RandomNameText(10));
        std::error_code ec;
        if (!std::filesystem::create_directory(path_, ec))
            path_.clear();
    }
    ~OtherFileSystemDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    OtherFileSystemDir(const OtherFileSystemDir&) = delete;
    OtherFileSystemDir& operator=(const OtherFileSystemDir&) = delete;

    bool usable() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace velmar::testing
