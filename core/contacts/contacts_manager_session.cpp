#include "core/contacts/contacts_manager_session.h"

#include "core/common/atomic_file.h"
#include "core/common/comma_text.h"
#include "core/common/text_util.h"
#include "core/contacts/card.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace velmar {

namespace fs = std::filesystem;
using NodeId = ContactsTree::NodeId;

namespace {

TContactsBox Box(std::string caption, std::string text, std::string detail,
                 TContactsBox::Icon icon = TContactsBox::Icon::Information,
                 TContactsBox::Buttons buttons = TContactsBox::Buttons::Ok)
{
    return TContactsBox{{std::move(caption), std::move(text), std::move(detail)}, icon, buttons};
}

TContactsBox MoveRefused(const std::string& caption)
{
    return Box("Move item...", "Item \"" + caption + "\" already exists", "The selected item has not been moved.");
}

} // namespace

int CompareCaptionsAscii(std::string_view a, std::string_view b)
{
    return ToLowerAscii(a).compare(ToLowerAscii(b));
}

std::string NewCardCaption(const TCar& card)
{
    if (!card.Personal.FullName.empty())
        return card.Personal.FullName;
    if (!card.Personal.MainEmail.empty())
        return card.Personal.MainEmail;
    return "noname";
}

// ---------------------------------------------------------------- staged restore

Result<TStagedContacts> StageContactsRestore(const fs::path& contactsDir, const fs::path& archive,
                                             const BackupCallbacks& callbacks, DamagedFiles damaged)
{
    return StageFolderRestore(contactsDir, archive, callbacks, ContactsFilePath(contactsDir).filename().string(),
                              damaged);
}

Result<TRestoreSummary> SwapInStagedContacts(const fs::path& contactsDir, TStagedContacts& staged)
{
    if (Result<void> swapped = SwapInStagedFolder(contactsDir, staged, "contacts"); !swapped)
        return Failure{swapped.error()};
    return staged.summary();
}

// ---------------------------------------------------------------- the session

ContactsManagerSession::ContactsManagerSession(fs::path contactsDir, CaptionCompare compare,
                                               std::function<TIsoTime()> now)
    : contactsDir_(std::move(contactsDir)), compare_(compare ? std::move(compare) : CaptionCompare(CompareCaptionsAscii)),
      now_(now ? std::move(now) : std::function<TIsoTime()>(IsoStampNow))
{
}

Result<void> ContactsManagerSession::Load()
{
    ClearTree();
    searchMode_ = false;
    findText_.clear();
    if (!LoadContactsTree(contactsDir_, tree_)) {
        // Never written back: saving what could not be read would lose it.
        treeIsFull_ = false;
        return Failure{"The contacts file " + ContactsFilePath(contactsDir_).string() + " cannot be read."};
    }
    treeIsFull_ = true;
    return {};
}

void ContactsManagerSession::Reload()
{
    ClearTree();
    treeIsFull_ = LoadContactsTree(contactsDir_, tree_);
}

Result<void> ContactsManagerSession::Save()
{
    if (!treeIsFull_ || searchMode_)
        return {};
    if (!SaveContactsTree(contactsDir_, tree_))
        return Failure{"Cannot save file."};
    return {};
}

void ContactsManagerSession::Select(std::optional<NodeId> node)
{
    if (node && !tree_.Contains(*node))
        node.reset();
    selected_ = node;
}

bool ContactsManagerSession::isCard(NodeId node) const
{
    const auto* n = tree_.Find(node);
    return n && n->Info.Kind != kContactFolder && addressMark(node) == AddressMark::None;
}

bool ContactsManagerSession::isFolder(NodeId node) const
{
    const auto* n = tree_.Find(node);
    return n && n->Info.Kind == kContactFolder && addressMark(node) == AddressMark::None;
}

bool ContactsManagerSession::isOpen(NodeId node) const
{
    const auto* n = tree_.Find(node);
    return n && isCard(node) && n->Info.Open;
}

