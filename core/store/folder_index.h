#pragma once
#include "core/common/ema.h"
#include "core/common/iso_time.h"
#include "core/store/folder_ini.h"
#include "core/store/index_writer.h"
#include "core/store/sort_setting.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmar {

struct THead;

// A mail window as the entries it shows know it.
class MessageWindow {
public:
    virtual ~MessageWindow() = default;
    // A second open of the message brings the window forward instead.
    virtual void BringForward() = 0;
};

// Which mail window shows an entry: set while it is open, so that a second
// open goes to that window and a delete or move knows. It names the window
// only while the window lives, so an entry moved away under an open window
// never keeps a mark to a window already gone.
class TOpenWindowMark {
public:
    void Set(const std::shared_ptr<MessageWindow>& window) { window_ = window; }
    void Clear() { window_.reset(); }
    // Clears the mark only when `window` holds it: a window closing late
    // never clears the mark of the one that opened the message since.
    void ClearFor(const MessageWindow& window)
    {
        if (Window().get() == &window)
            Clear();
    }
    bool IsSet() const { return !window_.expired(); }
    std::shared_ptr<MessageWindow> Window() const { return window_.lock(); }

private:
    std::weak_ptr<MessageWindow> window_;
};

// One message of a folder's index.
struct TFileInfo {
    std::string Account;
    TEma From;
    std::string PDSchecksum;
    TEma To; // entries built from a file: Name empty, Email the addressees as comma text
    std::string Subject;
    std::string Id;
    // The folder's directory, the Id and ".dat": a file is found by its
    // entry's Id. Empty when Id is not a plain file name.
    std::string FilePath;
    TIsoTime Date;
    int32_t Mark = 0; // 0x00BBGGRR, 0 none
    uint8_t PDSstatus = 255;
    uint8_t Priority = 1; // 0 Low, 1 Normal, 2 High
    uint8_t Status = 0;   // 0 Correct, 1 Warning, 2 Error
    bool Readed = false;
    bool Encrypted = false;
    TOpenWindowMark OpenWindow; // never stored
};

// Where each entry of a list stands, by entry and by Id, made in one pass.
class TEntryLookup {
public:
    TEntryLookup() = default;
    explicit TEntryLookup(const std::vector<std::unique_ptr<TFileInfo>>& items);
    std::optional<size_t> PositionOf(const TFileInfo* entry) const;
    // The first entry of that Id when the list was looked at.
    std::optional<size_t> PositionOfId(std::string_view id) const;
    TFileInfo* EntryOfId(std::string_view id) const;
    // An entry put at `at` since the list was looked at.
    void Add(TFileInfo* entry, size_t at);

private:
    struct IdHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    struct Place {
        size_t At;
        TFileInfo* Entry;
    };
    std::unordered_map<const TFileInfo*, size_t> positions_;
    std::unordered_map<std::string, Place, IdHash, std::equal_to<>> ids_;
};

// A folder's entry list in display order. Entries are held by pointer so
// rows and windows can keep referring to one while the list is re-sorted.
struct TFolderEntries {
    std::vector<std::unique_ptr<TFileInfo>> Items;

    // Lookups through a map kept beside the list. Items is changed in many
    // places, so every answer is checked against the list, and the map is
    // made again when it no longer fits: a lookup costs one pass at most,
    // and nothing while the list stays as it is.
    std::optional<size_t> PositionOf(const TFileInfo* entry) const;
    TFileInfo* FindById(std::string_view id) const;
    // The same for a run of lookups that mostly miss, as filing new messages
    // does: while the list holds the same entries as when the map was made
    // (in any order; one pass over the pointers tells, reading no entry), a
    // miss is an answer too and costs no new map. An Id changed in place
    // while its entry stays in the list is not seen until the map is made
    // again: the store changes Ids only of entries out of a list.
    TFileInfo* FindByIdInRun(std::string_view id) const;
    // The map made again now: a batch of lookups after it trusts a miss.
    const TEntryLookup& Lookup() const;
    // `entry` was just appended to Items, after a lookup: the map takes it
    // in instead of being made again. Any other change since is noticed and
    // drops the map.
    void Appended(TFileInfo* entry);
    // Entries were taken out of Items, or it was filled anew: a new entry
    // may sit at the address of a gone one, which no pass over the
    // pointers could tell, so the map is made again at the next lookup.
    void Dropped() { looked_ = false; }

private:
    // Of the set of entry pointers, whatever their order.
    uint64_t Fingerprint() const;
    mutable TEntryLookup lookup_;
    mutable bool looked_ = false;
    mutable size_t lookedSize_ = 0;
    mutable uint64_t lookedPrint_ = 0;
};

inline constexpr std::string_view kIndexFileName = "index.xml";
// index.xml is local, but a file this large is not an index the program wrote.
inline constexpr uint64_t kMaxIndexFileBytes = 512u << 20;

