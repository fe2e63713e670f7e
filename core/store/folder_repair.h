#pragma once
// A folder's index rebuilt from the message files lying in the folder: at
// once when index.xml cannot be read (or is gone while messages are there),
// and when the user asks for it. Message files are only ever read here.
#include "core/store/folder_index.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velmar {

inline constexpr std::string_view kDamagedIndexName = "index.xml.damaged";

// What a rebuild did to one folder.
struct TFolderRepair {
    enum class Cause {
        Unreadable, // index.xml could not be read; it was set aside
        Missing,    // index.xml was gone while message files were there
        Requested,  // the user asked
    };
    Cause Why = Cause::Requested;
    std::string FolderPath;  // the folder's Path ("Home\Inbox\")
    std::string KeptAs;      // the name the unreadable index.xml now has
    bool KeepFailed = false; // it could not be set aside: the index was left as it was
    size_t Listed = 0;       // entries afterwards
    size_t Added = 0;        // message files no entry named
    size_t Dropped = 0;      // entries whose file is gone (or named twice)
    size_t Unreadable = 0;   // message files left alone: header unreadable, name or Id not a message Id, not a plain file
    bool Saved = false;      // the new index is on disk
};

// One line for the user, e.g. `Home\Inbox\: the message index could not be
// read (kept as index.xml.damaged); rebuilt from the message files: 3
// e-mails listed`.
std::string RepairNoticeText(const TFolderRepair& repair);

// Reads the folder's index.xml into its entry list. When it cannot be read,
// it is renamed to index.xml.damaged (or .damaged.1, .2, ..., never over an
// earlier one) and the list is rebuilt from the folder's message files, each
// entry from its file's header with Readed and Mark cleared, and saved. A
// missing index.xml is rebuilt the same way when message files other than
// `arriving` (a file being filed right now) lie in the folder and one of
// them reads; otherwise the folder is simply empty. Returns what was
// repaired, nothing for a plain load. The list must exist.
std::optional<TFolderRepair> LoadFolderIndexOrRebuild(const std::filesystem::path& accountsDir, TFolderInfo& folder,
                                                      const TSortSettings& sort, const TLocalTime& time,
                                                      const std::filesystem::path& arriving = {},
                                                      const IndexProgressFn& progress = {});

// Rebuilds a loaded entry list against the folder's message files: an entry
// whose file is there keeps what it knows (Readed, Mark, PDS status) and the
// entry object itself, with the header's columns read again; a file that no
// entry names is added; an entry whose file is gone, or that names a file an
// earlier entry names, is dropped. Saves the index. Never deletes a file.
TFolderRepair RepairFolderIndex(const std::filesystem::path& accountsDir, TFolderInfo& folder,
                                const TSortSettings& sort, const TLocalTime& time,
                                const IndexProgressFn& progress = {});

} // namespace velmar
