/*
 * Keeps the window's view of the contacts: which tree is shown, what is selected and open in it,
 * and which cards have editors. The tree shown is either the store's own or a results copy, and
 * node ids belong to one of them, so switching trees drops the remembered ids. Edit commands first
 * check that editing is allowed, then apply the parent and caption rules, change the store, and
 * last adjust selection and open folders. The store reports changes back through ContactsChanged,
 * where the applying_ flag tells the session's own changes from outside ones.
 */
#include "core/contacts/contacts_manager_session.h"

#include "core/common/comma_text.h"
#include "core/common/text_util.h"
#include "core/contacts/card.h"

#include <algorithm>
#include <cstdint>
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
    // Both sides are folded before the comparison, so "Work" and "work" give 0. Callers here test
    // only for zero or for the sign, not for a particular value.
    return ToLowerAscii(a).compare(ToLowerAscii(b));
}

// ---------------------------------------------------------------- the session

namespace {

// Marks the changes made meanwhile as the session's own.
class Applying {
public:
    // The earlier value is kept and put back rather than plain false, so a scope ending inside
    // another one leaves the flag set for the outer one.
    explicit Applying(bool& flag) : flag_(flag), was_(std::exchange(flag, true)) {}
    ~Applying() { flag_ = was_; }
    Applying(const Applying&) = delete;
    Applying& operator=(const Applying&) = delete;

private:
    bool& flag_;
    bool was_;
};

} // namespace

// Empty functions are replaced by defaults here, so compare_ and now_ are called elsewhere without
// a check; calling an empty std::function would throw.
ContactsManagerSession::ContactsManagerSession(ContactsStore& store, CaptionCompare compare,
                                               std::function<TIsoTime()> now)
    : store_(store), compare_(compare ? std::move(compare) : CaptionCompare(CompareCaptionsAscii)),
      now_(now ? std::move(now) : std::function<TIsoTime()>(IsoStampNow)), subscription_(store.Subscribe(*this))
{
}

ContactsManagerSession::~ContactsManagerSession() = default;

// A NodeId held by the session has to be looked up in this tree; an id from the other tree says
// nothing about an entry here.
const ContactsTree& ContactsManagerSession::tree() const { return showingStore_ ? store_.tree() : results_; }

// False for results even when the store is readable, and false for a store that could not be read.
// editingAllowed rests on this, so both cases block edits.
bool ContactsManagerSession::treeIsFull() const { return showingStore_ && store_.readable(); }

// Everything cleared here is keyed by node id and would point at the wrong entries after a change
// of tree. The editor marks stay, because they are keyed by card id and hold for either tree.
void ContactsManagerSession::Forget()
{
    expanded_.clear();
    addressMarks_.clear();
    selected_.reset();
}

void ContactsManagerSession::ShowStore()
{
    Forget();
    results_.Clear();
    showingStore_ = true;
}

// Leaves an empty tree on show. Find fills it afterwards, while SetFindText leaves it empty until
// a search is run.
void ContactsManagerSession::ShowResults()
{
    Forget();
    results_.Clear();
    showingStore_ = false;
}

// Search state is reset before the store is read, so even a failed load ends with the store's tree
// on show, nothing selected and every folder closed.
Result<void> ContactsManagerSession::Load()
{
    searchMode_ = false;
    findText_.clear();
    ShowStore();
    Result<void> loaded;
    {
        // The flag covers just the read: a notice sent during it still prunes, but does not call
        // changed, since the caller already knows it asked for a load.
        const Applying applying(applying_);
        loaded = store_.Load();
    }
    // Runs whatever the result was. If a notice has pruned already, this finds nothing more to
    // release, as released editors are no longer in editors_.
    Prune();
    return loaded;
}