ContactsManagerSession::AddressMark ContactsManagerSession::addressMark(NodeId node) const
{
    const auto it = addressMarks_.find(node);
    return it == addressMarks_.end() ? AddressMark::None : it->second;
}

bool ContactsManagerSession::buttonEnabled(ContactsButton button) const
{
    if (!editingAllowed())
        return false;
    switch (button) {
    case ContactsButton::NewFolder: return CanAddFolder();
    case ContactsButton::Delete: return selected_.has_value();
    case ContactsButton::NewCard:
    case ContactsButton::Backup:
    case ContactsButton::Restore: return true;
    }
    return false;
}

std::vector<ContactsCommand> ContactsManagerSession::MenuCommands() const
{
    using C = ContactsCommand;
    if (searchMode_ || !treeIsFull_) {
        if (!selected_)
            return {};
        std::vector<C> items;
        if (isCard(*selected_))
            items.push_back(C::OpenCard);
        items.push_back(C::Expand);
        items.push_back(C::Contract);
        if (isOpen(*selected_))
            items.push_back(C::CloseCard);
        return items;
    }
    if (tree_.Empty())
        return {C::AddFolder, C::AddCard};
    if (!selected_)
        return {C::AddFolder, C::AddCard, C::Sort, C::Expand, C::Contract};
    if (isCard(*selected_)) {
        std::vector<C> items{C::OpenCard, C::AddCard, C::Color, C::Delete, C::Sort, C::Expand, C::Contract};
        if (isOpen(*selected_))
            items.push_back(C::CloseCard);
        return items;
    }
    return {C::AddFolder, C::AddCard, C::Rename, C::Color, C::Delete, C::Sort, C::Expand, C::Contract};
}

void ContactsManagerSession::SetExpanded(NodeId node, bool expand)
{
    if (!tree_.Contains(node))
        return;
    if (expand)
        expanded_.insert(node);
    else
        expanded_.erase(node);
}

void ContactsManagerSession::ExpandAll(bool expand)
{
    std::vector<NodeId> pending;
    if (selected_)
        pending.push_back(*selected_);
    else
        pending = tree_.Children(ContactsTree::kRoot);
    while (!pending.empty()) {
        const NodeId id = pending.back();
        pending.pop_back();
        const auto& children = tree_.Children(id);
        if (!children.empty() || isFolder(id)) {
            if (expand)
                expanded_.insert(id);
            else
                expanded_.erase(id);
        }
        pending.insert(pending.end(), children.begin(), children.end());
    }
}

bool ContactsManagerSession::NameTaken(NodeId parent, std::string_view caption, uint8_t kind,
                                       std::optional<NodeId> except) const
{
    for (NodeId child : tree_.Children(parent)) {
        if (except && child == *except)
            continue;
        const auto* n = tree_.Find(child);
        const bool childIsFolder = n->Info.Kind == kContactFolder;
        if (childIsFolder == (kind == kContactFolder) && compare_(n->Caption, caption) == 0)
            return true;
    }
    return false;
}

NodeId ContactsManagerSession::AddParent(bool folder) const
{
    if (!selected_)
        return ContactsTree::kRoot;
    if (isFolder(*selected_))
        return *selected_;
    return folder ? ContactsTree::kRoot : tree_.ParentOf(*selected_);
}

bool ContactsManagerSession::CanAddFolder() const
{
    return editingAllowed() && !(selected_ && isCard(*selected_));
}

ContactsManagerSession::Outcome ContactsManagerSession::AddFolder(std::string_view answer)
{
    if (!CanAddFolder())
        return {};
    const std::string name = Trim(answer);
    if (name.empty())
        return {};
    const NodeId parent = AddParent(true);
    if (NameTaken(parent, name, kContactFolder))
        return {std::nullopt, Box("Create new folder...", "Name \"" + name + "\" already exists",
                                  "The new folder cannot be created.")};
    TContInfo info;
    info.Kind = kContactFolder;
    const NodeId id = tree_.Add(parent, name, info);
    if (parent != ContactsTree::kRoot)
        expanded_.insert(parent);
    selected_ = id;
    return {id, std::nullopt};
}

