#pragma once
#include "core/accounts/accounts.h"
#include "core/store/folder_index.h"
#include "core/store/folder_ini.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// One node of the folder tree: the folder's record and its children, sorted
// by Order.
struct TFolderNode {
    TFolderInfo Info;
    TFolderNode* Parent = nullptr;
    std::vector<std::unique_ptr<TFolderNode>> Children;
    int Picture = 6;
    bool Expanded = false;

    const std::string& Caption() const { return Info.Name; }
    bool IsRoot() const { return Parent == nullptr; }
};

// A folder named so that the name outlives the tree being read anew: the
// tree follows it through renames and answers null once the folder went.
// Windows and queued work keep these, never a node or record of the tree.
// For the tree's own thread.
class FolderHandle {
public:
    FolderHandle() = default;
    explicit operator bool() const { return key_ != nullptr; }
    // Where the folder is (or was last seen): "Home\Inbox\Work\".
    const std::string& path() const;
    friend bool operator==(const FolderHandle& a, const FolderHandle& b) { return a.key_ == b.key_; }

private:
    friend class FolderTree;
    struct Key {
        std::string Path;
        bool Gone = false;
    };
    explicit FolderHandle(std::shared_ptr<Key> key) : key_(std::move(key)) {}
    std::shared_ptr<Key> key_;
};

// The folder tree of every account, read from the directories below the
// accounts directory. A GUI model shows it and listens to the reset hooks.
class FolderTree {
public:
    FolderTree(std::filesystem::path accountsDir, const TAccountList& accounts)
        : accountsDir_(std::move(accountsDir)), accounts_(&accounts) {}

    // Reads every account's tree; selects the folder at `selectPath`, or the
    // first account when empty. With `quiet` nothing is selected, only expanded.
    void RebuildFolderTree(std::string_view selectPath = {}, bool quiet = false);
    // Releases every record and entry list without writing; with `full` the
    // nodes go too. Forgets the current folder.
    void ClearFolderTree(bool full);

    // The same folder always gives equal handles.
    FolderHandle Handle(const TFolderInfo& folder);
    FolderHandle Handle(const TFolderNode& node) { return Handle(node.Info); }
    // The folder now; null when it went away (deleted, its account removed,
    // not there after a re-read) or the tree is cleared.
    TFolderNode* Resolve(const FolderHandle& handle) const;
    TFolderInfo* ResolveInfo(const FolderHandle& handle) const
    {
        TFolderNode* node = Resolve(handle);
        return node ? &node->Info : nullptr;
    }
    // The folder at `oldPath` and those below it are at `newPath` now (a
    // renamed folder or account): their handles and held marks follow.
    // Call before the tree is read anew.
    void FolderMoved(std::string_view oldPath, std::string_view newPath);
    // The folder at `path` and those below it are gone for good.
    void FolderRemoved(std::string_view path);

    // The mail window an entry's mark named when a re-read released the
    // entry; the mark goes back on the entry, so this answers once.
    std::shared_ptr<MessageWindow> TakeHeldWindow(const TFolderInfo& folder, TFileInfo& entry);

    TFolderInfo* FindFolder(std::string_view accountName, std::string_view folderPath) const;
    TFolderNode* FindFolderNode(std::string_view accountName, std::string_view folderPath) const;
    TFolderNode* FindAccountNode(std::string_view accountName) const;

    const std::vector<std::unique_ptr<TFolderNode>>& roots() const { return roots_; }
    TFolderNode* current() const { return current_; }
    TFolderNode* selected() const { return selected_; }
    void SetCurrent(TFolderNode* node) { current_ = selected_ = node; }
    const std::filesystem::path& accountsDir() const { return accountsDir_; }
    const TAccountList& accounts() const { return *accounts_; }

    // Changes whenever records may have gone (a rebuild, a clear): work
    // begun on a record under an older number must not touch it.
    uint64_t generation() const { return generation_; }

    // Calls every node in pre-order.
    void ForEach(const std::function<void(TFolderNode&, int depth)>& visit) const;

    // Called before a re-read or a clear releases the records and entry
    // lists: their owner writes what it has not written yet.
    std::function<void()> beforeRelease;

    // Hooks for a view model: around every structural change.
    std::function<void()> onAboutToReset;
    std::function<void()> onReset;

private:
    void ReadAccountTree(TAccInfo* account);
    TFolderNode* FindByPath(std::string_view path) const;
    // Keeps the open-window marks of the entries about to be released.
    void HoldMarks();
    // Handles whose folder is not in the tree just read are gone.
    void DropMissingHandles();

    std::filesystem::path accountsDir_;
    const TAccountList* accounts_;
    std::vector<std::unique_ptr<TFolderNode>> roots_;
    TFolderNode* current_ = nullptr;
    TFolderNode* selected_ = nullptr;
    uint64_t generation_ = 0;
    std::vector<std::weak_ptr<FolderHandle::Key>> keys_;
    struct HeldMark {
        std::string Id;
        TOpenWindowMark Mark;
    };
    std::map<std::string, std::vector<HeldMark>, std::less<>> held_; // by folder path
};

// 6 for an account root; a first-level folder's own Kind; deeper folders the
// Kind of their first-level ancestor.
uint8_t FolderClassOf(const TFolderNode& node);
// A child of `parent` (a root when null) has this Name, ignoring letter case.
bool SiblingNameExists(const FolderTree& tree, const TFolderNode* parent, std::string_view name);

enum class FolderActionResult {
    Done,
    Ignored,     // nothing to act on, or the name was empty
    Exists,      // a sibling has that name
    InvalidName, // the name could leave the folder's parent
    Failed,      // the file system refused
};

// The texts the window shows for the refusals.
std::string FolderExistsText(std::string_view name);
std::string InvalidFolderNameText(std::string_view name);
std::string DeleteFolderQuestionText(std::string_view name);

// Renames a folder or an account root on disk and in the tree, then rebuilds
// with the new folder current. Refuses a name that is not a plain folder name.
FolderActionResult RenameFolder(FolderTree& tree, TFolderNode* node, std::string_view newName);

// The three folder-bar actions on the current folder; `info` receives the
// message to show when the action is refused.
FolderActionResult CreateUserFolder(FolderTree& tree, std::string_view typedName, std::string* info = nullptr);
FolderActionResult RenameUserFolder(FolderTree& tree, std::string_view answer, std::string* info = nullptr);
// Call after the user confirmed DeleteFolderQuestionText.
FolderActionResult DeleteUserFolder(FolderTree& tree);

} // namespace velmar