void ContactsManagerSession::Prune()
{
    // Selection and open folders can be checked against the store only while its tree is shown;
    // during a search they hold ids of results_. Editors are checked in both cases.
    if (showingStore_) {
        const ContactsTree& t = store_.tree();
        std::erase_if(expanded_, [&](NodeId id) { return !t.Contains(id); });
        if (selected_ && !t.Contains(*selected_))
            selected_.reset();
    }
    // Collected first and released afterwards: erasing from editors_ while looping over it would
    // invalidate the iterator, and the callback may itself come back into EditorState.
    std::vector<std::pair<std::string, const void*>> gone;
    for (const auto& [id, mark] : editors_)
        if (!store_.FindCard(id))
            gone.emplace_back(id, mark.Editor);
    for (const auto& [id, editor] : gone) {
        // The mark goes before the callback, so an editor that reports its closing from within it
        // finds nothing left to erase.
        editors_.erase(id);
        if (releaseEditor)
            releaseEditor(id, editor);
    }
}

void ContactsManagerSession::ContactsChanged(const TContactsChange& change)
{
    using K = TContactsChange::Kind;
    // Stands before the applying_ test on purpose of order: a card deleted by this session must
    // also have its editor released, though changed is not called for it.
    if (change.What == K::Removed || change.What == K::Reloaded)
        Prune();
    if (applying_)
        return;
    if (!showingStore_) {
        // Results are a copy: found again, the selection kept by card id.
        if (searchMode_) {
            // Find rebuilds results_ and forgets the selection, so the card id is saved first and
            // turned into a new node afterwards. A card that no longer matches leaves nothing
            // selected, and so does a selected address row.
            std::string selectedId;
            if (selected_ && isCard(*selected_))
                selectedId = results_.Find(*selected_)->Info.Id;
            Find();
            if (!selectedId.empty())
                selected_ = CardNode(selectedId);
        }
        // The node in the change is an id of the store's tree, which means nothing in the results,
        // so a full redraw is asked for.
        if (changed)
            changed(std::nullopt);
        return;
    }
    // Only a Changed notice can be answered by redrawing one entry; the other kinds may alter
    // which rows exist or where they stand.
    if (changed)
        changed(change.What == K::Changed ? std::optional<NodeId>(change.Node) : std::nullopt);
}

// An id not in the tree shown becomes no selection, so a stale id from the window is not kept.
void ContactsManagerSession::Select(std::optional<NodeId> node)
{
    if (node && !tree().Contains(*node))
        node.reset();
    selected_ = node;
}

// The kind alone is not enough: address rows below a found card carry a default TContInfo. Their
// mark makes them neither card nor folder, which keeps card commands away from them.
bool ContactsManagerSession::isCard(NodeId node) const
{
    const auto* n = tree().Find(node);
    return n && n->Info.Kind != kContactFolder && addressMark(node) == AddressMark::None;
}

bool ContactsManagerSession::isFolder(NodeId node) const
{
    const auto* n = tree().Find(node);
    return n && n->Info.Kind == kContactFolder && addressMark(node) == AddressMark::None;
}

bool ContactsManagerSession::isOpen(NodeId node) const { return editorOf(node) != nullptr; }

ContactsManagerSession::AddressMark ContactsManagerSession::addressMark(NodeId node) const
{
    const auto it = addressMarks_.find(node);
    return it == addressMarks_.end() ? AddressMark::None : it->second;
}

// The store looks the id up itself; in the results the rows are walked and address rows passed
// over. A card that exists but was not found by the search gives nullopt there.
std::optional<NodeId> ContactsManagerSession::CardNode(std::string_view cardId) const
{
    if (cardId.empty())
        return std::nullopt;
    if (showingStore_)
        return store_.FindCard(cardId);
    for (NodeId id : results_.DepthFirst())
        if (isCard(id) && results_.Find(id)->Info.Id == cardId)
            return id;
    return std::nullopt;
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
    // Reached only for a value outside the enumerators, which is treated as disabled.
    return false;
}

