#pragma once
// The state and rules of the contacts manager window: the contacts tree, the
// selection, search mode, adding, renaming, colouring, deleting, sorting and
// moving entries with their duplicate rules, the open-card marks of the card
// editors, the backup of the contacts folder and its restore through a
// staging folder, and vCard import and export. The window shows this session
// and forwards what the user does.
#include "core/backup/backup_archive.h"
#include "core/backup/staged_restore.h"
#include "core/common/message_text.h"
#include "core/common/result.h"
#include "core/contacts/contacts.h"
#include "core/contacts/vcard.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velmar {

// A box the window shows.
struct TContactsBox {
    enum class Icon : uint8_t { Information, Warning, Question };
    enum class Buttons : uint8_t { Ok, YesNoCancel };
    TMessageText Text;
    Icon Kind = Icon::Information;
    Buttons Choice = Buttons::Ok;
    bool operator==(const TContactsBox&) const = default;
};

// The caption of a card nobody has named yet.
inline constexpr std::string_view kUnnamedCardCaption = "< unnamed >";

// The context menu's items, in menu order.
enum class ContactsCommand : uint8_t { OpenCard, AddFolder, AddCard, Rename, Color, Delete, Sort, Expand, Contract, CloseCard };
// The bottom panel's buttons.
enum class ContactsButton : uint8_t { NewFolder, NewCard, Delete, Backup, Restore };

// Compares two captions ignoring letter case: < 0, 0 or > 0. The window
// gives one that follows the user's locale.
using CaptionCompare = std::function<int(std::string_view, std::string_view)>;
int CompareCaptionsAscii(std::string_view a, std::string_view b);

// A contacts archive unpacked beside the contacts folder, not yet swapped in;
// the staging folder goes with it.
using TStagedContacts = TStagedFolder;

// Unpacks a contacts archive into a fresh folder beside `contactsDir`,
// checking every record; any fault ends it with its text and leaves nothing
// behind, damaged files too unless `damaged` is Skip (StageFolderRestore).
// Touches nothing else, so it may run on a worker thread.
Result<TStagedContacts> StageContactsRestore(const std::filesystem::path& contactsDir,
                                             const std::filesystem::path& archive, const BackupCallbacks& callbacks = {},
                                             DamagedFiles damaged = DamagedFiles::Refuse);
// Puts a staged archive in place of `contactsDir` (the old folder moved aside,
// the new one moved in); on failure the contacts stay as they were. After
// success the staging folder holds the replaced contacts until it is dropped.
Result<TRestoreSummary> SwapInStagedContacts(const std::filesystem::path& contactsDir, TStagedContacts& staged);

class ContactsManagerSession {
public:
    using NodeId = ContactsTree::NodeId;
    enum class AddressMark : uint8_t { None, Main, Other };

    // `compare` defaults to CompareCaptionsAscii; `now` to the current time.
    explicit ContactsManagerSession(std::filesystem::path contactsDir, CaptionCompare compare = {},
                                    std::function<TIsoTime()> now = {});

    const std::filesystem::path& contactsDir() const { return contactsDir_; }
    const ContactsTree& tree() const { return tree_; }
    // For a card editor bound to one entry: it keeps that entry's Open,
    // Modified and Editor marks and its values after a save.
    ContactsTree& editableTree() { return tree_; }

    // Called for every card entry that goes away (deleted, cleared for a
    // search or a restore) while an editor shows it, before it goes, so the
    // editor can close or let go of it.
    std::function<void(NodeId node, const void* editor)> releaseEditor;

    // Reads contacts.xml into the tree (an empty tree when there is none).
    Result<void> Load();
    // Writes the tree to contacts.xml, only when the tree shown is the whole
    // contacts tree (never search results or the emptied tree of a search
    // being typed, which would lose the contacts).
    Result<void> Save();
    // The tree shown is the whole contacts tree.
    bool treeIsFull() const { return treeIsFull_; }

    // ---- selection and what it enables -------------------------------------
    std::optional<NodeId> selected() const { return selected_; }
    void Select(std::optional<NodeId> node);
    bool searchMode() const { return searchMode_; }
    // Adding, deleting, renaming, colouring, moving and backing up: outside
    // search mode and while the whole tree is shown.
    bool editingAllowed() const { return !searchMode_ && treeIsFull_; }
    bool buttonEnabled(ContactsButton button) const;
    std::vector<ContactsCommand> MenuCommands() const;
    bool isCard(NodeId node) const;
    bool isFolder(NodeId node) const;
    bool isOpen(NodeId node) const;
    AddressMark addressMark(NodeId node) const;

    // ---- expanded folders (the open-folder icon) -----------------------------
    bool expanded(NodeId node) const { return expanded_.count(node) != 0; }
    // Every expanded node, in no order: fewer than the entries, so a view
    // opens its folders from here rather than asking of every entry.
    const std::unordered_set<NodeId>& expandedNodes() const { return expanded_; }
    void SetExpanded(NodeId node, bool expanded);
    // The selected entry with everything below it, or the whole tree.
    void ExpandAll(bool expand);

