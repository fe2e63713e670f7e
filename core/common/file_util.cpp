/*
 * Opens, reads, copies, renames and names files on top of the POSIX and stdio calls. Failures come
 * back as a null pointer, an empty optional, false or an errno value, not as exceptions of its
 * own. The two whole-file readers share OpenBounded, which checks the size before memory is taken.
 * For files named from outside text, PlainFileName reduces a name to one path component and
 * FreeNameCreator::Create then claims a free variant of it on disk.
 */
#include "core/common/file_util.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <system_error>
#include <vector>

namespace velmar {

FilePtr OpenFile(const fs::path& path, const char* mode)
{
    return FilePtr(std::fopen(path.c_str(), mode));
}

// Opens without O_TRUNC and empties the file only when it has a size. A device such as /dev/null
// reports 0 and so skips ftruncate, which works on regular files only.
FilePtr OpenForWriting(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor and closes it; on failure it is still ours to
    // close.
    FilePtr file(::fdopen(fd, "wb"));
    if (!file)
        ::close(fd);
    return file;
}

std::optional<uint64_t> FileSize(std::FILE* file)
{
    struct stat st {};
    if (::fstat(::fileno(file), &st) != 0 || st.st_size < 0)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

// Copies from both streams' current positions in blocks of at most 256 KiB. Input that ends before
// count bytes gives false, with the part already copied left in the output.
bool CopyBytes(std::FILE* in, std::FILE* out, uint64_t count)
{
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(count, 1u << 18)));
    while (count > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
        const size_t got = std::fread(buffer.data(), 1, want, in);
        if (got != want)
            return false;
        if (std::fwrite(buffer.data(), 1, got, out) != got)
            return false;
        count -= got;
    }
    return true;
}

// Reads from inOffset without moving fdIn's own position, but writes at fdOut's position and
// advances it. The kernel copy updates offset and count as it goes, so the loop below resumes
// exactly where it stopped.
bool CopyFileRegion(int fdIn, uint64_t inOffset, int fdOut, uint64_t count)
{
    auto offset = static_cast<off_t>(inOffset);
    while (count > 0) {
        const ssize_t n = ::copy_file_range(fdIn, &offset, fdOut, nullptr,
                                            static_cast<size_t>(std::min<uint64_t>(count, 1u << 30)), 0);
        if (n <= 0)
            break; // not supported between these files: finish by hand
        count -= static_cast<uint64_t>(n);
    }
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(count, 1u << 18)));
    while (count > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
        const ssize_t got = ::pread(fdIn, buffer.data(), want, offset);
        if (got <= 0)
            return false;
        offset += got;
        // write may take fewer bytes than offered, so the rest of the block is offered again.
        for (ssize_t done = 0; done < got;) {
            const ssize_t w = ::write(fdOut, buffer.data() + done, static_cast<size_t>(got - done));
            if (w <= 0)
                return false;
            done += w;
        }
        count -= static_cast<uint64_t>(got);
    }
    return true;
}

namespace {

// A file opened for reading with its size, when that is at most `limit`.
std::optional<std::pair<FilePtr, size_t>> OpenBounded(const fs::path& path, uint64_t limit)
{
    FilePtr file = OpenFile(path, "rb");
    if (!file)
        return std::nullopt;
    const auto size = FileSize(file.get());
    if (!size || *size > limit)
        return std::nullopt;
    return std::pair{std::move(file), static_cast<size_t>(*size)};
}

} // namespace

std::optional<std::string> ReadFileText(const fs::path& path, uint64_t limit)
{
    auto opened = OpenBounded(path, limit);
    if (!opened)
        return std::nullopt;
    std::string text(opened->second, '\0');
    // A file that shrank since its size was taken gives no result rather than a text padded with
    // zeros.
    if (!text.empty() && std::fread(text.data(), 1, text.size(), opened->first.get()) != text.size())
        return std::nullopt;
    return text;
}

std::optional<FileBytes> ReadFileBytes(const fs::path& path, uint64_t limit)
{
    auto opened = OpenBounded(path, limit);
    if (!opened)
        return std::nullopt;
    FileBytes bytes;
    bytes.Size = opened->second;
    // Left uninitialised on purpose: the fread must fill every byte or the buffer is discarded.
    bytes.Data = std::make_unique_for_overwrite<char[]>(bytes.Size);
    if (bytes.Size != 0 && std::fread(bytes.Data.get(), 1, bytes.Size, opened->first.get()) != bytes.Size)
        return std::nullopt;
    return bytes;
}