std::vector<ContactsCommand> ContactsManagerSession::MenuCommands() const
{
    using C = ContactsCommand;
    // Without editing, the menu keeps what does not change the contacts. An address row gets just
    // Expand and Contract, since isCard and isOpen are false for it.
    if (!editingAllowed()) {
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
    if (tree().Empty())
        return {C::AddFolder, C::AddCard};
    if (!selected_)
        return {C::AddFolder, C::AddCard, C::Sort, C::Expand, C::Contract};
    if (isCard(*selected_)) {
        std::vector<C> items{C::OpenCard, C::AddCard, C::Color, C::Delete, C::Sort, C::Expand, C::Contract};
        if (isOpen(*selected_))
            items.push_back(C::CloseCard);
        return items;
    }
    // What is left is a folder: editing is allowed only on the store's tree, where no address
    // marks exist, and cards were handled above.
    return {C::AddFolder, C::AddCard, C::Rename, C::Color, C::Delete, C::Sort, C::Expand, C::Contract};
}

void ContactsManagerSession::SetExpanded(NodeId node, bool expand)
{
    if (!tree().Contains(node))
        return;
    if (expand)
        expanded_.insert(node);
    else
        expanded_.erase(node);
}

// Walks down with an explicit stack instead of recursion. The order of visits does not matter,
// because each node is only put into or taken out of a set.
void ContactsManagerSession::ExpandAll(bool expand)
{
    const ContactsTree& t = tree();
    std::vector<NodeId> pending;
    if (selected_)
        pending.push_back(*selected_);
    else
        pending = t.Children(ContactsTree::kRoot);
    while (!pending.empty()) {
        const NodeId id = pending.back();
        pending.pop_back();
        const auto& children = t.Children(id);
        // Empty folders count too, as the open state also picks their icon. A card counts only
        // when it has rows below it, as found cards have with their addresses.
        if (!children.empty() || isFolder(id)) {
            if (expand)
                expanded_.insert(id);
            else
                expanded_.erase(id);
        }
        pending.insert(pending.end(), children.begin(), children.end());
    }
}

// Looks at direct children only. Folders and cards are judged apart, so a folder "Work" and a card
// "Work" can share a parent, while a second folder "work" cannot under a comparison that ignores
// case. The excepted node is the entry being moved, which must not clash with itself.
bool ContactsManagerSession::NameTaken(NodeId parent, std::string_view caption, uint8_t kind,
                                       std::optional<NodeId> except) const
{
    const ContactsTree& t = tree();
    for (NodeId child : t.Children(parent)) {
        if (except && child == *except)
            continue;
        const auto* n = t.Find(child);
        const bool childIsFolder = n->Info.Kind == kContactFolder;
        if (childIsFolder == (kind == kContactFolder) && compare_(n->Caption, caption) == 0)
            return true;
    }
    return false;
}

// With a card selected inside folder F, a new card goes into F beside it, whereas a folder would
// go to the top level; CanAddFolder refuses that last case beforehand.
NodeId ContactsManagerSession::AddParent(bool folder) const
{
    if (!selected_)
        return ContactsTree::kRoot;
    if (isFolder(*selected_))
        return *selected_;
    return folder ? ContactsTree::kRoot : tree().ParentOf(*selected_);
}

bool ContactsManagerSession::CanAddFolder() const
{
    return editingAllowed() && !(selected_ && isCard(*selected_));
}

// An empty outcome means nothing was done and nothing needs showing: adding is not possible now,
// or the answer was blank after trimming.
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
    // Held until the return, so the store's notice does not reach changed; the caller learns of
    // the new entry from the outcome.
    const Applying applying(applying_);
    auto added = store_.AddFolder(parent, name);
    if (!added)
        return {std::nullopt, SaveFailedBox(added.error())};
    // The parent is opened so that the new entry can be seen. The top level is not an entry and is
    // kept out of expanded_.
    if (parent != ContactsTree::kRoot)
        expanded_.insert(parent);
    selected_ = *added;
    return {*added, std::nullopt};
}

