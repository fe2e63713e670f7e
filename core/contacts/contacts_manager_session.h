#pragma once
// The state and rules of the contacts manager window over the contacts store:
// the selection, search mode, adding, renaming, colouring, deleting, sorting
// and moving entries with their duplicate rules, the open-card marks of the
// card editors, the backup of the contacts folder and its restore through a
// staging folder, and vCard import and export. The window shows this session
// and forwards what the user does.
#include "core/backup/backup_archive.h"
#include "core/backup/staged_restore.h"
#include "core/common/message_text.h"
#include "core/common/result.h"
#include "core/contacts/contacts.h"
#include "core/contacts/contacts_store.h"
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

class ContactsManagerSession final : private ContactsListener {
public:
    using NodeId = ContactsTree::NodeId;
    enum class AddressMark : uint8_t { None, Main, Other };

    // Works on the store's tree; `compare` defaults to CompareCaptionsAscii,
    // `now` to the current time.
    explicit ContactsManagerSession(ContactsStore& store, CaptionCompare compare = {},
                                    std::function<TIsoTime()> now = {});
    ~ContactsManagerSession() override;
    ContactsManagerSession(const ContactsManagerSession&) = delete;
    ContactsManagerSession& operator=(const ContactsManagerSession&) = delete;

    ContactsStore& store() { return store_; }
    const std::filesystem::path& contactsDir() const { return store_.contactsDir(); }
    // The tree shown: the store's, or the results of a search (never saved).
    const ContactsTree& tree() const;

    // Called for every card that an editor shows when it goes from the
    // contacts (deleted here, or gone when the contacts were read again or
    // restored), so the editor can close.
    std::function<void(const std::string& cardId, const void* editor)> releaseEditor;
    // The contacts changed through another window or program while this
    // session shows them: the entry to redraw, or none when the whole tree
    // must be shown anew. Not called for the session's own changes.
    std::function<void(std::optional<NodeId> only)> changed;

    // Reads the contacts (again when they changed on disk) and shows the whole tree.
    Result<void> Load();
    // The tree shown is the whole contacts tree and it could be read.
    bool treeIsFull() const;

    // ---- selection and what it enables -------------------------------------
    std::optional<NodeId> selected() const { return selected_; }
    void Select(std::optional<NodeId> node);
    bool searchMode() const { return searchMode_; }
    // Adding, deleting, renaming, colouring, moving and backing up: outside
    // search mode and while the whole tree is shown.
    bool editingAllowed() const { return !searchMode_ && treeIsFull(); }
    bool buttonEnabled(ContactsButton button) const;
    std::vector<ContactsCommand> MenuCommands() const;
    bool isCard(NodeId node) const;
    bool isFolder(NodeId node) const;
    bool isOpen(NodeId node) const;
    AddressMark addressMark(NodeId node) const;
    // The card entry of a card id in the tree shown.
    std::optional<NodeId> CardNode(std::string_view cardId) const;

    // ---- expanded folders (the open-folder icon) -----------------------------
    bool expanded(NodeId node) const { return expanded_.count(node) != 0; }
    // Every expanded node, in no order: fewer than the entries, so a view
    // opens its folders from here rather than asking of every entry.
    const std::unordered_set<NodeId>& expandedNodes() const { return expanded_; }
    void SetExpanded(NodeId node, bool expanded);
    // The selected entry with everything below it, or the whole tree.
    void ExpandAll(bool expand);

    // ---- commands --------------------------------------------------------------
    // Every change is saved at once; one that cannot be saved is not made
    // and its box says why.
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
    Result<void> Rename(NodeId node, std::string_view caption);
    Result<void> SetColor(NodeId node, int32_t color);
    TContactsBox DeleteQuestion(NodeId node) const;
    // Deletes the entry with everything below it and their card files, then
    // selects the next sibling, else the previous, else the parent.
    Result<void> Delete(NodeId node);
    // The direct children of the selected entry, or of the top level:
    // folders first, each group by caption ignoring case.
    Result<void> Sort();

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
    // The find field changed: its first character empties the tree shown,
    // emptying it shows the whole tree again.
    void SetFindText(std::string_view text);
    // Search mode with the cards whose names or addresses hold the text,
    // each open on its addresses.
    void Find();
    // Leaves search mode and empties the find field (the whole tree shown).
    void All();

    // ---- card editors -----------------------------------------------------------
    // The editor of a card opened, changed its unsaved state or closed.
    void EditorState(std::string_view cardId, const void* editor, bool open, bool modified);
    // A new card closed without a name: its entry and card file go.
    Result<void> DeleteUnnamedCard(std::string_view cardId);
    const void* editorOf(NodeId node) const;
    bool HasUnsavedEditors() const;
    // The entries of the tree shown whose card is open in an editor.
    std::vector<NodeId> OpenCards() const;

    // ---- backup, restore, close --------------------------------------------------
    static TContactsBox UnsavedEditorsBox();
    // A change that could not be saved: the store's text.
    static TContactsBox SaveFailedBox(const std::string& error);
    // Archives the contacts folder into `file`.
    Result<TBackupSummary> Backup(const std::filesystem::path& file, const BackupCallbacks& callbacks = {});
    // The swap after StageContactsRestore (on the session's thread): the
    // staged folder is swapped in and the tree read again; editors whose card
    // is gone are released. On failure the old contacts stay.
    Result<TRestoreSummary> FinishRestore(TStagedContacts& staged);
    // What closing the window does when no editor holds unsaved changes:
    // leaves search mode. A box when it must stay open. Nothing is waiting
    // to be saved then: every change was saved, or refused, when it was made.
    std::optional<TContactsBox> Close();

    // ---- vCard -------------------------------------------------------------------
    // The cards of an entry (a card, or every card below a folder), or of the
    // whole tree; cards whose file cannot be read are left out.
    std::vector<TCar> CardsOf(std::optional<NodeId> node) const;
    // Adds the cards of a vCard text into `folder` (or the top level): each
    // gets a card file and an entry; a card whose caption already stands
    // among the cards there is skipped. All of them or none: an import cut
    // short leaves no card file behind. The number added; what of the text
    // was skipped or read in part, line by line, in `warnings`.
    Result<size_t> Import(std::string_view vcardText, std::optional<NodeId> folder,
                          std::vector<std::string>* warnings = nullptr);

private:
    void ContactsChanged(const TContactsChange& change) override;
    bool NameTaken(NodeId parent, std::string_view caption, uint8_t kind, std::optional<NodeId> except = {}) const;
    void ShowStore();
    void ShowResults();
    void Forget();
    // Drops what names entries that are gone and releases their editors.
    void Prune();

    ContactsStore& store_;
    CaptionCompare compare_;
    std::function<TIsoTime()> now_;
    ContactsSubscription subscription_;
    // Search results and the emptied tree of a search being typed.
    ContactsTree results_;
    bool showingStore_ = true;
    bool searchMode_ = false;
    bool applying_ = false; // a change of this session is being made
    std::optional<NodeId> selected_;
    std::string findText_;
    std::unordered_set<NodeId> expanded_;
    std::unordered_map<NodeId, AddressMark> addressMarks_;
    struct EditorMark {
        const void* Editor = nullptr;
        bool Modified = false;
    };
    std::unordered_map<std::string, EditorMark> editors_; // by card id
};

} // namespace velmar
