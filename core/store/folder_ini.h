#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velmar {

struct TAccInfo;
struct TFolderEntries; // a folder's loaded message index, defined with the index

// Folder kinds (Kind) and folder classes (Owner) share their numbers.
enum TFolderKind : uint8_t {
    kKindAccount = 0,
    kKindInbox = 1,
    kKindOutbox = 2,
    kKindSent = 3,
    kKindDraft = 4,
    kKindTrash = 5,
    kKindUser = 6,
};
enum TFolderClass : uint8_t {
    kClassAccount = 0,
    kClassInbox = 1,
    kClassOutbox = 2,
    kClassSent = 3,
    kClassDraft = 4,
    kClassTrash = 5,
    kClassNone = 6,
};

inline constexpr std::string_view kFolderIniName = "folder.ini";
inline constexpr std::string_view kUnnamedAccount = "< unnamed >";

struct TFolderInfo {
    std::string Name;
    uint8_t Kind = kKindUser;
    uint8_t Order = 6;
    uint8_t Owner = kClassNone;
    TAccInfo* Account = nullptr;
    std::string Path; // relative to the accounts directory, "Home\Inbox\Work\"
    std::shared_ptr<TFolderEntries> Entries; // none until first needed
};

// The tree picture of a folder kind (one per kind; unknown kinds look like
// user folders).
int FolderPicture(uint8_t kind, bool isRoot);

// Reads folder.ini of a folder directory (given as a real path); a missing
// file or key gives the defaults: `defaultName`, and 6 for the numbers.
TFolderInfo ReadFolderIni(const std::filesystem::path& directory, std::string_view defaultName);

// Writes folder.ini (Name, Kind, Order, Owner in that order) of an existing
// folder directory given by its folder path; does nothing when the directory
// does not exist. False when nothing was written.
bool WriteFolderIni(const std::filesystem::path& accountsDir, std::string_view folderPath, std::string_view name,
                    uint8_t owner, uint8_t order, uint8_t kind);

} // namespace velmar
