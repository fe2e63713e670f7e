#pragma once
#include "core/common/iso_time.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmar {

struct TCar;

inline constexpr uint8_t kContactFolder = 0;
inline constexpr uint8_t kContactCard = 1;
// The colour of entries written for a card by the card editor or by adding a sender.
inline constexpr int32_t kContactCardColor = 8421504;

// The contacts index entry of one folder or card.
struct TContInfo {
    std::string Id;        // card id; empty for folders
    std::string MainEmail;
    std::string FullName;
    std::string Pds;       // full PDS, PDS identity or empty
    std::string EmailList; // comma text
    std::string NameList;  // first, middle and last name joined by ","
    TIsoTime Date;         // when the entry was last written; not valid for folders
    int32_t Color = 0;     // 0x00BBGGRR
    uint8_t Kind = kContactFolder;
};

// The contacts tree: folders and cards in the user's order. Node ids stay
// valid until the node is removed and are never reused within one tree.
//
// A tree read from a file may keep entries as their bytes until they are
// first looked at (Find, or an operation that needs the node itself): a
// window over thousands of cards decodes only the rows it shows. Because
// of that even the const members may write, so a tree is for one thread
// at a time, readers included.
class ContactsTree {
public:
    using NodeId = uint64_t;
    static constexpr NodeId kRoot = 0; // the invisible root; holds the top level

    ContactsTree() = default;
    ContactsTree(ContactsTree&& other) noexcept;
    ContactsTree& operator=(ContactsTree&& other) noexcept;
    ContactsTree(const ContactsTree&) = delete;
    ContactsTree& operator=(const ContactsTree&) = delete;
    ~ContactsTree();

    struct Node {
        NodeId Parent = kRoot;
        std::string Caption;
        TContInfo Info;
        std::vector<NodeId> Children;
    };

    // The bytes entries were kept as, decoding one into a fresh node.
    class EntrySource {
    public:
        virtual ~EntrySource() = default;
        // Fills `node` from the entry at [offset, offset + length); only
        // spans checked when the entry was added are ever given.
        virtual void Decode(uint32_t offset, uint32_t length, Node& node) const = 0;
    };

    // Appends a new last child of `parent`; kRoot when `parent` is unknown.
    NodeId Add(NodeId parent, std::string caption, TContInfo info);
    // Appends a new last child of `parent` (kRoot when unknown) with an empty
    // caption and entry, to be filled in place through Find.
    NodeId AddEmpty(NodeId parent);
    // Appends a card kept as the bytes [offset, offset + length) of the
    // source set by SetEntrySource, decoded when first looked at.
    NodeId AddKept(NodeId parent, uint32_t offset, uint32_t length);
    // The source of the kept entries added since the last one was set.
    void SetEntrySource(std::shared_ptr<const EntrySource> source);
    // Decodes every kept entry, so another source can be set.
    void DecodeAll();
    bool HasKeptEntries() const { return keptCount_ != 0; }
    // Inserts before position `row` of `parent` (at the end when past it).
    NodeId Insert(NodeId parent, size_t row, std::string caption, TContInfo info);
    // Removes a node with everything below it; false for kRoot or an unknown id.
    bool Remove(NodeId id);
    // Moves a node (with its subtree) to position `row` of `parent`; false when
    // that would put it below itself or an id is unknown.
    bool Move(NodeId id, NodeId parent, size_t row);
    void Clear();

