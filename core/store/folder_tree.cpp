/*
 * Builds an in-memory tree of mail folders from the directories below the accounts directory, and
 * creates, renames and deletes folders on disk. Those actions end in ClearFolderTree(true) and
 * RebuildFolderTree, so node pointers taken before them are dead afterwards. What outlives a
 * rebuild is tied to folder paths: the keys behind FolderHandle and the window marks in held_.
 * FolderMoved or FolderRemoved therefore has to run before the rebuild, which marks as Gone the
 * keys whose path it no longer finds.
 */
#include "core/store/folder_tree.h"

#include "core/common/file_util.h"
#include "core/common/ini_file.h"
#include "core/common/text_util.h"
#include "core/store/store_layout.h"

#include <algorithm>

namespace velmar {

namespace fs = std::filesystem;

namespace {

// A bound on the nodes of one account, so a tree whose folder.ini names point
// several folders at the same directory cannot grow without end.
constexpr size_t kMaxNodesPerAccount = 100000;

std::unique_ptr<TFolderNode> MakeNode(TFolderInfo info, TFolderNode* parent)
{
    auto node = std::make_unique<TFolderNode>();
    node->Info = std::move(info);
    node->Parent = parent;
    node->Picture = FolderPicture(node->Info.Kind, parent == nullptr);
    return node;
}

TFolderNode* FindIn(const std::vector<std::unique_ptr<TFolderNode>>& nodes, std::string_view path)
{
    for (const auto& n : nodes) {
        if (n->Info.Path == path)
            return n.get();
        if (TFolderNode* found = FindIn(n->Children, path))
            return found;
    }
    return nullptr;
}

void Visit(const std::vector<std::unique_ptr<TFolderNode>>& nodes, int depth,
           const std::function<void(TFolderNode&, int)>& visit)
{
    // The vectors are walked in place, so `visit` may change a node's fields but must not add or
    // remove nodes.
    for (const auto& n : nodes) {
        visit(*n, depth);
        Visit(n->Children, depth + 1, visit);
    }
}

// The bytes the deepest folder below `node` adds to `node`'s own path.
size_t DeepestBelow(const TFolderNode& node)
{
    // Example: below "Home\A\" (7 bytes) lie "Home\A\Bc\" (10) and "Home\A\Bc\D\" (12). The child
    // adds 3 and its own child 2, so the result is 5; without children it is 0.
    size_t deepest = 0;
    for (const auto& child : node.Children)
        deepest = std::max(deepest, child->Info.Path.size() - node.Info.Path.size() + DeepestBelow(*child));
    return deepest;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    // Folder paths end in a backslash, so a prefix match stops at a level boundary: "Home\Work\"
    // matches "Home\Work\Old\" but not "Home\Workshop\".
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

const std::string& FolderHandle::path() const
{
    // The result is a reference, so an empty handle needs a string that lives on. A handle whose
    // folder is gone still gives its last path.
    static const std::string none;
    return key_ ? key_->Path : none;
}

// Handles are equal when they share a key, so a live key with this path is reused. Gone keys are
// passed over: a new folder at the path of a deleted one gets its own key, and old handles do not
// come to mean it.
FolderHandle FolderTree::Handle(const TFolderInfo& folder)
{
    // keys_ holds weak pointers, so a key dies with its last handle; the dead ones are swept here
    // or the list would keep growing.
    std::erase_if(keys_, [](const auto& k) { return k.expired(); });
    for (const auto& weak : keys_)
        if (auto key = weak.lock(); key && !key->Gone && key->Path == folder.Path)
            return FolderHandle(std::move(key));
    auto key = std::make_shared<FolderHandle::Key>();
    key->Path = folder.Path;
    keys_.push_back(key);
    return FolderHandle(std::move(key));
}

TFolderNode* FolderTree::Resolve(const FolderHandle& handle) const
{
    if (!handle.key_ || handle.key_->Gone)
        return nullptr;
    // The path is looked up anew, as a stored node pointer would dangle after a rebuild. In a
    // cleared tree this finds nothing, yet the key is not Gone and can resolve again later.
    return FindByPath(handle.key_->Path);
}

TFolderNode* FolderTree::FindByPath(std::string_view path) const
{
    for (const auto& root : roots_) {
        if (!StartsWith(path, root->Info.Path))
            continue;
        if (root->Info.Path == path)
            return root.get();
        if (TFolderNode* n = FindIn(root->Children, path))
            return n;
    }
    return nullptr;
}

void FolderTree::FolderMoved(std::string_view oldPath, std::string_view newPath)
{
    // An empty path is a prefix of every path and would rewrite all handles.
    if (oldPath.empty() || oldPath == newPath)
        return;
    for (const auto& weak : keys_)
        if (auto key = weak.lock(); key && !key->Gone && StartsWith(key->Path, oldPath))
            key->Path = std::string(newPath) + key->Path.substr(oldPath.size());
    // The nodes still carry the old paths. Marks are taken off the entries now so that they are
    // re-keyed below; the HoldMarks of a later clear would file them under the old path.
    HoldMarks();
    // Collected apart from held_: a new key put into the map during the walk could be reached
    // again and, if it too begins with oldPath, be rewritten twice.
    decltype(held_) moved;
    for (auto it = held_.begin(); it != held_.end();) {
        if (StartsWith(it->first, oldPath)) {
            auto& to = moved[std::string(newPath) + it->first.substr(oldPath.size())];
            std::move(it->second.begin(), it->second.end(), std::back_inserter(to));
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [path, marks] : moved)
        std::move(marks.begin(), marks.end(), std::back_inserter(held_[path]));
}

void FolderTree::FolderRemoved(std::string_view path)
{
    if (path.empty())
        return;
    for (const auto& weak : keys_)
        if (auto key = weak.lock(); key && StartsWith(key->Path, path))
            key->Gone = true;
    // Takes the marks off the entries still in the tree; otherwise the next clear would hold them
    // again under the removed path.
    HoldMarks();
    std::erase_if(held_, [&](const auto& item) { return StartsWith(item.first, path); });
}

// Moves marks from the entries into held_, filed by folder path. A second run finds the entry
// marks cleared and adds nothing, so a clear followed by a rebuild keeps one copy.
void FolderTree::HoldMarks()
{
    Visit(roots_, 0, [this](TFolderNode& node, int) {
        if (!node.Info.Entries)
            return;
        for (const auto& entry : node.Info.Entries->Items)
            if (entry->OpenWindow.IsSet()) {
                held_[node.Info.Path].push_back({entry->Id, entry->OpenWindow});
                entry->OpenWindow.Clear(); // held here now: never twice
            }
    });
    // Marks of windows closed meanwhile are of no use.
    for (auto it = held_.begin(); it != held_.end();) {
        std::erase_if(it->second, [](const HeldMark& m) { return !m.Mark.IsSet(); });
        it = it->second.empty() ? held_.erase(it) : std::next(it);
    }
}

std::shared_ptr<MessageWindow> FolderTree::TakeHeldWindow(const TFolderInfo& folder, TFileInfo& entry)
{
    const auto it = held_.find(folder.Path);
    if (it == held_.end())
        return nullptr;
    auto& marks = it->second;
    // The entry is a new object after the re-read, so its Id is what ties it to the mark.
    const auto m = std::find_if(marks.begin(), marks.end(), [&](const HeldMark& h) { return h.Id == entry.Id; });
    if (m == marks.end())
        return nullptr;
    // When the window has closed there is none to return; the mark is used up all the same and the
    // entry stays without one.
    std::shared_ptr<MessageWindow> window = m->Mark.Window();
    if (window)
        entry.OpenWindow = m->Mark;
    marks.erase(m);
    if (marks.empty())
        held_.erase(it);
    return window;
}

void FolderTree::DropMissingHandles()
{
    // Needs the complete new tree: run after some of the accounts, it would mark folders of the
    // others as gone.
    for (const auto& weak : keys_)
        if (auto key = weak.lock(); key && !key->Gone && !FindByPath(key->Path))
            key->Gone = true;
}

void FolderTree::ReadAccountTree(TAccInfo* account)
{
    TFolderInfo rootInfo;
    if (IsPlainFolderName(account->AccName))
        rootInfo = ReadFolderIni(accountsDir_ / account->AccName, kUnnamedAccount);
    else
        rootInfo.Name = std::string(kUnnamedAccount); // its directory cannot be reached safely
    rootInfo.Account = account;
    rootInfo.Path = rootInfo.Name + "\\";
    roots_.push_back(MakeNode(std::move(rootInfo), nullptr));

    // Pre-order walk that includes the nodes it adds.
    std::vector<TFolderNode*> stack{roots_.back().get()};
    size_t count = 1;
    while (!stack.empty()) {
        // Raw pointers on the stack hold because the nodes live on the heap: growing or sorting
        // Children moves the unique_ptrs, not the nodes.
        TFolderNode* node = stack.back();
        stack.pop_back();
        const auto dir = FolderFsPath(accountsDir_, node->Info.Path);
        if (!dir)
            continue;
        for (const fs::path& sub : ListSubdirectories(*dir)) {
            if (count >= kMaxNodesPerAccount)
                break;
            const std::string dirName = sub.filename().string();
            TFolderInfo info = ReadFolderIni(sub, dirName);
            info.Account = account;
            // A Name that is not one plain level cannot extend the path; the
            // directory's own name stands in for it.
            info.Path = node->Info.Path + (IsPlainFolderName(info.Name) ? info.Name : dirName) + "\\";
            node->Children.push_back(MakeNode(std::move(info), node));
            ++count;
        }
        // Equal orders (every user folder has 6) fall back to the name, so
        // the order does not depend on how the file system lists entries.
        std::stable_sort(node->Children.begin(), node->Children.end(), [](const auto& a, const auto& b) {
            if (a->Info.Order != b->Info.Order)
                return a->Info.Order < b->Info.Order;
            return ToLowerAscii(a->Info.Name) < ToLowerAscii(b->Info.Name);
        });
        // Pushed in reverse so that the first child is popped first. The walk then follows the
        // sorted order, which also decides which folders are read before the node bound is
        // reached.
        for (auto it = node->Children.rbegin(); it != node->Children.rend(); ++it)
            stack.push_back(it->get());
    }
}

void FolderTree::RebuildFolderTree(std::string_view selectPath, bool quiet)
{
    if (beforeRelease)
        beforeRelease();
    if (onAboutToReset)
        onAboutToReset();
    ++generation_;
    // Must precede roots_.clear(), which lets go of the entries and their marks.
    HoldMarks();
    roots_.clear();
    current_ = selected_ = nullptr;
    for (const auto& account : *accounts_)
        ReadAccountTree(account.get());
    DropMissingHandles();
    if (!roots_.empty()) {
        TFolderNode* target = nullptr;
        if (!selectPath.empty()) {
            // The first level is the account: "Home\Work\" gives "Home". Without a backslash find
            // returns npos and the whole text is taken.
            const std::string_view accountName = selectPath.substr(0, selectPath.find('\\'));
            target = FindFolderNode(accountName, selectPath);
        } else {
            target = roots_.front().get();
        }
        // A selectPath that is not found leaves nothing current; it does not fall back to the
        // first account.
        if (target) {
            current_ = target;
            if (!quiet)
                selected_ = target;
            for (TFolderNode* n = target; n; n = n->Parent)
                n->Expanded = true;
        }
    }
    if (onReset)
        onReset();
}

// Without `full` the nodes stay and just lose their entry lists, so the reset hooks are not
// called.
void FolderTree::ClearFolderTree(bool full)
{
    if (beforeRelease)
        beforeRelease();
    if (full && onAboutToReset)
        onAboutToReset();
    ++generation_;
    HoldMarks();
    ForEach([](TFolderNode& node, int) { node.Info.Entries.reset(); });
    if (full)
        roots_.clear();
    current_ = selected_ = nullptr;
    if (full && onReset)
        onReset();
}

TFolderNode* FolderTree::FindAccountNode(std::string_view accountName) const
{
    for (const auto& root : roots_)
        if (root->Caption() == accountName)
            return root.get();
    return nullptr;
}

// Goes on after an account without the path, so when two accounts have the same caption both are
// searched.
TFolderNode* FolderTree::FindFolderNode(std::string_view accountName, std::string_view folderPath) const
{
    for (const auto& root : roots_) {
        if (root->Caption() != accountName)
            continue;
        if (root->Info.Path == folderPath)
            return root.get();
        if (TFolderNode* n = FindIn(root->Children, folderPath))
            return n;
    }
    return nullptr;
}

// Searches below the account root, so the root's own path gives null, unlike in FindFolderNode.
// The pointer lasts until the next rebuild or full clear.
TFolderInfo* FolderTree::FindFolder(std::string_view accountName, std::string_view folderPath) const
{
    for (const auto& root : roots_) {
        if (root->Caption() != accountName)
            continue;
        if (TFolderNode* n = FindIn(root->Children, folderPath))
            return &n->Info;
    }
    return nullptr;
}

void FolderTree::ForEach(const std::function<void(TFolderNode&, int depth)>& visit) const { Visit(roots_, 0, visit); }

uint8_t FolderClassOf(const TFolderNode& node)
{
    if (!node.Parent)
        return kClassNone;
    const TFolderNode* n = &node;
    // Climbs until the parent is the root: from "Home\Inbox\Work\Old\" it stops at Inbox and
    // returns that folder's Kind.
    while (n->Parent && n->Parent->Parent)
        n = n->Parent;
    return n->Info.Kind;
}

bool SiblingNameExists(const FolderTree& tree, const TFolderNode* parent, std::string_view name)
{
    const auto& siblings = parent ? parent->Children : tree.roots();
    return std::any_of(siblings.begin(), siblings.end(),
                       [&](const auto& n) { return EqualsIgnoreCase(n->Info.Name, name); });
}

std::string FolderExistsText(std::string_view name)
{
    return "Folder \"" + std::string(name) + "\" already exists, cannot continue.";
}

std::string InvalidFolderNameText(std::string_view name)
{
    return "The name \"" + std::string(name) +
           "\" cannot be given to a folder: it may not contain \"/\" or \"\\\", nor be \".\" or \"..\".";
}

std::string DeleteFolderQuestionText(std::string_view name)
{
    return "Folder \"" + std::string(name) + "\" will be deleted and all e-mails will be destroyed, continue?";
}

FolderActionResult RenameFolder(FolderTree& tree, TFolderNode* node, std::string_view newName)
{
    if (!node)
        return FolderActionResult::Ignored;
    if (!IsPlainFolderName(newName))
        return FolderActionResult::InvalidName;
    const std::string newPath = (node->Parent ? node->Parent->Info.Path : std::string()) + std::string(newName) + "\\";
    const auto from = FolderFsPath(tree.accountsDir(), node->Info.Path);
    const auto to = FolderFsPath(tree.accountsDir(), newPath);
    bool moved = false;
    std::error_code ec;
    // Never replace another directory (rename would take an empty one's place).
    if (from && to && !fs::exists(fs::symlink_status(*to, ec))) {
        fs::rename(*from, *to, ec);
        moved = !ec;
    }
    if (moved) {
        // The directory has moved, so its record is read at the new place. Values other than Name
        // are kept; a record that cannot be loaded starts as an empty one.
        IniFile ini = IniFile::Load(*to / kFolderIniName).value_or(IniFile());
        ini.WriteString("Folder", "Name", newName);
        // The record names the folder: without it the new name would not hold.
        if (!ini.SaveAtomically(*to / kFolderIniName)) {
            // Puts the directory back so that its name and its record agree again.
            fs::rename(*to, *from, ec);
            moved = false;
        }
    }
    // Copied because `node` is destroyed by the clear below.
    const std::string oldPath = node->Info.Path;
    const std::string selectPath = moved ? newPath : oldPath;
    // Before the clear and rebuild, or the rebuild would find no folder at the old paths and mark
    // the handles Gone.
    if (moved)
        tree.FolderMoved(oldPath, newPath);
    tree.ClearFolderTree(true);
    tree.RebuildFolderTree(selectPath);
    return moved ? FolderActionResult::Done : FolderActionResult::Failed;
}

FolderActionResult CreateUserFolder(FolderTree& tree, std::string_view typedName, std::string* info)
{
    TFolderNode* current = tree.current();
    if (!current)
        return FolderActionResult::Ignored;
    const std::string name = CleanName(typedName);
    if (name.empty())
        return FolderActionResult::Ignored;
    if (!IsPlainFolderName(name)) { // "." and ".." survive the cleaning
        if (info)
            *info = InvalidFolderNameText(name);
        return FolderActionResult::InvalidName;
    }
    if (SiblingNameExists(tree, current, name)) {
        if (info)
            *info = FolderExistsText(name);
        return FolderActionResult::Exists;
    }
    const std::string path = current->Info.Path + name + "\\";
    if (std::string refusal = FolderPathRefusal(tree.accountsDir(), name, path.size()); !refusal.empty()) {
        if (info)
            *info = std::move(refusal);
        return FolderActionResult::InvalidName;
    }
    const auto dir = FolderFsPath(tree.accountsDir(), path);
    std::error_code ec;
    const bool made = dir && CreatePrivateDirectory(*dir, ec);
    // The new folder takes the class of the folder it is made in, as FolderClassOf finds it. On
    // failure a directory made above is removed again; fs::remove takes it away only while it is
    // empty.
    if (!WriteFolderIni(tree.accountsDir(), path, name, FolderClassOf(*current), 6, 6)) {
        // A folder without its record would read back as another kind.
        if (made)
            fs::remove(*dir, ec);
        if (info)
            *info = "The folder \"" + name + "\" could not be made" + DiskFullNote(tree.accountsDir()) + ".";
        return FolderActionResult::Failed;
    }
    // Copied now, as `current` and its ancestors are destroyed by the clear.
    const std::string rootName = [&] {
        const TFolderNode* n = current;
        while (n->Parent)
            n = n->Parent;
        return n->Caption();
    }();
    tree.ClearFolderTree(true);
    tree.RebuildFolderTree(path);
    // Success means that the folder is found in the tree just read, under the same account.
    return tree.FindFolderNode(rootName, path) ? FolderActionResult::Done : FolderActionResult::Failed;
}

FolderActionResult RenameUserFolder(FolderTree& tree, std::string_view answer, std::string* info)
{
    TFolderNode* current = tree.current();
    // Account roots are renamed with their account, never from the folder bar.
    if (!current || current->IsRoot() || current->Info.Kind != kKindUser || answer.empty())
        return FolderActionResult::Ignored;
    if (!IsPlainFolderName(answer)) {
        if (info)
            *info = InvalidFolderNameText(answer);
        return FolderActionResult::InvalidName;
    }
    if (SiblingNameExists(tree, current->Parent, answer)) {
        if (info)
            *info = FolderExistsText(answer);
        return FolderActionResult::Exists;
    }
    // The deepest folder below moves with it.
    const std::string newPath = current->Parent->Info.Path + std::string(answer) + "\\";
    // With "Home\Long\" (10 bytes) as the new path and 5 bytes more in the deepest folder below,
    // the length tested is 15, the longest path there will be after the move.
    if (std::string refusal = FolderPathRefusal(tree.accountsDir(), answer, newPath.size() + DeepestBelow(*current));
        !refusal.empty()) {
        if (info)
            *info = std::move(refusal);
        return FolderActionResult::InvalidName;
    }
    return RenameFolder(tree, current, answer);
}

FolderActionResult DeleteUserFolder(FolderTree& tree)
{
    TFolderNode* current = tree.current();
    if (!current || current->IsRoot() || current->Info.Kind != kKindUser)
        return FolderActionResult::Ignored;
    if (const auto dir = FolderFsPath(tree.accountsDir(), current->Info.Path))
        DeleteDirectoryTree(*dir);
    // Both paths come from `current`, so they are copied or used before the clear destroys it. The
    // parent becomes the current folder afterwards.
    const std::string parentPath = current->Parent ? current->Parent->Info.Path : std::string();
    tree.FolderRemoved(current->Info.Path);
    tree.ClearFolderTree(true);
    tree.RebuildFolderTree(parentPath);
    return FolderActionResult::Done;
}

} // namespace velmar