// Returns 0 or the errno value. Where the file system lacks RENAME_NOREPLACE, link does the same
// duty, as it fails with EEXIST when the target exists.
int RenameNoReplace(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        return error;
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    if (::unlink(from.c_str()) != 0) {
        // Saved first, because the next unlink may change errno.
        const int unlinkError = errno;
        ::unlink(to.c_str()); // one name only, as before
        return unlinkError;
    }
    return 0;
}

void RemoveQuietly(const fs::path& path) noexcept
{
    std::error_code ec;
    fs::remove(path, ec);
}

std::string PlainFileName(std::string_view name, std::string_view fallback)
{
    const size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos)
        name.remove_prefix(cut + 1);
    std::string plain;
    plain.reserve(name.size());
    for (char c : name) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            plain.push_back(c);
    }
    // Tested after the control characters are gone, since removing one can leave "..". "a/b\c.txt"
    // ends up as "c.txt".
    if (plain.empty() || plain == "." || plain == "..")
        return std::string(fallback);
    return plain;
}

namespace {

constexpr size_t kMaxNameBytes = 255;

// `stem` + `suffix` + `ext` within the name limit, the stem cut back on a
// UTF-8 character boundary when it has to give way.
std::string FittedName(std::string stem, const std::string& suffix, std::string ext)
{
    // Dropping such an extension also keeps the subtraction below from wrapping around.
    if (ext.size() + suffix.size() >= kMaxNameBytes)
        ext.clear(); // an "extension" this long is part of a garbled name
    const size_t room = kMaxNameBytes - suffix.size() - ext.size();
    if (stem.size() > room) {
        // Steps back while the first byte cut off is a continuation byte. With room 254 and a
        // two-byte character at 253 and 254, the cut moves to 253 and the character goes whole.
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem.resize(cut);
    }
    return stem + suffix + ext;
}

} // namespace

// Expects a bare file name. Asking twice for "a.txt" in an empty folder gives "a.txt" and
// "a-2.txt"; next_ remembers the number per name, so later calls do not start over.
std::optional<fs::path> FreeNameCreator::Create(const std::string& name)
{
    const fs::path plain(name);
    const std::string stem = plain.stem().string();
    const std::string ext = plain.extension().string();
    uint64_t& n = next_[name];
    for (n = std::max<uint64_t>(n, 1);; ++n) {
        const std::string candidate = n == 1 && name.size() <= kMaxNameBytes
                                          ? name
                                          : FittedName(stem, n == 1 ? std::string() : "-" + std::to_string(n), ext);
        if (!taken_.insert(candidate).second)
            continue; // handed out already, or found taken before
        const fs::path path = folder_ / candidate;
        // O_EXCL makes the check and the claim one step, so no other process can take the name in
        // between. The empty file stays for the caller to fill.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            ++n;
            return path;
        }
        // Any other error, such as a missing folder, would meet the next number too, so the search
        // ends.
        if (errno != EEXIST)
            return std::nullopt;
    }
}

// True only when the folder was made now. False with a clear ec means it was there already, with
// its permissions left alone.
bool CreatePrivateDirectory(const fs::path& dir, std::error_code& ec)
{
    if (::mkdir(dir.c_str(), 0700) == 0) {
        ec.clear();
        return true;
    }
    ec = std::error_code(errno, std::generic_category());
    std::error_code exists;
    if (errno == EEXIST && fs::is_directory(dir, exists))
        ec.clear(); // as fs::create_directory: an existing folder is no error
    return false;
}

bool NoRoomLeft(const fs::path& path, uint64_t room)
{
    fs::path at = path;
    struct statvfs st{};
    // A path not yet created is measured at its nearest existing parent; if none can be read, the
    // answer is false.
    while (::statvfs(at.c_str(), &st) != 0) {
        if (!at.has_relative_path() || at == at.parent_path())
            return false;
        at = at.parent_path();
    }
    // f_bavail counts what ordinary users may take, in units of f_frsize: 1000 units of 4096 are
    // 4096000 bytes. Widening first keeps the product in 64 bits.
    return uint64_t(st.f_bavail) * st.f_frsize < room;
}

std::string DiskFullNote(const fs::path& path) { return NoRoomLeft(path) ? " (the disk is full)" : std::string(); }

} // namespace velmar