    bool Contains(NodeId id) const;
    // Null for kRoot and unknown ids.
    const Node* Find(NodeId id) const;
    Node* Find(NodeId id);
    const std::vector<NodeId>& Children(NodeId id) const;
    NodeId ParentOf(NodeId id) const;
    // Position among its parent's children; nullopt for kRoot and unknown ids.
    std::optional<size_t> RowOf(NodeId id) const;
    size_t Size() const { return count_; }
    bool Empty() const { return count_ == 0; }
    // Every node, parents before children, siblings in order.
    std::vector<NodeId> DepthFirst() const;

private:
    // Nodes live in fixed chunks indexed by id, so a tree of thousands is
    // built without an allocation or a hash per node and a Node* stays
    // valid while others are added. A chunk is raw storage: a node is made
    // in its slot when it is added or, if kept, first looked at, so a load
    // writes a node's memory once on the way to being filled.
    enum class SlotState : uint8_t { Raw, Kept, Live };
    struct KeptEntry {
        NodeId parent = kRoot;
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    static constexpr size_t kChunkSlots = 256;
    struct FreeChunk {
        void operator()(Node* chunk) const;
    };
    using Chunk = std::unique_ptr<Node, FreeChunk>;
    // The slot of an id handed out, live or not; null otherwise.
    Node* SlotOf(NodeId id) const;
    SlotState StateOf(NodeId id) const;
    // The node of a live or kept id, decoding a kept one; null otherwise.
    Node* Live(NodeId id) const;
    Node* DecodeKept(size_t index) const;
    // A fresh id at the end of the slots, its chunk there.
    NodeId NextSlot(SlotState state);
    NodeId NewNode(NodeId parent, size_t row);
    std::vector<NodeId>* ChildList(NodeId id);
    void ForgetKept() const;
    // Takes every node of `other` (this tree holds none), leaving it empty.
    void TakeFrom(ContactsTree& other) noexcept;
    // Ends every node made so far and lets the chunks go.
    void DestroySlots() noexcept;
    NodeId nextId_ = 1;
    NodeId base_ = 1; // the id of the first slot; past every id used before a Clear
    size_t count_ = 0;
    std::vector<NodeId> top_;
    std::vector<Chunk> chunks_; // slots [base_, nextId_) are handed out
    // Indexed by id - base_. Decoding on a const path writes these.
    mutable std::vector<SlotState> states_;
    mutable std::vector<KeptEntry> kept_;
    mutable size_t keptCount_ = 0;
    mutable std::shared_ptr<const EntrySource> source_;
};

// contacts.xml is bounded; a larger file is not a contacts index.
inline constexpr uint64_t kMaxContactsFileBytes = 64u << 20;

std::filesystem::path ContactsFilePath(const std::filesystem::path& contactsDir);

// The contacts document as text, and a tree appended from one; false when the
// text is not a well-formed document (the tree is then left unchanged).
// `without` (with everything below it) is left out of the text.
std::string ContactsXmlText(const ContactsTree& tree, ContactsTree::NodeId without = ContactsTree::kRoot);
bool ContactsTreeFromXml(std::string_view xml, ContactsTree& tree);
// As ContactsTreeFromXml over the whole bytes of contacts.xml, which the tree
// may take to decode its cards from later.
struct FileBytes;
bool ContactsTreeFromFileBytes(FileBytes& bytes, ContactsTree& tree);

// Appends the folders and cards of contacts.xml to the tree's top level; true
// also when there is no file; false when it cannot be read or parsed.
bool LoadContactsTree(const std::filesystem::path& contactsDir, ContactsTree& tree);
// The two below write the file directly: the program itself writes only
// through ContactsStore, which holds the one tree every view shows.
//
// Replaces contacts.xml with the tree, or removes it when the tree is empty.
bool SaveContactsTree(const std::filesystem::path& contactsDir, const ContactsTree& tree);
// Adds or updates the card element of `entry` (by exact Id) in contacts.xml;
// an existing element keeps its place. False, leaving the file alone, when an
// existing file cannot be read or parsed.
bool StoreCardEntry(const std::filesystem::path& contactsDir, const TContInfo& entry);

// Searches of contacts.xml in document order; nothing is found without the file.
std::optional<TContInfo> FindCardById(const std::filesystem::path& contactsDir, std::string_view id);
// The first card with `address` as one whole item of its EmailList, ignoring
// letter case. An empty address finds nothing.
std::optional<TContInfo> FindCardByAddress(const std::filesystem::path& contactsDir, std::string_view address);
// The ids of every card whose EmailList or NameList contains `text`, ignoring
// letter case; each card once. An empty text finds nothing.
std::vector<std::string> FindCardsByText(const std::filesystem::path& contactsDir, std::string_view text);
// The entries of those cards, from one reading of the file.
std::vector<TContInfo> FindCardEntriesByText(const std::filesystem::path& contactsDir, std::string_view text);

// The caption a card entry gets from its card: the full name, else the main
// address, else "noname".
std::string NewCardCaption(const TCar& card);

// The index entry written for a card with a given id: its names and
// addresses, colour grey, kind card, written at `date`.
TContInfo NewCardIndexEntry(const TCar& card, std::string id, const TIsoTime& date);

// Whole-item match of an address against a comma-text address list.
bool EmailListHasAddress(std::string_view emailList, std::string_view address);

} // namespace velmar