ContactsManagerSession::Outcome ContactsManagerSession::AddCard()
{
    if (!editingAllowed())
        return {};
    const NodeId parent = AddParent(false);
    const std::string caption(kUnnamedCardCaption);
    if (NameTaken(parent, caption, kContactCard))
        return {std::nullopt, Box("Create new card...", "Name \"" + caption + "\" already exists",
                                  "The new card cannot be created.")};
    const std::string id = NewCardId(contactsDir_);
    const fs::path file = CardFilePath(contactsDir_, id);
    // A card with every field empty, which any reader takes.
    if (file.empty() || !WriteCardFile(file, TCar{}))
        return {std::nullopt, Box("Save card...", "Error occurred", "Cannot save file.", TContactsBox::Icon::Warning)};
    TContInfo info;
    info.Id = id;
    info.Date = now_();
    info.Kind = kContactCard;
    const NodeId node = tree_.Add(parent, caption, info);
    if (parent != ContactsTree::kRoot)
        expanded_.insert(parent);
    selected_ = node;
    return {node, std::nullopt};
}

bool ContactsManagerSession::CanRename(NodeId node) const { return editingAllowed() && isFolder(node); }

void ContactsManagerSession::Rename(NodeId node, std::string_view caption)
{
    const std::string name = Trim(caption);
    if (!CanRename(node) || name.empty())
        return;
    tree_.Find(node)->Caption = name;
}

void ContactsManagerSession::SetColor(NodeId node, int32_t color)
{
    if (!editingAllowed() || !(isFolder(node) || isCard(node)))
        return;
    tree_.Find(node)->Info.Color = color;
}

TContactsBox ContactsManagerSession::DeleteQuestion(NodeId node) const
{
    const auto* n = tree_.Find(node);
    return Box("Delete item...", "Item \"" + (n ? n->Caption : std::string()) + "\" will be deleted",
               "Are you sure you want to delete it?", TContactsBox::Icon::Question, TContactsBox::Buttons::YesNoCancel);
}

void ContactsManagerSession::ReleaseBelow(NodeId node)
{
    std::vector<NodeId> pending{node};
    while (!pending.empty()) {
        const NodeId id = pending.back();
        pending.pop_back();
        auto* n = tree_.Find(id);
        if (!n)
            continue;
        if (n->Info.Open) {
            const void* editor = n->Info.Editor;
            n->Info.Open = false;
            n->Info.Modified = false;
            n->Info.Editor = nullptr;
            if (releaseEditor)
                releaseEditor(id, editor);
        }
        pending.insert(pending.end(), n->Children.begin(), n->Children.end());
    }
}

void ContactsManagerSession::ReleaseAll()
{
    for (NodeId top : std::vector<NodeId>(tree_.Children(ContactsTree::kRoot)))
        ReleaseBelow(top);
}

void ContactsManagerSession::ClearTree()
{
    ReleaseAll();
    tree_.Clear();
    expanded_.clear();
    addressMarks_.clear();
    selected_.reset();
}

void ContactsManagerSession::Forget(NodeId node)
{
    expanded_.erase(node);
    addressMarks_.erase(node);
    if (selected_ == node)
        selected_.reset();
}

