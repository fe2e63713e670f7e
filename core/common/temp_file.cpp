/*
 * Creates uniquely named temporary files and ties a file's life to an object. Both creators go
 * through CreateFresh, and TempFile keeps the resulting path and deletes the file in its
 * destructor. An empty path_ means nothing is owned, which is why moves and release() clear it.
 */
#include "core/common/temp_file.h"

#include "core/common/file_util.h"
#include "core/common/random.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmar {

namespace {

int CreateFresh(std::filesystem::path& path)
{
    const auto dir = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        path = dir / (RandomNameText(8) + ".dat");
        // O_EXCL makes checking for the name and creating the file one step, so two processes
        // drawing the same name cannot both succeed.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        // A taken name leads to another draw; any other errno is thrown at once.
        if (errno != EEXIST)
            throw std::filesystem::filesystem_error("cannot create a temporary file", path,
                                                    std::error_code(errno, std::generic_category()));
    }
    throw std::filesystem::filesystem_error("cannot create a temporary file", dir,
                                            std::make_error_code(std::errc::file_exists));
}

} // namespace

std::filesystem::path FreshTempFile()
{
    std::filesystem::path path;
    ::close(CreateFresh(path));
    return path;
}

std::FILE* OpenFreshTempFile(std::filesystem::path& path)
{
    const int fd = CreateFresh(path);
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file)
        ::close(fd);
    return file;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept
{
    if (this != &other) {
        if (!path_.empty())
            RemoveQuietly(path_);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempFile::~TempFile()
{
    if (!path_.empty())
        RemoveQuietly(path_);
}

std::filesystem::path TempFile::release()
{
    auto p = std::move(path_);
    // A moved-from path has an unspecified value; clearing it keeps the destructor from deleting
    // the released file.
    path_.clear();
    return p;
}

} // namespace velmar
