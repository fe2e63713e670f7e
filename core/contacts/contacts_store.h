#pragma once
// The one owner of contacts.xml for a data root: it holds the contacts tree,
// read once, and every change of it (adding or updating a card, the contacts
// manager's edits, a vCard import, a restore) goes through it and is written
// at once. Views (the contacts manager, the contacts selector, card editors)
// read the tree from here and are told of every change, so nobody writes the
// file from a copy that another writer may have changed.
#include "core/backup/staged_restore.h"
#include "core/common/iso_time.h"
#include "core/common/result.h"
#include "core/contacts/card.h"
#include "core/contacts/contacts.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar {

// What changed in the tree. Node ids stay valid until the entry is removed
// or the tree is read again (Reloaded: every id is new).
struct TContactsChange {
    enum class Kind : uint8_t {
        Added,    // Node is a new entry
        Changed,  // Node's caption, colour or index entry
        Removed,  // Node is gone with everything below it
        Moved,    // Node has a new parent or place; Sort reports its parent
        Reloaded, // the whole tree was read again
    };
    Kind What = Kind::Reloaded;
    ContactsTree::NodeId Node = ContactsTree::kRoot;
    bool operator==(const TContactsChange&) const = default;
};

// A view of the contacts.
class ContactsListener {
public:
    virtual ~ContactsListener() = default;
    // Told after the tree changed, also when the change could not be saved
    // (it stays on screen then).
    virtual void ContactsChanged(const TContactsChange& change) = 0;
};

// The listeners of one store. Listeners come and go while they are being
// told: a removed one is never called again, one added is told from the
// next change on.
class ContactsListeners {
public:
    uint64_t Add(ContactsListener* listener);
    void Remove(uint64_t id);
    void Tell(const TContactsChange& change);
    size_t size() const;

private:
    struct Slot {
        uint64_t Id;
        ContactsListener* Listener; // null once removed while telling
    };
    std::vector<Slot> slots_;
    uint64_t nextId_ = 1;
    int telling_ = 0;
};

// Keeps a listener subscribed while it lives; safe to outlive the store.
class ContactsSubscription {
public:
    ContactsSubscription() = default;
    ContactsSubscription(std::weak_ptr<ContactsListeners> listeners, uint64_t id)
        : listeners_(std::move(listeners)), id_(id) {}
    ContactsSubscription(ContactsSubscription&& other) noexcept
        : listeners_(std::move(other.listeners_)), id_(std::exchange(other.id_, 0)) {}
    ContactsSubscription& operator=(ContactsSubscription&& other) noexcept;
    ContactsSubscription(const ContactsSubscription&) = delete;
    ContactsSubscription& operator=(const ContactsSubscription&) = delete;
    ~ContactsSubscription() { Reset(); }
    void Reset();
    bool Active() const { return id_ != 0 && !listeners_.expired(); }

private:
    std::weak_ptr<ContactsListeners> listeners_;
    uint64_t id_ = 0;
};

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

// How contacts.xml looked when the store last read or wrote it.
struct TContactsFileStamp {
    bool Exists = false;
    uint64_t Size = 0;
    int64_t ModifiedNs = 0;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator==(const TContactsFileStamp&) const = default;
};

class ContactsStore {
public:
    using NodeId = ContactsTree::NodeId;

    explicit ContactsStore(std::filesystem::path contactsDir);
    ~ContactsStore();
    ContactsStore(const ContactsStore&) = delete;
    ContactsStore& operator=(const ContactsStore&) = delete;

    const std::filesystem::path& contactsDir() const { return contactsDir_; }

    [[nodiscard]] ContactsSubscription Subscribe(ContactsListener& listener);

    // ---- reading ------------------------------------------------------------
    // Reads contacts.xml at first use, and again when another program changed
    // it since. A file that cannot be read leaves an empty tree over which
    // nothing is ever written.
    Result<void> Load();
    // The tree as last read or changed, read at first use. Never read anew
    // from here, so node ids stay valid while a caller walks it.
    const ContactsTree& tree();
    bool readable();