// The caption is fixed, so the duplicate rule lets a parent hold one unnamed card at a time:
// adding another there is refused until the first has a different caption or is gone.
ContactsManagerSession::Outcome ContactsManagerSession::AddCard()
{
    if (!editingAllowed())
        return {};
    const NodeId parent = AddParent(false);
    const std::string caption(kUnnamedCardCaption);
    if (NameTaken(parent, caption, kContactCard))
        return {std::nullopt, Box("Create new card...", "Name \"" + caption + "\" already exists",
                                  "The new card cannot be created.")};
    const Applying applying(applying_);
    auto added = store_.AddBlankCard(parent, caption, now_());
    if (!added)
        return {std::nullopt, SaveFailedBox(added.error())};
    if (parent != ContactsTree::kRoot)
        expanded_.insert(parent);
    selected_ = *added;
    return {*added, std::nullopt};
}

bool ContactsManagerSession::CanRename(NodeId node) const { return editingAllowed() && isFolder(node); }

// A blank name or an entry that cannot be renamed returns success without touching the store, so
// an error here comes from the store.
Result<void> ContactsManagerSession::Rename(NodeId node, std::string_view caption)
{
    std::string name = Trim(caption);
    if (!CanRename(node) || name.empty())
        return {};
    const Applying applying(applying_);
    return store_.SetCaption(node, std::move(name));
}

Result<void> ContactsManagerSession::SetColor(NodeId node, int32_t color)
{
    if (!editingAllowed() || !(isFolder(node) || isCard(node)))
        return {};
    const Applying applying(applying_);
    return store_.SetColor(node, color);
}

// An entry that has gone meanwhile gives a question with an empty caption instead of a null
// access.
TContactsBox ContactsManagerSession::DeleteQuestion(NodeId node) const
{
    const auto* n = tree().Find(node);
    return Box("Delete item...", "Item \"" + (n ? n->Caption : std::string()) + "\" will be deleted",
               "Are you sure you want to delete it?", TContactsBox::Icon::Question, TContactsBox::Buttons::YesNoCancel);
}

Result<void> ContactsManagerSession::Delete(NodeId node)
{
    const ContactsTree& t = tree();
    if (!editingAllowed() || !t.Contains(node))
        return {};
    const NodeId parent = t.ParentOf(node);
    const std::vector<NodeId>& siblings = t.Children(parent);
    const size_t row = *t.RowOf(node);
    // Chosen before the removal, while the row and siblings still stand. With siblings A, B, C,
    // deleting B selects C and deleting C selects B; an only child selects its folder, and the
    // only top-level entry leaves nothing selected.
    std::optional<NodeId> next;
    if (row + 1 < siblings.size())
        next = siblings[row + 1];
    else if (row > 0)
        next = siblings[row - 1];
    else if (parent != ContactsTree::kRoot)
        next = parent;
    {
        const Applying applying(applying_);
        // On failure the function returns before selection and open folders are touched, so the
        // view still matches the tree.
        if (auto removed = store_.Remove(node); !removed)
            return removed;
    }
    if (parent != ContactsTree::kRoot && t.Children(parent).empty())
        expanded_.erase(parent);
    // Set last, because a Removed notice during the removal runs Prune, which clears a selection
    // that pointed at the deleted entry.
    selected_ = next;
    return {};
}

Result<void> ContactsManagerSession::Sort()
{
    if (!editingAllowed())
        return {};
    const ContactsTree& t = tree();
    // A selected card has no children in the store's tree, so the order below is empty and the
    // function ends without a change.
    const NodeId parent = selected_ ? *selected_ : ContactsTree::kRoot;
    std::vector<NodeId> order = t.Children(parent);
    // Stable, so captions that compare equal keep their present order and sorting twice gives the
    // same result. A folder compared with a card goes first whatever the captions.
    std::stable_sort(order.begin(), order.end(), [&t, this](NodeId a, NodeId b) {
        const auto* na = t.Find(a);
        const auto* nb = t.Find(b);
        const bool fa = na->Info.Kind == kContactFolder;
        const bool fb = nb->Info.Kind == kContactFolder;
        if (fa != fb)
            return fa;
        return compare_(na->Caption, nb->Caption) < 0;
    });
    // An order that already stands is not sent to the store, which spares a needless save.
    if (order == t.Children(parent))
        return {};
    const Applying applying(applying_);
    return store_.Reorder(parent, order);
}