// An Id usable as a file name in the folder: not empty, not "." or "..",
// without separators or control characters.
bool IsPlainMessageId(std::string_view id);
// A message Id as messages carry it: 32 hexadecimal digits.
bool IsHexMessageId(std::string_view id);
// The real directory of a folder, or empty when its path is not usable.
std::filesystem::path FolderDirectory(const std::filesystem::path& accountsDir, const TFolderInfo& folder);
// `<folder dir>/<Id>.dat`; empty when the Id is not plain or the folder path is not usable.
std::string EntryFilePath(const std::filesystem::path& folderDir, std::string_view id);

// The index document of an entry list.
std::string FolderIndexXml(const TFolderEntries& entries);
// Appends the entries of an index document; FilePath is derived from
// `folderDir` and each Id. Dates read against `time` (a date without a day
// is of its day, an empty one stands for its moment). False when the text
// is not an index document.
bool FolderIndexFromXml(std::string_view xml, const std::filesystem::path& folderDir, TFolderEntries& entries,
                        const TLocalTime& time);

// What reading a folder's index.xml found.
enum class IndexLoad {
    Loaded,     // the entries are those of the file
    Missing,    // no index.xml: the list was left as it was
    Unreadable, // index.xml is there but is not an index that reads whole: the list is empty
    Skipped,    // no entry list, no usable folder path, or another load or save runs
};
// Receives the position 0..100 while a long index loads, each time it
// moves, and -1 when the load is over. Called on the thread of the load.
using IndexProgressFn = std::function<void(int position)>;
// Replaces the folder's entries with those of its index.xml. An index of
// more than 50 children reports its progress.
IndexLoad ReadFolderIndexFile(const std::filesystem::path& accountsDir, TFolderInfo& folder, const TLocalTime& time,
                              const IndexProgressFn& progress = {});
// The same, true when the entries were read from the file.
bool LoadFolderIndex(const std::filesystem::path& accountsDir, TFolderInfo& folder, const TLocalTime& time,
                     const IndexProgressFn& progress = {});
// Replaces index.xml atomically with the entry list, or deletes it when the
// list is empty. False when the file could not be written.
bool SaveFolderIndex(const std::filesystem::path& accountsDir, const TFolderInfo& folder);
// What SaveFolderIndex writes, made in memory for an IndexWriter; nullopt
// when the folder cannot be saved (no entry list, no directory).
std::optional<IndexFile> FolderIndexFile(const std::filesystem::path& accountsDir, const TFolderInfo& folder);

// Builds an entry from a message file's header and appends it to the folder's
// list; null when the file or its header cannot be read, or the file's name
// (without ".dat") or the header's Id is not a message Id. The entry's Id is
// the file's name, which is the header's Id except for a copy filed beside
// another under a fresh one: the index finds a message's file by its entry's Id.
TFileInfo* EntryFromMessageFile(TFolderInfo& folder, const std::filesystem::path& filePath);
// The columns an entry takes from its message's header: From, To, Subject,
// Date, PDSchecksum, Encrypted, Priority and Status.
void SetHeaderColumns(TFileInfo& entry, const THead& head);

struct TEntryCounts {
    size_t Total = 0;
    size_t Unread = 0;
};
TEntryCounts CountEntries(const TFolderInfo& folder);

// Compares two entries by a class's column as the message list does; < 0, 0,
// > 0. A date that is not valid counts as `time`'s moment.
int CompareEntries(const TFileInfo& a, const TFileInfo& b, uint8_t folderClass, int column, const TLocalTime& time);
// Sorts the entry list by its class's sort column; equal keys keep their order.
void SortEntryList(TFolderInfo& folder, const TSortSettings& sort, const TLocalTime& time);
// The same after entries were appended from `from` on to a sorted list:
// only the new ones are sorted, then merged in.
void SortAppendedEntries(TFolderInfo& folder, size_t from, const TSortSettings& sort, const TLocalTime& time);

// The message list's columns and rows as data for a view.
struct TListColumn {
    std::string Caption;
    int Width = 0;
};
std::vector<TListColumn> ListColumns(uint8_t folderClass, std::string_view dateTimeFormat);
// The cells of an entry's row for a class (1 to 5); empty for other classes.
std::vector<std::string> RowCells(const TFileInfo& entry, uint8_t folderClass, const TLocalTime& time);
// Date in `time`'s zone in the short format, a space, the long time (left out
// at midnight).
std::string RowDateText(const TIsoTime& date, const TLocalTime& time);
// 0 unread plain, 1 read, 2 unread protected, 3 read protected.
int RowPicture(const TFileInfo& entry);
// The PDS status picture, or -1 while the status is pending.
int RowStatePicture(const TFileInfo& entry);

// Fixed texts of the Readed/Encrypted/Priority/Status values.
std::string_view PriorityText(uint8_t priority);
std::string_view StatusText(uint8_t status);

} // namespace velmar