    // Lookups in the tree; cards in tree order, which is the file's order.
    std::optional<NodeId> FindCard(std::string_view id);
    // The entry of a card; valid until the tree next changes.
    const TContInfo* CardEntry(std::string_view id);
    // The first card with `address` as one whole item of its address list,
    // ignoring letter case; none for a blank address.
    std::optional<TContInfo> CardByAddress(std::string_view address);
    // The cards whose address list or names hold `text`, ignoring letter
    // case; none for an empty text.
    std::vector<NodeId> CardsWithText(std::string_view text);

    // ---- changes ------------------------------------------------------------------
    // Every change is written at once and is all or nothing: on a failure the
    // tree, contacts.xml and the card files stay as they were and the text
    // says why. Listeners are told after a change was written.
    //
    // A new card: its card file and its entry (caption from the card) at the
    // end of `parent`.
    Result<NodeId> AddCard(const TCar& card, const TIsoTime& now, NodeId parent = ContactsTree::kRoot);
    // A card with every field empty under `caption`, for the card editor to fill.
    Result<NodeId> AddBlankCard(NodeId parent, std::string caption, const TIsoTime& now);
    // Several new cards at the end of `parent`, all of them or none.
    Result<std::vector<NodeId>> AddCards(const std::vector<TCar>& cards, const TIsoTime& now,
                                         NodeId parent = ContactsTree::kRoot);
    // Writes the card file of the card `id` and takes its names, addresses
    // and PDS into its entry; `caption` (when given) names the entry. Its
    // colour and place stay.
    Result<void> UpdateCard(std::string_view id, const TCar& card, std::optional<std::string> caption,
                            const TIsoTime& now);

    // The contacts manager's edits of entries it shows.
    Result<NodeId> AddFolder(NodeId parent, std::string caption);
    Result<void> SetCaption(NodeId node, std::string caption);
    Result<void> SetColor(NodeId node, int32_t color);
    // To position `row` of `parent` (the end when past it).
    Result<void> Move(NodeId node, NodeId parent, size_t row);
    // The children of `parent` in the given order (the same entries).
    Result<void> Reorder(NodeId parent, const std::vector<NodeId>& order);
    // The entry with everything below it, their card files after the index.
    Result<void> Remove(NodeId node);

    // Puts a staged archive in place of the contacts folder (the old folder
    // moved aside, the new one moved in) and reads it. An archive whose
    // contacts.xml cannot be read never takes the place of the contacts. On
    // failure the contacts stay as they were.
    Result<TRestoreSummary> FinishRestore(TStagedContacts& staged);

private:
    enum class State : uint8_t { NotRead, Read, Unreadable };
    // Reads the file into a cleared tree (ids are never reused); `tell`
    // tells the listeners the tree is new.
    Result<void> ReadFile(bool tell);
    bool FileChanged();
    // Before a change: the tree is read, readable and as the file is now
    // (read again when another program changed it).
    Result<void> ReadyToWrite();
    // An entry the caller picked from the tree; false when the tree was
    // read again since and the id is gone with it.
    bool Known(NodeId node) const;
    // contacts.xml from the tree, leaving out `without` and what is below it.
    Result<void> WriteIndex(NodeId without = ContactsTree::kRoot);
    Result<std::pair<std::string, std::filesystem::path>> WriteNewCardFile(const TCar& card);
    void Tell(const TContactsChange& change) { listeners_->Tell(change); }

    std::filesystem::path contactsDir_;
    ContactsTree tree_;
    State state_ = State::NotRead;
    // What the file held when last read or written, to notice another writer.
    TContactsFileStamp stamp_;
    uint32_t crc_ = 0;
    std::shared_ptr<ContactsListeners> listeners_ = std::make_shared<ContactsListeners>();
};

} // namespace velmar