void ContactsManagerSession::Delete(NodeId node)
{
    if (!editingAllowed() || !tree_.Contains(node))
        return;
    const NodeId parent = tree_.ParentOf(node);
    const std::vector<NodeId>& siblings = tree_.Children(parent);
    const size_t row = *tree_.RowOf(node);
    std::optional<NodeId> next;
    if (row + 1 < siblings.size())
        next = siblings[row + 1];
    else if (row > 0)
        next = siblings[row - 1];
    else if (parent != ContactsTree::kRoot)
        next = parent;

    ReleaseBelow(node);
    // Deepest entries first, their card files with them.
    std::vector<NodeId> order;
    std::vector<NodeId> pending{node};
    while (!pending.empty()) {
        const NodeId id = pending.back();
        pending.pop_back();
        order.push_back(id);
        const auto& children = tree_.Children(id);
        pending.insert(pending.end(), children.begin(), children.end());
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const auto* n = tree_.Find(*it);
        if (n->Info.Kind != kContactFolder && !n->Info.Id.empty()) {
            const fs::path file = CardFilePath(contactsDir_, n->Info.Id);
            std::error_code ec;
            if (!file.empty())
                fs::remove(file, ec); // a missing card file is no error
        }
        Forget(*it);
    }
    tree_.Remove(node);
    if (parent != ContactsTree::kRoot && tree_.Children(parent).empty())
        expanded_.erase(parent);
    selected_ = next;
    // The card files are gone: the index must not keep pointing at them.
    (void)Save();
}

void ContactsManagerSession::Sort()
{
    if (!editingAllowed())
        return;
    const NodeId parent = selected_ ? *selected_ : ContactsTree::kRoot;
    std::vector<NodeId> order = tree_.Children(parent);
    std::stable_sort(order.begin(), order.end(), [this](NodeId a, NodeId b) {
        const auto* na = tree_.Find(a);
        const auto* nb = tree_.Find(b);
        const bool fa = na->Info.Kind == kContactFolder;
        const bool fb = nb->Info.Kind == kContactFolder;
        if (fa != fb)
            return fa;
        return compare_(na->Caption, nb->Caption) < 0;
    });
    for (size_t i = 0; i < order.size(); ++i)
        tree_.Move(order[i], parent, i);
}

ContactsManagerSession::DropPlan ContactsManagerSession::PlanDrop(NodeId dragged, std::optional<NodeId> target) const
{
    DropPlan plan;
    if (!editingAllowed() || !target || *target == dragged || !tree_.Contains(dragged) || !tree_.Contains(*target))
        return plan;
    // Never below itself.
    for (NodeId up = *target; up != ContactsTree::kRoot; up = tree_.ParentOf(up)) {
        if (up == dragged)
            return plan;
    }
    const auto* moved = tree_.Find(dragged);
    if (isCard(*target)) {
        const NodeId parent = tree_.ParentOf(*target);
        if (parent != tree_.ParentOf(dragged) && NameTaken(parent, moved->Caption, moved->Info.Kind, dragged)) {
            plan.What = DropPlan::Kind::Refused;
            plan.Box = MoveRefused(moved->Caption);
            return plan;
        }
        plan.What = DropPlan::Kind::Move;
        return plan;
    }
    if (!isFolder(*target))
        return plan;
    const std::string& folder = tree_.Find(*target)->Caption;
    plan.What = DropPlan::Kind::AskFolder;
    plan.Box = Box("Move item...", "This item can be moved or dragged in, please select your option...",
                   "Press <Yes> to move the selected item into the folder \"" + folder +
                       "\". Or press <No> to locate the selected item over the folder \"" + folder + "\".",
                   TContactsBox::Icon::Question, TContactsBox::Buttons::YesNoCancel);
    return plan;
}

ContactsManagerSession::Outcome ContactsManagerSession::Drop(NodeId dragged, NodeId target, DropChoice choice)
{
    const DropPlan plan = PlanDrop(dragged, target);
    if (plan.What == DropPlan::Kind::Nothing)
        return {};
    if (plan.What == DropPlan::Kind::Refused)
        return {std::nullopt, plan.Box};
    const auto* moved = tree_.Find(dragged);
    const NodeId oldParent = tree_.ParentOf(dragged);
    const NodeId newParent = choice == DropChoice::Into ? target : tree_.ParentOf(target);
    // The duplicate rule holds wherever the entry lands in a new parent.
    if (newParent != oldParent && NameTaken(newParent, moved->Caption, moved->Info.Kind, dragged))
        return {std::nullopt, MoveRefused(moved->Caption)};
    size_t row = SIZE_MAX;
    if (choice == DropChoice::Before) {
        row = *tree_.RowOf(target);
        if (newParent == oldParent && *tree_.RowOf(dragged) < row)
            --row; // the entry leaves its place first
    }
    if (!tree_.Move(dragged, newParent, row))
        return {};
    if (oldParent != ContactsTree::kRoot && tree_.Children(oldParent).empty())
        expanded_.erase(oldParent);
    if (choice == DropChoice::Into)
        expanded_.insert(target);
    if (isFolder(dragged))
        expanded_.insert(dragged);
    selected_ = dragged;
    return {dragged, std::nullopt};
}

