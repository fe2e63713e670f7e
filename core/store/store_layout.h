#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// The real directory of a folder path ("Home\Inbox\Work\", backslash after
// each level). nullopt when a level could leave the accounts directory: "."
// or "..", a "/" inside a level, or an empty path.
std::optional<std::filesystem::path> FolderFsPath(const std::filesystem::path& accountsDir, std::string_view folderPath);

// True for a name usable as one level of a folder path: not empty, not "."
// or "..", without "/" or "\" or control characters.
bool IsPlainFolderName(std::string_view name);

// A folder is backed up under the relative directory "Accounts\" followed
// by its folder path, held by one length byte: a folder whose path would
// make that longer than kMaxArchiveName bytes could never be backed up, so
// it is not made. The text that refuses `name` for a folder whose folder
// path (or the deepest one below it) would be `folderPathBytes` long, or
// empty when it fits.
std::string FolderPathRefusal(const std::filesystem::path& accountsDir, std::string_view name,
                              size_t folderPathBytes);

// Keeps only space ( ) - . [ ] digits and ASCII letters, then trims blanks.
std::string CleanName(std::string_view text);

// Entries of a directory as full paths, in the order the file system lists
// them. Symbolic links are never followed: a link is listed as a file, so
// nothing outside the tree is reached through it.
std::vector<std::filesystem::path> ListSubdirectories(const std::filesystem::path& directory);
std::vector<std::filesystem::path> ListFiles(const std::filesystem::path& directory);

// Removes a directory with everything below it, breadth-first collection
// then files, then directories from the deepest; failures are ignored.
// `progress`, when given, is called after each directory is listed.
void DeleteDirectoryTree(const std::filesystem::path& directory, void (*progress)(void*) = nullptr, void* context = nullptr);

inline constexpr const char* kSystemFolderNames[5] = {"Inbox", "Outbox", "Sent", "Draft", "Trash"};

// An account's directory with its root folder.ini and the five system
// folders (account directory first, then Inbox, Outbox, Sent, Draft, Trash).
// Existing directories are kept; a directory that cannot be made is skipped.
// False when the account directory itself is missing afterwards or the name
// is not a plain folder name.
bool CreateAccountDirectory(const std::filesystem::path& accountsDir, std::string_view accName);

} // namespace velmar
