#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace velmar {

namespace fs = std::filesystem;

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// fopen that never throws; mode as for fopen ("rb", "wb", "r+b").
FilePtr OpenFile(const fs::path& path, const char* mode);

// Opens a file for writing from its start, creating it when missing and
// emptying it when it holds anything, as "wb" does; a file that is already
// empty (a fresh temporary file, a name just created) is not truncated: ext4
// writes a truncated file to disk when it is closed, a disk write per part.
FilePtr OpenForWriting(const fs::path& path);

// Size of an open file, or nullopt when it cannot be told.
std::optional<uint64_t> FileSize(std::FILE* file);

// Copies exactly `count` bytes from `in` (at its position) to `out`.
bool CopyBytes(std::FILE* in, std::FILE* out, uint64_t count);

// Appends `count` bytes of the file `fdIn`, from `inOffset` on, at the file
// position of `fdOut`: inside the kernel where it can, else by plain reads and
// writes. Neither file's stdio buffer is involved.
bool CopyFileRegion(int fdIn, uint64_t inOffset, int fdOut, uint64_t count);

// Reads a whole (small) file; nullopt on error or when it exceeds `limit`.
std::optional<std::string> ReadFileText(const fs::path& path, uint64_t limit = 64u << 20);

// A whole file's bytes, not cleared before they are read (a text would be).
struct FileBytes {
    std::unique_ptr<char[]> Data;
    size_t Size = 0;
};
// As ReadFileText, for a reader that parses the bytes where they lie.
std::optional<FileBytes> ReadFileBytes(const fs::path& path, uint64_t limit = 64u << 20);

// Renames `from` to `to` unless `to` exists: 0, or the errno of the failure
// (EEXIST when the name is taken). Never replaces a file, also on file
// systems without RENAME_NOREPLACE (a hard link fails on a taken name too).
int RenameNoReplace(const fs::path& from, const fs::path& to);
// fs::create_directory for the program's data: a folder it makes is the
// user's only (0700). True when it made one.
bool CreatePrivateDirectory(const fs::path& dir, std::error_code& ec);

// The file system holding `path` (or its nearest existing parent) has less
// than `room` bytes left for this user: a write there failed for lack of space.
bool NoRoomLeft(const fs::path& path, uint64_t room = 64 * 1024);
// " (the disk is full)" when NoRoomLeft(path), else empty: the reason a
// failed write gives the user.
std::string DiskFullNote(const fs::path& path);

// Removes a file, ignoring every error (store operations never report these).
void RemoveQuietly(const fs::path& path) noexcept;

// A file name from outside reduced to a plain name: the part after the last
// separator of either kind, with control characters dropped; "", "." and ".."
// become `fallback`.
std::string PlainFileName(std::string_view name, std::string_view fallback = "attachment");

// Creates new files in one folder under names from outside: "name.ext" when
// free, else "name-2.ext", "name-3.ext", ... Names handed out or found taken
// are remembered and each name keeps its own counter, so a thousand parts of
// one name cost linear time, not a look at every earlier candidate per part.
// A name that would grow past the file-system limit is shortened before its
// suffix.
class FreeNameCreator {
public:
    explicit FreeNameCreator(fs::path folder) : folder_(std::move(folder)) {}
    // Creates the file exclusively (never through a link standing there) and
    // returns its path; nullopt when the folder refuses it.
    std::optional<fs::path> Create(const std::string& name);

private:
    fs::path folder_;
    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, uint64_t> next_; // per name: the suffix to try next
};

} // namespace velmar