ContactsManagerSession::DropPlan ContactsManagerSession::PlanDrop(NodeId dragged, std::optional<NodeId> target) const
{
    const ContactsTree& t = tree();
    DropPlan plan;
    if (!editingAllowed() || !target || *target == dragged || !t.Contains(dragged) || !t.Contains(*target))
        return plan;
    // Never below itself.
    for (NodeId up = *target; up != ContactsTree::kRoot; up = t.ParentOf(up)) {
        if (up == dragged)
            return plan;
    }
    const auto* moved = t.Find(dragged);
    // Dropping on a card means taking the place before it, in its parent. Within one parent the
    // name check is skipped, as the move changes only the order.
    if (isCard(*target)) {
        const NodeId parent = t.ParentOf(*target);
        if (parent != t.ParentOf(dragged) && NameTaken(parent, moved->Caption, moved->Info.Kind, dragged)) {
            plan.What = DropPlan::Kind::Refused;
            plan.Box = MoveRefused(moved->Caption);
            return plan;
        }
        plan.What = DropPlan::Kind::Move;
        return plan;
    }
    if (!isFolder(*target))
        return plan;
    const std::string& folder = t.Find(*target)->Caption;
    // Names are not checked yet: the new parent is the folder itself or the folder's parent,
    // depending on the answer, so Drop checks once the choice is known.
    plan.What = DropPlan::Kind::AskFolder;
    plan.Box = Box("Move item...", "This item can be moved or dragged in, please select your option...",
                   "Press <Yes> to move the selected item into the folder \"" + folder +
                       "\". Or press <No> to locate the selected item over the folder \"" + folder + "\".",
                   TContactsBox::Icon::Question, TContactsBox::Buttons::YesNoCancel);
    return plan;
}

ContactsManagerSession::Outcome ContactsManagerSession::Drop(NodeId dragged, NodeId target, DropChoice choice)
{
    // Planned afresh rather than taken from the caller, because the tree may have changed while
    // the question was on screen.
    const DropPlan plan = PlanDrop(dragged, target);
    if (plan.What == DropPlan::Kind::Nothing)
        return {};
    if (plan.What == DropPlan::Kind::Refused)
        return {std::nullopt, plan.Box};
    const ContactsTree& t = tree();
    const auto* moved = t.Find(dragged);
    const NodeId oldParent = t.ParentOf(dragged);
    const NodeId newParent = choice == DropChoice::Into ? target : t.ParentOf(target);
    // The duplicate rule holds wherever the entry lands in a new parent.
    if (newParent != oldParent && NameTaken(newParent, moved->Caption, moved->Info.Kind, dragged))
        return {std::nullopt, MoveRefused(moved->Caption)};
    // Larger than any real row; it is what the store receives for Into, where no place among the
    // children was chosen.
    size_t row = SIZE_MAX;
    if (choice == DropChoice::Before) {
        row = *t.RowOf(target);
        // Rows count without the moved entry. In A, B, C, D, dropping A on C takes row 2, less 1,
        // and gives B, A, C, D; dropping D on B keeps row 1 and gives A, D, B, C.
        if (newParent == oldParent && *t.RowOf(dragged) < row)
            --row; // the entry leaves its place first
    }
    {
        const Applying applying(applying_);
        if (auto done = store_.Move(dragged, newParent, row); !done)
            return {std::nullopt, SaveFailedBox(done.error())};
    }
    // A folder that lost its last entry is closed, as in Delete.
    if (oldParent != ContactsTree::kRoot && t.Children(oldParent).empty())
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
    // Read before the text is replaced, since only the steps from empty to filled and back change
    // the tree. Going from "a" to "an" just stores the text, and the results stay until Find runs.
    const bool wasEmpty = findText_.empty();
    findText_ = std::string(text);
    if (wasEmpty && !findText_.empty()) {
        // Room for the results; the contacts themselves stay in the store.
        if (!searchMode_)
            ShowResults();
    } else if (!wasEmpty && findText_.empty()) {
        (void)Load();
    }
}