void ContactsManagerSession::SetFindText(std::string_view text)
{
    const bool wasEmpty = findText_.empty();
    findText_ = std::string(text);
    if (wasEmpty && !findText_.empty()) {
        // Written before it makes room for the results.
        if (treeIsFull_ && !searchMode_) {
            if (!Save())
                return; // kept on screen rather than lost
            ClearTree();
            treeIsFull_ = false;
        }
    } else if (!wasEmpty && findText_.empty()) {
        Reload();
    }
}

void ContactsManagerSession::Find()
{
    if (findText_.empty())
        return;
    if (treeIsFull_ && !searchMode_ && !Save())
        return;
    searchMode_ = true;
    ClearTree();
    treeIsFull_ = false;
    for (TContInfo& info : FindCardEntriesByText(contactsDir_, findText_)) {
        const std::string emails = info.EmailList;
        std::string caption = info.FullName;
        const NodeId card = tree_.Add(ContactsTree::kRoot, std::move(caption), std::move(info));
        bool first = true;
        for (const std::string& address : CommaTextItems(emails)) {
            if (address.empty())
                continue;
            const NodeId a = tree_.Add(card, address, TContInfo{});
            addressMarks_[a] = first ? AddressMark::Main : AddressMark::Other;
            first = false;
        }
    }
}

void ContactsManagerSession::All()
{
    searchMode_ = false;
    if (!findText_.empty())
        SetFindText({});
    else if (!treeIsFull_)
        Reload();
}

void ContactsManagerSession::EditorOpened(NodeId node, const void* editor)
{
    if (!isCard(node))
        return;
    TContInfo& info = tree_.Find(node)->Info;
    info.Open = true;
    info.Modified = false;
    info.Editor = editor;
}

void ContactsManagerSession::EditorModified(NodeId node, bool modified)
{
    if (isOpen(node))
        tree_.Find(node)->Info.Modified = modified;
}

void ContactsManagerSession::EditorClosed(NodeId node)
{
    if (auto* n = tree_.Find(node)) {
        n->Info.Open = false;
        n->Info.Modified = false;
        n->Info.Editor = nullptr;
    }
}

void ContactsManagerSession::CardSaved(NodeId node, const TContInfo& saved)
{
    if (!isCard(node))
        return;
    auto* n = tree_.Find(node);
    TContInfo& info = n->Info;
    const bool open = info.Open;
    const void* editor = info.Editor;
    info = saved;
    info.Kind = kContactCard;
    info.Open = open;
    info.Modified = false;
    info.Editor = editor;
    if (!saved.FullName.empty())
        n->Caption = saved.FullName;
    (void)Save();
}

void ContactsManagerSession::DeleteUnnamedCard(NodeId node)
{
    if (!isCard(node))
        return;
    auto* n = tree_.Find(node);
    n->Info.Open = false;
    n->Info.Editor = nullptr;
    const fs::path file = CardFilePath(contactsDir_, n->Info.Id);
    std::error_code ec;
    if (!file.empty())
        fs::remove(file, ec);
    Forget(node);
    const NodeId parent = tree_.ParentOf(node);
    tree_.Remove(node);
    if (parent != ContactsTree::kRoot && tree_.Children(parent).empty())
        expanded_.erase(parent);
    (void)Save();
}

const void* ContactsManagerSession::editorOf(NodeId node) const
{
    const auto* n = tree_.Find(node);
    return n && n->Info.Open ? n->Info.Editor : nullptr;
}

