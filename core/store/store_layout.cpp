/*
 * Maps folder names and paths onto directories under the accounts directory, and lists, creates
 * and deletes those directories. The functions share no state: each takes the accounts directory
 * or a full path and works on the file system directly. Both listing calls go through ListEntries,
 * which sorts entries into directories and everything else, and DeleteDirectoryTree relies on that
 * split to keep links from being followed. A name passes a check before it becomes part of a path,
 * because joining it unchecked could lead elsewhere.
 */
#include "core/store/store_layout.h"

#include "core/backup/backup_archive.h"
#include "core/common/file_util.h"
#include "core/common/text_util.h"
#include "core/store/folder_ini.h"

#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace velmar {

namespace fs = std::filesystem;

bool IsPlainFolderName(std::string_view name)
{
    // Joined to a directory, an empty name or "." would mean that directory itself and ".." its
    // parent.
    if (name.empty() || name == "." || name == "..")
        return false;
    // The unsigned type matters: UTF-8 bytes from 0x80 up would be negative as signed char, count
    // as below 0x20 and be refused.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

std::string FolderPathRefusal(const fs::path& accountsDir, std::string_view name, size_t folderPathBytes)
{
    fs::path dir = accountsDir;
    // A trailing slash leaves filename() empty, so "/data/Accounts/" is cut back to
    // "/data/Accounts" first. The has_relative_path test ends the loop at "/", whose parent is
    // itself.
    while (dir.has_relative_path() && dir.filename().empty())
        dir = dir.parent_path();
    // With a directory named "Accounts", the path "Home\Inbox\" of 11 bytes gives 8 + 1 + 11 = 20.
    const size_t bytes = dir.filename().string().size() + 1 + folderPathBytes;
    if (bytes <= kMaxArchiveName)
        return {};
    return "The name \"" + std::string(name) + "\" cannot be given to a folder here: its path would be " +
           std::to_string(bytes) + " bytes long in a backup, which holds at most " + std::to_string(kMaxArchiveName) +
           ". Choose a shorter name, or a folder nearer the top.";
}

std::optional<fs::path> FolderFsPath(const fs::path& accountsDir, std::string_view folderPath)
{
    fs::path out = accountsDir;
    bool any = false;
    while (!folderPath.empty()) {
        const size_t cut = folderPath.find('\\');
        const std::string_view level = folderPath.substr(0, cut);
        // "Home\Inbox\" yields "Home", then "Inbox", and the rest is then empty, so the final
        // backslash adds no level.
        folderPath = cut == std::string_view::npos ? std::string_view() : folderPath.substr(cut + 1);
        if (level.empty())
            continue; // "A\\B" or a leading backslash add nothing
        // A level beginning with "/" would replace the whole path in the join below, and a NUL
        // would cut it short when passed to the system.
        if (level == "." || level == ".." || level.find('/') != std::string_view::npos ||
            level.find('\0') != std::string_view::npos)
            return std::nullopt;
        out /= level;
        any = true;
    }
    // A path of backslashes alone has no level and would otherwise name the accounts directory
    // itself.
    if (!any)
        return std::nullopt;
    return out;
}

// Works byte by byte, so both bytes of a UTF-8 "ö" are dropped: "Wörk/1" becomes "Wrk1". The
// result can still be empty, "." or "..", which callers must check.
std::string CleanName(std::string_view text)
{
    std::string out;
    for (char c : text) {
        const bool keep = c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' || c == '[' || c == ']' ||
                          (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (keep)
            out.push_back(c);
    }
    return Trim(out);
}

namespace {

// The type the listing gives (d_type) decides; only a file system that
// does not give one costs an lstat. A link to a directory is not a directory.
void ListEntries(const fs::path& directory, bool wantDirectories, std::vector<fs::path>& out)
{
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            // Looked up relative to the open directory and without following links; an entry that
            // has gone meanwhile is skipped.
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            isDirectory = S_ISDIR(st.st_mode);
        }
        if (isDirectory == wantDirectories)
            out.push_back(directory / name);
    }
    ::closedir(dir);
}

} // namespace

namespace {

// A directory's link count is 2 plus its subdirectories on the file
// systems that keep it so (as find's leaf optimisation trusts them); others
// may report 1 or a fixed number, and are listed.
bool HasNoSubdirectories(const fs::path& directory)
{
    struct stat st {};
    struct statfs fsInfo {};
    // The 2 are the parent's entry and the directory's own "."; a subdirectory adds one through
    // its "..". A false answer costs no more than a full listing.
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_nlink != 2 ||
        ::statfs(directory.c_str(), &fsInfo) != 0)
        return false;
    switch (static_cast<unsigned long>(fsInfo.f_type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x01021994: // tmpfs
        return true;
    default:
        return false;
    }
}

} // namespace

std::vector<fs::path> ListSubdirectories(const fs::path& directory)
{
    std::vector<fs::path> out;
    // A folder of many messages and no subfolder is not read entry by entry.
    if (HasNoSubdirectories(directory))
        return out;
    ListEntries(directory, true, out);
    return out;
}

std::vector<fs::path> ListFiles(const fs::path& directory)
{
    std::vector<fs::path> out;
    ListEntries(directory, false, out);
    return out;
}

void DeleteDirectoryTree(const fs::path& directory, void (*progress)(void*), void* context)
{
    std::error_code ec;
    // symlink_status looks at the path itself, so a link given as the root is left alone, with its
    // target.
    if (!fs::is_directory(fs::symlink_status(directory, ec)))
        return;
    std::vector<fs::path> dirs{directory};
    // Goes by index because push_back may move the vector's storage. Parents land before their
    // children, which the removal at the end relies on.
    for (size_t i = 0; i < dirs.size(); ++i) {
        for (auto& sub : ListSubdirectories(dirs[i]))
            dirs.push_back(std::move(sub));
        if (progress)
            progress(context);
    }
    // All files are collected before the first one is removed, so no directory is read while it
    // changes. Three directories give six progress calls, three in each pass.
    std::vector<fs::path> files;
    for (const auto& dir : dirs) {
        ListEntries(dir, false, files);
        if (progress)
            progress(context);
    }
    for (const auto& file : files)
        RemoveQuietly(file); // a link goes, its target stays
    // remove() takes a directory only when it is empty, hence children first; one that still holds
    // something stays, and so do its parents.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
        fs::remove(*it, ec);
}

bool CreateAccountDirectory(const fs::path& accountsDir, std::string_view accName)
{
    if (!IsPlainFolderName(accName))
        return false;
    const fs::path root = accountsDir / accName;
    std::error_code ec;
    CreatePrivateDirectory(root, ec);
    // Tests the result rather than the error code, so a directory that was already there counts as
    // success.
    if (!fs::is_directory(root, ec))
        return false;
    const std::string rootPath = std::string(accName) + "\\";
    WriteFolderIni(accountsDir, rootPath, accName, kClassAccount, 0, kKindAccount);
    for (uint8_t i = 0; i < 5; ++i) {
        const std::string name = kSystemFolderNames[i];
        CreatePrivateDirectory(root / name, ec); // an existing directory is fine
        // One number serves three arguments: Inbox at index 0 gets 1 and Trash at index 4 gets 5,
        // as account class comes before them.
        const uint8_t n = static_cast<uint8_t>(i + 1);
        WriteFolderIni(accountsDir, rootPath + name + "\\", name, n, n, n);
    }
    return true;
}

} // namespace velmar