// Rebuilds the results from the store each time, so it also serves to refresh them after an
// outside change. With an empty text it leaves the mode and tree as they are.
void ContactsManagerSession::Find()
{
    if (findText_.empty())
        return;
    searchMode_ = true;
    ShowResults();
    const ContactsTree& contacts = store_.tree();
    for (const NodeId found : store_.CardsWithText(findText_)) {
        TContInfo info = contacts.Find(found)->Info;
        // Copied because info is moved into the results tree before the addresses are read.
        const std::string emails = info.EmailList;
        std::string caption = info.FullName;
        const NodeId card = results_.Add(ContactsTree::kRoot, std::move(caption), std::move(info));
        bool first = true;
        for (const std::string& address : CommaTextItems(emails)) {
            if (address.empty())
                continue;
            const NodeId a = results_.Add(card, address, TContInfo{});
            // The first address that is not empty is the main one: items "", "one", "two" mark
            // "one" as Main and "two" as Other.
            addressMarks_[a] = first ? AddressMark::Main : AddressMark::Other;
            first = false;
        }
        // The addresses of every card found are shown.
        expanded_.insert(card);
    }
}

// Any find text, or results still on show, leads to a fresh load. When the store's tree is already
// shown nothing is loaded, so selection and open folders survive.
void ContactsManagerSession::All()
{
    searchMode_ = false;
    if (!findText_.empty())
        SetFindText({});
    else if (!showingStore_)
        (void)Load();
}

// One mark is kept per card, and a newer report of an open editor replaces it. A closing report
// counts only from the editor in the mark, so a late one from a replaced editor does not erase its
// successor.
void ContactsManagerSession::EditorState(std::string_view cardId, const void* editor, bool open, bool modified)
{
    if (cardId.empty())
        return;
    const std::string id(cardId);
    if (open) {
        editors_[id] = EditorMark{editor, modified};
        return;
    }
    const auto it = editors_.find(id);
    if (it != editors_.end() && it->second.Editor == editor)
        editors_.erase(it);
}

// Works on the store whichever tree is shown, so it also serves during a search. The caption is
// not checked here: the caller must know that the card may go. An unknown id counts as done.
Result<void> ContactsManagerSession::DeleteUnnamedCard(std::string_view cardId)
{
    const std::optional<NodeId> node = store_.FindCard(cardId);
    if (!node)
        return {};
    // Taken out before the removal so that Prune does not ask this editor to close.
    editors_.erase(std::string(cardId));
    const NodeId parent = store_.tree().ParentOf(*node);
    {
        const Applying applying(applying_);
        if (auto removed = store_.Remove(*node); !removed)
            return removed;
    }
    // Only then do selected_ and expanded_ hold the store's ids; during a search the same numbers
    // would belong to the results.
    if (showingStore_) {
        if (selected_ == node)
            selected_.reset();
        if (parent != ContactsTree::kRoot && store_.tree().Children(parent).empty())
            expanded_.erase(parent);
    }
    return {};
}

// Goes through the card id, so an open card is recognised both in the contacts and among the
// results. isCard also ensures that the lookup below finds an entry.
const void* ContactsManagerSession::editorOf(NodeId node) const
{
    if (editors_.empty() || !isCard(node))
        return nullptr;
    const auto it = editors_.find(tree().Find(node)->Info.Id);
    return it == editors_.end() ? nullptr : it->second.Editor;
}

bool ContactsManagerSession::HasUnsavedEditors() const
{
    return std::any_of(editors_.begin(), editors_.end(), [](const auto& e) { return e.second.Modified; });
}

std::vector<NodeId> ContactsManagerSession::OpenCards() const
{
    std::vector<NodeId> open;
    if (editors_.empty())
        return open;
    for (NodeId id : tree().DepthFirst())
        if (isOpen(id))
            open.push_back(id);
    return open;
}

TContactsBox ContactsManagerSession::UnsavedEditorsBox()
{
    return Box("Warning...", "You have unsaved documents still open",
               "Please save or discard changes and close those documents.", TContactsBox::Icon::Warning);
}

TContactsBox ContactsManagerSession::SaveFailedBox(const std::string& error)
{
    return Box("Save contacts...", "Your contacts could not be saved", error, TContactsBox::Icon::Warning);
}