bool ContactsManagerSession::HasUnsavedEditors() const
{
    for (NodeId id : tree_.DepthFirst()) {
        const auto* n = tree_.Find(id);
        if (n->Info.Open && n->Info.Modified)
            return true;
    }
    return false;
}

std::vector<NodeId> ContactsManagerSession::OpenCards() const
{
    std::vector<NodeId> open;
    for (NodeId id : tree_.DepthFirst()) {
        if (tree_.Find(id)->Info.Open)
            open.push_back(id);
    }
    return open;
}

TContactsBox ContactsManagerSession::UnsavedEditorsBox()
{
    return Box("Warning...", "You have unsaved documents still open",
               "Please save or discard changes and close those documents.", TContactsBox::Icon::Warning);
}

Result<TBackupSummary> ContactsManagerSession::Backup(const fs::path& file, const BackupCallbacks& callbacks)
{
    if (!editingAllowed())
        return Failure{"The contacts cannot be saved while search results are shown."};
    if (auto saved = Save(); !saved)
        return Failure{saved.error()};
    return MakeBackup(contactsDir_, file, callbacks);
}

Result<TRestoreSummary> ContactsManagerSession::FinishRestore(TStagedContacts& staged)
{
    ClearTree();
    searchMode_ = false;
    findText_.clear();
    auto swapped = SwapInStagedContacts(contactsDir_, staged);
    Reload();
    return swapped;
}

std::optional<TContactsBox> ContactsManagerSession::Close()
{
    if (HasUnsavedEditors())
        return UnsavedEditorsBox();
    All();
    (void)Save();
    ClearTree();
    return std::nullopt;
}

std::vector<TCar> ContactsManagerSession::CardsOf(std::optional<NodeId> node) const
{
    std::vector<NodeId> ids;
    if (node) {
        if (!tree_.Contains(*node))
            return {};
        std::vector<NodeId> pending{*node};
        while (!pending.empty()) {
            const NodeId id = pending.front();
            pending.erase(pending.begin());
            ids.push_back(id);
            const auto& children = tree_.Children(id);
            pending.insert(pending.begin(), children.begin(), children.end());
        }
    } else {
        ids = tree_.DepthFirst();
    }
    std::vector<TCar> cards;
    for (NodeId id : ids) {
        if (!isCard(id))
            continue;
        const auto* n = tree_.Find(id);
        const fs::path file = CardFilePath(contactsDir_, n->Info.Id);
        TCar card;
        if (file.empty() || ReadCardFile(file, card) != kCardRead || !card.Filled)
            continue;
        cards.push_back(std::move(card));
    }
    return cards;
}

Result<size_t> ContactsManagerSession::Import(std::string_view vcardText, std::optional<NodeId> folder)
{
    if (!editingAllowed())
        return Failure{"Cards cannot be added while search results are shown."};
    auto cards = CardsFromVCard(vcardText);
    if (!cards)
        return Failure{cards.error()};
    const NodeId parent = folder && isFolder(*folder) ? *folder : ContactsTree::kRoot;
    size_t added = 0;
    for (const TCar& card : *cards) {
        if (NameTaken(parent, NewCardCaption(card), kContactCard))
            continue;
        if (AddCardEntry(parent, card) == ContactsTree::kRoot) {
            (void)Save();
            return Failure{"Cannot save file."};
        }
        ++added;
    }
    if (added > 0 && parent != ContactsTree::kRoot)
        expanded_.insert(parent);
    if (auto saved = Save(); !saved)
        return Failure{saved.error()};
    return added;
}

NodeId ContactsManagerSession::AddCardEntry(NodeId parent, const TCar& card)
{
    const std::string id = NewCardId(contactsDir_);
    const fs::path file = CardFilePath(contactsDir_, id);
    if (file.empty() || !WriteCardFile(file, card))
        return ContactsTree::kRoot;
    return tree_.Add(parent, NewCardCaption(card), NewCardIndexEntry(card, id, now_()));
}

} // namespace velmar