    // ---- commands --------------------------------------------------------------
    // What a command did: the entry to select (and show), or a box to show.
    struct Outcome {
        std::optional<NodeId> node;
        std::optional<TContactsBox> box;
    };
    // The parent for adding: the top level, the selected folder, or the
    // selected card's parent.
    NodeId AddParent(bool folder) const;
    bool CanAddFolder() const;
    // The answer of the "Create new folder" input box; blank does nothing.
    Outcome AddFolder(std::string_view answer);
    // A new "< unnamed >" card with an empty card file; the window opens it.
    Outcome AddCard();
    bool CanRename(NodeId node) const;
    void Rename(NodeId node, std::string_view caption);
    void SetColor(NodeId node, int32_t color);
    TContactsBox DeleteQuestion(NodeId node) const;
    // Deletes the entry with everything below it and their card files, then
    // selects the next sibling, else the previous, else the parent.
    void Delete(NodeId node);
    // The direct children of the selected entry, or of the top level:
    // folders first, each group by caption ignoring case.
    void Sort();

    // Dragging `dragged` onto `target` (none: empty space).
    enum class DropChoice : uint8_t { Before, Into };
    struct DropPlan {
        enum class Kind : uint8_t { Nothing, Move, Refused, AskFolder };
        Kind What = Kind::Nothing;
        TContactsBox Box; // Refused: the refusal; AskFolder: the question
    };
    DropPlan PlanDrop(NodeId dragged, std::optional<NodeId> target) const;
    // A Move plan (Before), or the answer to the folder question.
    Outcome Drop(NodeId dragged, NodeId target, DropChoice choice);

    // ---- search ----------------------------------------------------------------
    const std::string& findText() const { return findText_; }
    bool findEnabled() const { return !findText_.empty(); }
    // The find field changed: its first character saves and empties the tree,
    // emptying it reloads the tree.
    void SetFindText(std::string_view text);
    // Search mode with the cards whose names or addresses hold the text.
    void Find();
    // Leaves search mode and empties the find field (reloading the tree).
    void All();

    // ---- card editors -----------------------------------------------------------
    // The editor of a card entry opened, changed its unsaved state or went.
    void EditorOpened(NodeId node, const void* editor);
    void EditorModified(NodeId node, bool modified);
    void EditorClosed(NodeId node);
    // The editor saved the card: the entry takes the saved values and the
    // card's full name as caption, and the tree is written.
    void CardSaved(NodeId node, const TContInfo& saved);
    // A new card closed without a name: its entry and card file go.
    void DeleteUnnamedCard(NodeId node);
    const void* editorOf(NodeId node) const;
    bool HasUnsavedEditors() const;
    std::vector<NodeId> OpenCards() const;

    // ---- backup, restore, close --------------------------------------------------
    static TContactsBox UnsavedEditorsBox();
    // Saves the tree, then archives the contacts folder into `file`.
    Result<TBackupSummary> Backup(const std::filesystem::path& file, const BackupCallbacks& callbacks = {});
    // The swap after StageContactsRestore (on the session's thread): every
    // entry is released first, the staged folder is swapped in and the tree
    // read again. On failure the old contacts stay and are read again.
    Result<TRestoreSummary> FinishRestore(TStagedContacts& staged);
    // What closing the window does when no editor holds unsaved changes:
    // leaves search mode and writes the tree. A box when it must stay open.
    std::optional<TContactsBox> Close();

    // ---- vCard -------------------------------------------------------------------
    // The cards of an entry (a card, or every card below a folder), or of the
    // whole tree; cards whose file cannot be read are left out.
    std::vector<TCar> CardsOf(std::optional<NodeId> node) const;
    // Adds the cards of a vCard text into `folder` (or the top level): each
    // gets a card file and an entry; a card whose caption already stands
    // among the cards there is skipped. The number added.
    Result<size_t> Import(std::string_view vcardText, std::optional<NodeId> folder);

private:
    bool NameTaken(NodeId parent, std::string_view caption, uint8_t kind, std::optional<NodeId> except = {}) const;
    void ReleaseBelow(NodeId node);
    void ReleaseAll();
    void ClearTree();
    void Reload();
    NodeId AddCardEntry(NodeId parent, const TCar& card);
    void Forget(NodeId node);

    std::filesystem::path contactsDir_;
    CaptionCompare compare_;
    std::function<TIsoTime()> now_;
    ContactsTree tree_;
    std::optional<NodeId> selected_;
    bool searchMode_ = false;
    bool treeIsFull_ = true;
    std::string findText_;
    std::unordered_set<NodeId> expanded_;
    std::unordered_map<NodeId, AddressMark> addressMarks_;
};

// The caption a card entry gets from its card: the full name, else the main
// address, else "noname".
std::string NewCardCaption(const TCar& card);

} // namespace velmar