// Refusal is a failure with a text, unlike the quiet success of Rename or Sort, because the caller
// would otherwise take an empty summary for a finished backup.
Result<TBackupSummary> ContactsManagerSession::Backup(const fs::path& file, const BackupCallbacks& callbacks)
{
    if (!editingAllowed())
        return Failure{"The contacts cannot be backed up while search results are shown."};
    return MakeBackup(store_.contactsDir(), file, callbacks);
}

// The view is reset before the swap, so after a failure the search is left and the selection gone
// too. A Reloaded notice still prunes editors of vanished cards, while changed stays silent.
Result<TRestoreSummary> ContactsManagerSession::FinishRestore(TStagedContacts& staged)
{
    searchMode_ = false;
    findText_.clear();
    ShowStore();
    const Applying applying(applying_);
    return store_.FinishRestore(staged);
}

std::optional<TContactsBox> ContactsManagerSession::Close()
{
    if (HasUnsavedEditors())
        return UnsavedEditorsBox();
    All();
    return std::nullopt;
}

std::vector<TCar> ContactsManagerSession::CardsOf(std::optional<NodeId> node) const
{
    const ContactsTree& t = tree();
    std::vector<NodeId> ids;
    if (node) {
        if (!t.Contains(*node))
            return {};
        std::vector<NodeId> pending{*node};
        while (!pending.empty()) {
            const NodeId id = pending.front();
            pending.erase(pending.begin());
            ids.push_back(id);
            const auto& children = t.Children(id);
            // Children go to the front of the queue, which gives tree order: a folder holding card
            // A, folder G with card B, and card C yields A, B, C.
            pending.insert(pending.begin(), children.begin(), children.end());
        }
    } else {
        ids = t.DepthFirst();
    }
    std::vector<TCar> cards;
    for (NodeId id : ids) {
        if (!isCard(id))
            continue;
        const fs::path file = CardFilePath(store_.contactsDir(), t.Find(id)->Info.Id);
        TCar card;
        // Cards are read from their files, so unsaved edits in an open editor are not included.
        // One that has no path, cannot be read or is not marked Filled is left out without a
        // report.
        if (file.empty() || ReadCardFile(file, card) != kCardRead || !card.Filled)
            continue;
        cards.push_back(std::move(card));
    }
    return cards;
}

Result<size_t> ContactsManagerSession::Import(std::string_view vcardText, std::optional<NodeId> folder,
                                              std::vector<std::string>* warnings)
{
    if (!editingAllowed())
        return Failure{"Cards cannot be added while search results are shown."};
    auto cards = CardsFromVCard(vcardText, warnings);
    if (!cards)
        return Failure{cards.error()};
    // A node that is not a folder, such as a card or a stale id, falls back to the top level
    // instead of failing.
    const NodeId parent = folder && isFolder(*folder) ? *folder : ContactsTree::kRoot;
    // A caption taken there, or by a card earlier in the same file, is skipped.
    std::vector<TCar> fresh;
    std::vector<std::string> captions;
    for (TCar& card : *cards) {
        std::string caption = NewCardCaption(card);
        // Needed besides NameTaken because earlier cards of this text are not in the tree yet. Of
        // five cards, with one caption repeated and another already in the folder, three go to the
        // store.
        const bool inFile = std::any_of(captions.begin(), captions.end(),
                                        [&](const std::string& c) { return compare_(c, caption) == 0; });
        if (inFile || NameTaken(parent, caption, kContactCard))
            continue;
        captions.push_back(std::move(caption));
        fresh.push_back(std::move(card));
    }
    const Applying applying(applying_);
    // The cards are handed over in one call, so a failure is reported for the import as a whole
    // and no folder is opened.
    auto added = store_.AddCards(fresh, now_(), parent);
    if (!added)
        return Failure{"No card was imported. " + added.error()};
    if (!added->empty() && parent != ContactsTree::kRoot)
        expanded_.insert(parent);
    return added->size();
}

} // namespace velmar
