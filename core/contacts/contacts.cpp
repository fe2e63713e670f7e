/*
 * Keeps the tree of contact folders and cards in memory and reads, searches and rewrites it as
 * contacts.xml. Nodes lie in fixed chunks, where an id minus base_ gives the slot; a slot is raw,
 * holds a live node, or is kept, meaning it is decoded from the source bytes on first use. Loading
 * tries the direct scan first and falls back to pugixml, whose elements AppendTree turns into
 * nodes. Single-card searches and updates work on the parsed document without building a tree.
 * Saving replaces the file atomically or, for an empty tree, removes it.
 */
#include "core/contacts/contacts.h"

#include "core/common/atomic_file.h"
#include "core/common/file_util.h"
#include "core/common/text_util.h"
#include "core/common/comma_text.h"
#include "core/contacts/card.h"
#include "core/contacts/contacts_scan.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace velmar {

// ---------------------------------------------------------------- the tree

void ContactsTree::FreeChunk::operator()(Node* chunk) const
{
    ::operator delete(static_cast<void*>(chunk), std::align_val_t{alignof(Node)});
}

ContactsTree::ContactsTree(ContactsTree&& other) noexcept { TakeFrom(other); }

ContactsTree& ContactsTree::operator=(ContactsTree&& other) noexcept
{
    if (this != &other) {
        // Nodes are built by placement in raw chunks, so they have to be destroyed by hand before
        // the chunks are replaced.
        DestroySlots();
        TakeFrom(other);
    }
    return *this;
}

// Chunks change hands without being copied, so node addresses stay the same. Whatever the target
// held must be gone already: the assignment calls DestroySlots first.
void ContactsTree::TakeFrom(ContactsTree& other) noexcept
{
    nextId_ = other.nextId_;
    base_ = other.base_;
    count_ = other.count_;
    top_ = std::move(other.top_);
    chunks_ = std::move(other.chunks_);
    states_ = std::move(other.states_);
    kept_ = std::move(other.kept_);
    keptCount_ = other.keptCount_;
    source_ = std::move(other.source_);
    // The other tree is left empty, its ids still never reused.
    other.top_.clear();
    other.chunks_.clear();
    other.states_.clear();
    other.ForgetKept();
    // Moving the base up to the next id puts every id handed out so far outside the range, so
    // StateOf reports it as Raw.
    other.base_ = other.nextId_;
    other.count_ = 0;
}

ContactsTree::~ContactsTree() { DestroySlots(); }

// Runs destructors for Live slots only, because Raw and Kept slots hold no constructed Node. It
// leaves base_, count_ and top_ alone; the callers set those.
void ContactsTree::DestroySlots() noexcept
{
    for (size_t index = 0; index < states_.size(); ++index) {
        if (states_[index] == SlotState::Live)
            chunks_[index / kChunkSlots].get()[index % kChunkSlots].~Node();
    }
    states_.clear();
    chunks_.clear();
}

// Const because DecodeKept calls it during a lookup. Slot states are not touched, so it may run
// only when no slot is Kept any more or the slots are dropped as well.
void ContactsTree::ForgetKept() const
{
    kept_ = {};
    keptCount_ = 0;
    source_.reset();
}

ContactsTree::NodeId ContactsTree::Add(NodeId parent, std::string caption, TContInfo info)
{
    // SIZE_MAX is past the end of any list, which NewNode takes as "append".
    return Insert(parent, SIZE_MAX, std::move(caption), std::move(info));
}

// The caller fills the node through Find, as AppendTree does, which spares building an entry and
// moving it in.
ContactsTree::NodeId ContactsTree::AddEmpty(NodeId parent)
{
    return NewNode(parent, SIZE_MAX);
}

// Gives the slot's address whatever its state, so a caller must know the slot is Live before using
// it as a Node. If a chunk held 4 slots, index 5 would be slot 1 of chunk 1.
ContactsTree::Node* ContactsTree::SlotOf(NodeId id) const
{
    if (id < base_ || id >= nextId_)
        return nullptr;
    const size_t index = static_cast<size_t>(id - base_);
    return &chunks_[index / kChunkSlots].get()[index % kChunkSlots];
}

// Ids never handed out and ids from before a Clear fall outside the range and read as Raw, just
// like removed ones.
ContactsTree::SlotState ContactsTree::StateOf(NodeId id) const
{
    if (id < base_ || id >= nextId_)
        return SlotState::Raw;
    return states_[static_cast<size_t>(id - base_)];
}

// A kept entry counts as present and is not decoded by the question.
bool ContactsTree::Contains(NodeId id) const { return StateOf(id) != SlotState::Raw; }

// The one way from an id to a usable node: a kept entry is decoded here on first use. A const
// lookup can therefore write to the tree, so threads sharing one need a lock, or DecodeAll
// beforehand.
ContactsTree::Node* ContactsTree::Live(NodeId id) const
{
    switch (StateOf(id)) {
    case SlotState::Live: return SlotOf(id);
    case SlotState::Kept: return DecodeKept(static_cast<size_t>(id - base_));
    case SlotState::Raw: break;
    }
    return nullptr;
}

ContactsTree::Node* ContactsTree::DecodeKept(size_t index) const
{
    // Copied, because ForgetKept below may clear kept_ before the offset and length are used.
    const KeptEntry entry = kept_[index];
    Node* node = ::new (static_cast<void*>(chunks_[index / kChunkSlots].get() + index % kChunkSlots)) Node;
    states_[index] = SlotState::Live;
    node->Parent = entry.parent;
    // This reference keeps the source bytes alive through Decode even when ForgetKept has just
    // released the tree's own.
    const std::shared_ptr<const EntrySource> source = source_;
    if (--keptCount_ == 0)
        ForgetKept(); // the bytes go with the last entry kept in them
    // Without a source the node stays empty apart from its parent, so SetEntrySource has to come
    // before the first lookup of a kept entry.
    if (source)
        source->Decode(entry.offset, entry.length, *node);
    return node;
}

void ContactsTree::DecodeAll()
{
    // Stops as soon as the last kept entry is decoded, without walking the remaining slots.
    for (size_t index = 0; index < states_.size() && keptCount_ != 0; ++index) {
        if (states_[index] == SlotState::Kept)
            DecodeKept(index);
    }
}

// Call it after the AddKept calls: with nothing kept the source is ignored, so its bytes are not
// held for no use.
void ContactsTree::SetEntrySource(std::shared_ptr<const EntrySource> source)
{
    if (keptCount_ != 0)
        source_ = std::move(source);
}

ContactsTree::NodeId ContactsTree::Insert(NodeId parent, size_t row, std::string caption, TContInfo info)
{
    const NodeId id = NewNode(parent, row);
    // SlotOf is enough here, since NewNode has just made the slot Live.
    Node& node = *SlotOf(id);
    node.Caption = std::move(caption);
    node.Info = std::move(info);
    return id;
}

namespace {

// Grows a list ahead of an insert, by doubling as push_back would, so that
// the insert cannot throw once an id has been handed out.
template <typename T> void RoomForOneMore(std::vector<T>& list)
{
    // The doubling keeps a long run of inserts cheap; reserving one more place each time could
    // copy the whole list at every step.
    if (list.size() == list.capacity())
        list.reserve(std::max<size_t>(8, list.capacity() * 2));
}

} // namespace

// Hands out the next id and its slot, adding a chunk when the last one is full. Existing chunks
// never move, which keeps pointers to nodes valid while others are added.
ContactsTree::NodeId ContactsTree::NextSlot(SlotState state)
{
    const size_t index = static_cast<size_t>(nextId_ - base_);
    if (index / kChunkSlots >= chunks_.size()) {
        // Room in the vector is made before the memory is allocated, so emplace_back cannot throw
        // and leak the new chunk.
        chunks_.reserve(chunks_.size() + 1);
        chunks_.emplace_back(static_cast<Node*>(
            ::operator new(sizeof(Node) * kChunkSlots, std::align_val_t{alignof(Node)})));
    }
    states_.push_back(state);
    ++count_;
    return nextId_++;
}

ContactsTree::NodeId ContactsTree::NewNode(NodeId parent, size_t row)
{
    // An unknown parent puts the node at the top level instead of refusing it.
    if (parent != kRoot && !Contains(parent))
        parent = kRoot;
    std::vector<NodeId>& list = *ChildList(parent);
    // Done before NextSlot, so a failed allocation leaves no id that is missing from its parent's
    // list.
    RoomForOneMore(list);
    const NodeId id = NextSlot(SlotState::Live);
    ::new (static_cast<void*>(SlotOf(id))) Node{parent, {}, {}, {}};
    if (row >= list.size())
        list.push_back(id);
    else
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(row), id);
    return id;
}

// Records where a card's bytes lie instead of building its node. DecodeKept uses the offset and
// length later, against the source given to SetEntrySource.
ContactsTree::NodeId ContactsTree::AddKept(NodeId parent, uint32_t offset, uint32_t length)
{
    // Once per card of a load: one lookup of the parent, no resize.
    Node* folder = parent == kRoot ? nullptr : Live(parent);
    if (!folder)
        parent = kRoot;
    std::vector<NodeId>& list = folder ? folder->Children : top_;
    const size_t index = static_cast<size_t>(nextId_ - base_);
    RoomForOneMore(list);
    // kept_ is indexed by slot, so slots without a kept entry need fillers: with folders in slots
    // 0 and 1, the first card in slot 2 makes it grow to 2 before the push.
    if (kept_.size() != index)
        kept_.resize(index);
    kept_.push_back(KeptEntry{parent, offset, length});
    const NodeId id = NextSlot(SlotState::Kept);
    ++keptCount_;
    list.push_back(id);
    return id;
}

// Removes a node with everything below it; false for the root or an unknown id. The ids become Raw
// and are not given out again.
bool ContactsTree::Remove(NodeId id)
{
    if (id == kRoot || !Contains(id))
        return false;
    std::vector<NodeId>& siblings = *ChildList(ParentOf(id));
    // Only the topmost node needs unlinking, because the lists naming its descendants are
    // destroyed with their owners.
    siblings.erase(std::find(siblings.begin(), siblings.end(), id));
    // Iterative, so a deep tree cannot exhaust the stack.
    std::vector<NodeId> pending{id};
    while (!pending.empty()) {
        const NodeId next = pending.back();
        pending.pop_back();
        const size_t index = static_cast<size_t>(next - base_);
        if (states_[index] == SlotState::Kept) {
            // A kept entry is dropped without being decoded; the last one releases the source
            // bytes too.
            if (--keptCount_ == 0)
                ForgetKept();
        } else {
            Node& node = *SlotOf(next);
            // The children are copied out first, since the destructor below takes the list with
            // it.
            pending.insert(pending.end(), node.Children.begin(), node.Children.end());
            node.~Node();
        }
        states_[index] = SlotState::Raw;
        --count_;
    }
    return true;
}

bool ContactsTree::Move(NodeId id, NodeId parent, size_t row)
{
    // Find also decodes a kept entry, which is needed because the new parent is stored in the
    // Node.
    Node* node = Find(id);
    if (!node || (parent != kRoot && !Contains(parent)))
        return false;
    // Climbs from the target to the root: meeting `id` on the way means the node would land inside
    // itself, which would cut the subtree off from the root.
    for (NodeId up = parent; up != kRoot; up = ParentOf(up)) {
        if (up == id)
            return false;
    }
    std::vector<NodeId>& from = *ChildList(node->Parent);
    from.erase(std::find(from.begin(), from.end(), id));
    std::vector<NodeId>& to = *ChildList(parent);
    // The row counts after the removal. In [a, b, c], moving a to row 2 leaves [b, c] first and
    // ends as [b, c, a]; a larger row is cut to the end.
    to.insert(to.begin() + static_cast<std::ptrdiff_t>(std::min(row, to.size())), id);
    node->Parent = parent;
    return true;
}

void ContactsTree::Clear()
{
    top_.clear();
    DestroySlots();
    ForgetKept();
    // Old ids fall below the new base, so one held by a caller finds nothing instead of a newer
    // node.
    base_ = nextId_;
    count_ = 0;
}

// Null for an unknown id. The pointer stays valid while nodes are added or moved, until this node
// is removed or the tree is cleared or assigned to.
const ContactsTree::Node* ContactsTree::Find(NodeId id) const { return Live(id); }

ContactsTree::Node* ContactsTree::Find(NodeId id) { return Live(id); }

// The returned list belongs to the tree, so copy it before adding, moving or removing nodes while
// looping. Unknown ids give the shared empty list.
const std::vector<ContactsTree::NodeId>& ContactsTree::Children(NodeId id) const
{
    static const std::vector<NodeId> none;
    if (id == kRoot)
        return top_;
    // A kept entry is a card, which holds nothing.
    return StateOf(id) == SlotState::Live ? SlotOf(id)->Children : none;
}

// Answers for a kept entry without decoding it. kRoot comes back for an unknown id as well as for
// a top-level node, so check Contains when the difference matters.
ContactsTree::NodeId ContactsTree::ParentOf(NodeId id) const
{
    switch (StateOf(id)) {
    case SlotState::Live: return SlotOf(id)->Parent;
    case SlotState::Kept: return kept_[static_cast<size_t>(id - base_)].parent;
    case SlotState::Raw: break;
    }
    return kRoot;
}

std::optional<size_t> ContactsTree::RowOf(NodeId id) const
{
    if (id == kRoot || !Contains(id))
        return std::nullopt;
    // The position is found by a search along the siblings, so the cost grows with the size of the
    // folder.
    const std::vector<NodeId>& siblings = Children(ParentOf(id));
    return static_cast<size_t>(std::find(siblings.begin(), siblings.end(), id) - siblings.begin());
}

// Lists parents before their children and siblings in row order, without decoding kept entries.
std::vector<ContactsTree::NodeId> ContactsTree::DepthFirst() const
{
    std::vector<NodeId> order;
    order.reserve(count_);
    // Lists go on the stack reversed so that the first child is popped first: with top level [A,
    // B] and a1, a2 in A, the order is A, a1, a2, B.
    std::vector<NodeId> pending(top_.rbegin(), top_.rend());
    while (!pending.empty()) {
        const NodeId id = pending.back();
        pending.pop_back();
        order.push_back(id);
        const std::vector<NodeId>& children = Children(id);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return order;
}

// The id must be kRoot or present, since the result of Live is used unchecked; NewNode, Remove and
// Move test this beforehand.
std::vector<ContactsTree::NodeId>* ContactsTree::ChildList(NodeId id)
{
    if (id == kRoot)
        return &top_;
    return &Live(id)->Children;
}

// ---------------------------------------------------------------- the file

namespace {

constexpr const char* kFileName = "contacts.xml";

bool IsNamed(const pugi::xml_node& node, const char* name)
{
    return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

// Visits the "Folder" and "Card" elements below the root in document order,
// parents before children. `visit(element, parentToken)` returns the token
// for the element's children, or nullopt to stop. Only folders are entered;
// other elements are skipped with everything inside them.
template <typename Visit>
void WalkContactElements(const pugi::xml_node& root, Visit visit)
{
    // One open level of the walk: the next sibling to look at, and the token its parent's visit
    // returned.
    struct Frame {
        pugi::xml_node next;
        uint64_t token;
    };
    std::vector<Frame> stack{{root.first_child(), ContactsTree::kRoot}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (!top.next) {
            stack.pop_back();
            continue;
        }
        const pugi::xml_node node = top.next;
        const uint64_t parent = top.token;
        // Advanced before the visit and the push, because push_back may move the stack and leave
        // `top` dangling.
        top.next = node.next_sibling();
        const bool folder = IsNamed(node, "Folder");
        if (!folder && !IsNamed(node, "Card"))
            continue;
        const std::optional<uint64_t> token = visit(node, parent);
        if (!token)
            return;
        if (folder && node.first_child())
            stack.push_back({node.first_child(), *token});
    }
}

// Whether the attribute name `name` is `word`; reads no further than either ends.
template <size_t N>
bool NameIs(const char* name, const char (&word)[N])
{
    // N counts the closing NUL, so the last round compares the ends: "Names" fails against "Name"
    // there, and a shorter name fails at its own NUL.
    for (size_t i = 0; i < N; ++i) {
        if (name[i] != word[i])
            return false;
    }
    return true;
}

// The index entry of a "Folder" or "Card" element, filled into `info` (a
// fresh entry) from one pass over its attributes, and its caption (null
// without a Name attribute); where a name repeats, the first one counts.
const char* EntryFrom(const pugi::xml_node& element, const contacts_read::Dates& dates, TContInfo& info)
{
    // One bit per attribute, set in `seen` when it is first met; the bits must stay distinct
    // powers of two.
    enum : unsigned {
        kName = 1, kColor = 2, kId = 4, kMain = 8, kFull = 16, kPds = 32, kEmails = 64, kNames = 128, kDate = 256
    };
    const char* caption = nullptr;
    const bool card = IsNamed(element, "Card");
    unsigned seen = 0;
    const auto first = [&seen](unsigned field) {
        const bool fresh = (seen & field) == 0;
        seen |= field;
        return fresh;
    };
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        const char* name = a.name();
        // The first letter picks the one name to compare against.
        switch (name[0]) {
        case 'N':
            if (NameIs(name, "Name") && first(kName))
                caption = a.value();
            break;
        case 'C':
            if (NameIs(name, "Color") && first(kColor))
                info.Color = contacts_read::ColorFromText(a.value());
            break;
        case 'I':
            // The `card` tests here and below mean that a folder takes only Name and Color,
            // whatever else it carries.
            if (card && NameIs(name, "Id") && first(kId))
                info.Id = a.value();
            break;
        case 'M':
            if (card && NameIs(name, "MainEmail") && first(kMain))
                info.MainEmail = a.value();
            break;
        case 'F':
            if (card && NameIs(name, "FullName") && first(kFull))
                info.FullName = a.value();
            break;
        case 'P':
            if (card && NameIs(name, "Pds") && first(kPds))
                info.Pds = a.value();
            break;
        case '_':
            if (!card)
                break;
            // Both list names start with "_", so this letter alone does not settle which one is
            // meant.
            if (NameIs(name, "_EmailList")) {
                if (first(kEmails))
                    info.EmailList = a.value();
            } else if (NameIs(name, "_NameList") && first(kNames)) {
                info.NameList = a.value();
            }
            break;
        case 'D':
            // One bad date must not cost the whole contacts tree: it reads as no date.
            if (card && NameIs(name, "Date") && first(kDate)) {
                if (const std::optional<TIsoTime> date = dates.Read(a.value()))
                    info.Date = *date;
            }
            break;
        default:
            break;
        }
    }
    if (!card)
        return caption;
    info.Kind = kContactCard;
    // Reached only when no Date attribute exists. An unreadable date has set its bit above, so it
    // keeps the fresh entry's value.
    if (!(seen & kDate)) {
        if (const std::optional<TIsoTime> date = dates.Read({}))
            info.Date = *date;
    }
    return caption;
}

// Drops the caption. When reading many cards pass one Dates object, as the default argument builds
// a new one for each call.
TContInfo InfoFrom(const pugi::xml_node& element, const contacts_read::Dates& dates = contacts_read::Dates())
{
    TContInfo info;
    EntryFrom(element, dates, info);
    return info;
}

// Overwrites an attribute that is there already, so updating a card does not add a second one of
// the same name.
void SetAttribute(pugi::xml_node element, const char* name, const std::string& value)
{
    pugi::xml_attribute attribute = element.attribute(name);
    if (!attribute)
        attribute = element.append_attribute(name);
    attribute.set_value(value.c_str());
}

// The names must match those EntryFrom looks for. `name` is passed apart from `info` because a
// card's caption in the tree can differ from its FullName.
void SetCardAttributes(pugi::xml_node element, const std::string& name, const TContInfo& info)
{
    SetAttribute(element, "Name", name);
    SetAttribute(element, "Id", info.Id);
    SetAttribute(element, "MainEmail", info.MainEmail);
    SetAttribute(element, "FullName", info.FullName);
    SetAttribute(element, "Pds", info.Pds);
    SetAttribute(element, "_EmailList", info.EmailList);
    SetAttribute(element, "_NameList", info.NameList);
    SetAttribute(element, "Date", IsoToText(info.Date));
    SetAttribute(element, "Color", std::to_string(info.Color));
}

struct StringWriter final : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

std::string DocumentText(const pugi::xml_document& doc)
{
    StringWriter writer;
    doc.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
    return std::move(writer.text);
}

// The reset clears anything an earlier parse left, so the document holds just the declaration and
// an empty root.
pugi::xml_node NewDocument(pugi::xml_document& doc)
{
    doc.reset();
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    return doc.append_child("Contacts");
}

// Adds up the depth of all nodes, which is what indentation costs when the document is saved. A
// chain of 1000 nested elements adds 0 + 1 + ... + 999 = 499,500 levels, so deep nesting makes the
// output far larger than the input. The walk follows parent links and needs no recursion.
bool IndentationIsBounded(const pugi::xml_document& doc)
{
    uint64_t total = 0;
    uint64_t depth = 0;
    pugi::xml_node node = doc.first_child();
    while (node) {
        total += depth;
        if (total > contacts_read::kMaxIndentLevels)
            return false;
        if (node.first_child()) {
            node = node.first_child();
            ++depth;
            continue;
        }
        // Climbs to the nearest ancestor with a next sibling. After the last node it ends on a
        // null node; `depth` has then wrapped below zero but is not read again.
        while (node && !node.next_sibling()) {
            node = node.parent();
            --depth;
        }
        if (node)
            node = node.next_sibling();
    }
    return true;
}

// Missing means there is nothing to read, which loaders report as success with no contacts. Failed
// means something is there but unusable, and it must not be overwritten.
enum class LoadResult { Loaded, Missing, Failed };

LoadResult CheckParsed(const pugi::xml_parse_result& parsed, pugi::xml_document& doc)
{
    // Tested before the general failure, because pugixml reports this status as an error too.
    if (parsed.status == pugi::status_no_document_element) {
        doc.reset();
        return LoadResult::Missing; // an empty file holds no contacts
    }
    // Unlike a card, a broken contacts document is refused whole: saving a partial one would lose
    // the remaining contacts.
    if (!parsed || !IndentationIsBounded(doc)) {
        doc.reset();
        return LoadResult::Failed;
    }
    return LoadResult::Loaded;
}

LoadResult ParseDocument(std::string_view xml, pugi::xml_document& doc)
{
    // load_buffer works on its own copy, so `xml` need not outlive the document.
    return CheckParsed(doc.load_buffer(xml.data(), xml.size(), pugi::parse_default), doc);
}

// Parses the bytes where they lie, with no copy; `xml` must outlive `doc`.
LoadResult ParseDocumentInPlace(FileBytes& xml, pugi::xml_document& doc)
{
    return CheckParsed(doc.load_buffer_inplace(xml.Data.get(), xml.Size, pugi::parse_default), doc);
}

// contacts.xml parsed in place in `text`, which must outlive `doc`.
// The bytes of contacts.xml into `text`; Loaded when there are some to parse.
LoadResult ReadContactsBytes(const std::filesystem::path& contactsDir, FileBytes& text)
{
    const std::filesystem::path path = ContactsFilePath(contactsDir);
    std::error_code ec;
    // `ec` separates a file that is not there from one that could not be checked.
    if (!std::filesystem::exists(path, ec))
        return ec ? LoadResult::Failed : LoadResult::Missing;
    std::optional<FileBytes> read = ReadFileBytes(path, kMaxContactsFileBytes);
    if (!read)
        return LoadResult::Failed;
    text = std::move(*read);
    return LoadResult::Loaded;
}

// Callers declare `text` before `doc`, so the document is destroyed first and never points into
// freed bytes.
LoadResult LoadDocument(const std::filesystem::path& contactsDir, FileBytes& text, pugi::xml_document& doc)
{
    const LoadResult read = ReadContactsBytes(contactsDir, text);
    return read == LoadResult::Loaded ? ParseDocumentInPlace(text, doc) : read;
}

// Adds to whatever the tree holds already. The walk's token is the new node's id, so children are
// attached to their folder's node.
void AppendTree(const pugi::xml_document& doc, const contacts_read::Dates& dates, ContactsTree& tree)
{
    WalkContactElements(doc.document_element(), [&](const pugi::xml_node& element, uint64_t parent) -> std::optional<uint64_t> {
        // Filled where the node lies: no entry is moved on the way.
        const ContactsTree::NodeId id = tree.AddEmpty(parent);
        ContactsTree::Node& node = *tree.Find(id);
        const char* caption = EntryFrom(element, dates, node.Info);
        // Null means there is no Name attribute; an empty Name is kept as an empty caption.
        if (caption)
            node.Caption = caption;
        else
            node.Caption = contacts_read::kNoCaption;
        return id;
    });
}

// Lower-case `needle` within `text` ignoring the letter case of ASCII letters.
bool ContainsLowered(std::string_view text, std::string_view needle)
{
    // Besides the obvious case, this keeps the loop from running at all when no match can fit.
    // Only `text` is folded, so a capital in `needle` would never match.
    if (needle.size() > text.size())
        return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t at = 0; at + needle.size() <= text.size(); ++at) {
        size_t i = 0;
        while (i < needle.size() && lower(text[at + i]) == needle[i])
            ++i;
        if (i == needle.size())
            return true;
    }
    return false;
}

// Stops at the first match in document order. A file that cannot be read gives nullopt, the same
// as no match.
template <typename Match>
std::optional<TContInfo> FindFirstCard(const std::filesystem::path& contactsDir, Match match)
{
    FileBytes text;
    pugi::xml_document doc;
    if (LoadDocument(contactsDir, text, doc) != LoadResult::Loaded)
        return std::nullopt;
    std::optional<TContInfo> found;
    WalkContactElements(doc.document_element(), [&](const pugi::xml_node& element, uint64_t) -> std::optional<uint64_t> {
        if (IsNamed(element, "Card") && match(element)) {
            // The entry is copied out here because the document and its buffer end with this
            // function.
            found = InfoFrom(element);
            return std::nullopt;
        }
        return 0;
    });
    return found;
}

// Every card whose EmailList or NameList holds `text`, ignoring letter case,
// in document order; `visit(element)` sees each once.
template <typename Visit>
void ForCardsWithText(const std::filesystem::path& contactsDir, std::string_view text, Visit visit)
{
    // An empty needle would match every card.
    if (text.empty())
        return;
    FileBytes buffer;
    pugi::xml_document doc;
    if (LoadDocument(contactsDir, buffer, doc) != LoadResult::Loaded)
        return;
    const std::string needle = ToLowerAscii(text);
    WalkContactElements(doc.document_element(), [&](const pugi::xml_node& element, uint64_t) -> std::optional<uint64_t> {
        if (IsNamed(element, "Card") && (ContainsLowered(element.attribute("_EmailList").value(), needle) ||
                                         ContainsLowered(element.attribute("_NameList").value(), needle)))
            visit(element);
        return 0;
    });
}

} // namespace

std::filesystem::path ContactsFilePath(const std::filesystem::path& contactsDir)
{
    return contactsDir / kFileName;
}

std::string ContactsXmlText(const ContactsTree& tree, ContactsTree::NodeId without)
{
    pugi::xml_document doc;
    const pugi::xml_node root = NewDocument(doc);
    // Holds folders only, since nothing is ever attached below a card.
    std::unordered_map<ContactsTree::NodeId, pugi::xml_node> elements;
    elements.reserve(tree.Size());
    for (const ContactsTree::NodeId id : tree.DepthFirst()) {
        // Find decodes kept entries, so writing the text leaves the whole tree decoded.
        const ContactsTree::Node& node = *tree.Find(id);
        // Parents come first: below a node left out, no parent element is found.
        if (id == without)
            continue;
        pugi::xml_node parent = root;
        if (node.Parent != ContactsTree::kRoot) {
            const auto at = elements.find(node.Parent);
            // The parent was left out, so this node is skipped too and gets no element; that way
            // the omission reaches its whole subtree.
            if (at == elements.end())
                continue;
            parent = at->second;
        }
        if (node.Info.Kind != kContactFolder) {
            SetCardAttributes(parent.append_child("Card"), node.Caption, node.Info);
            continue;
        }
        pugi::xml_node folder = parent.append_child("Folder");
        SetAttribute(folder, "Name", node.Caption);
        SetAttribute(folder, "Color", std::to_string(node.Info.Color));
        elements.emplace(id, folder);
    }
    return DocumentText(doc);
}

bool contacts_read::ParseContacts(std::string_view xml, const Dates& dates, ContactsTree& tree)
{
    pugi::xml_document doc;
    const LoadResult parsed = ParseDocument(xml, doc);
    // A text without any element leaves the tree untouched and counts as success.
    if (parsed != LoadResult::Loaded)
        return parsed == LoadResult::Missing;
    AppendTree(doc, dates, tree);
    return true;
}

// The parser runs only when the scan declines. AppendTree adds to the tree, so the fallback relies
// on a declined scan having added nothing.
bool ContactsTreeFromXml(std::string_view xml, ContactsTree& tree)
{
    const contacts_read::Dates dates;
    return contacts_read::ScanContacts(xml, dates, tree) || contacts_read::ParseContacts(xml, dates, tree);
}

bool LoadContactsTree(const std::filesystem::path& contactsDir, ContactsTree& tree)
{
    FileBytes text;
    const LoadResult read = ReadContactsBytes(contactsDir, text);
    // A missing file is a success with the tree unchanged: it is the state SaveContactsTree leaves
    // for an empty tree.
    if (read != LoadResult::Loaded)
        return read == LoadResult::Missing;
    return ContactsTreeFromFileBytes(text, tree);
}

bool ContactsTreeFromFileBytes(FileBytes& text, ContactsTree& tree)
{
    const contacts_read::Dates dates;
    // The file as this program writes it is read straight from its bytes;
    // anything else goes to the parser, in place over the same bytes.
    if (contacts_read::ScanContactsFile(text, dates, tree))
        return true;
    pugi::xml_document doc;
    // Parsing in place overwrites the bytes, so `text` cannot be read as the file's contents
    // afterwards.
    const LoadResult parsed = ParseDocumentInPlace(text, doc);
    if (parsed != LoadResult::Loaded)
        return parsed == LoadResult::Missing;
    AppendTree(doc, dates, tree);
    return true;
}

bool SaveContactsTree(const std::filesystem::path& contactsDir, const ContactsTree& tree)
{
    const std::filesystem::path path = ContactsFilePath(contactsDir);
    if (tree.Empty()) {
        std::error_code ec;
        // Removing a file that does not exist sets no error, so saving an empty tree twice
        // succeeds both times.
        std::filesystem::remove(path, ec);
        return !ec;
    }
    return WriteFileAtomically(path, ContactsXmlText(tree));
}

// Updates one card in the document itself, so folders, other cards and unknown attributes stay.
// The first card with the entry's Id is rewritten where it lies; without one, a new card goes
// directly under the root.
bool StoreCardEntry(const std::filesystem::path& contactsDir, const TContInfo& entry)
{
    FileBytes text;
    pugi::xml_document doc;
    const LoadResult loaded = LoadDocument(contactsDir, text, doc);
    if (loaded == LoadResult::Failed)
        return false; // rewriting an unreadable file would lose the whole tree
    pugi::xml_node root = loaded == LoadResult::Loaded ? doc.document_element() : NewDocument(doc);
    pugi::xml_node card;
    WalkContactElements(root, [&](const pugi::xml_node& element, uint64_t) -> std::optional<uint64_t> {
        if (IsNamed(element, "Card") && entry.Id == element.attribute("Id").value()) {
            card = element;
            return std::nullopt;
        }
        return 0;
    });
    if (!card)
        card = root.append_child("Card");
    // The caption is set from FullName for an existing card as well.
    SetCardAttributes(card, entry.FullName, entry);
    return WriteFileAtomically(ContactsFilePath(contactsDir), DocumentText(doc));
}

std::optional<TContInfo> FindCardById(const std::filesystem::path& contactsDir, std::string_view id)
{
    // Compares exactly, letter case included; a card without an Id attribute compares as empty.
    return FindFirstCard(contactsDir, [&](const pugi::xml_node& element) { return id == element.attribute("Id").value(); });
}

std::optional<TContInfo> FindCardByAddress(const std::filesystem::path& contactsDir, std::string_view address)
{
    // A blank address cannot match, so the file is not read for it.
    if (TrimView(address).empty())
        return std::nullopt;
    return FindFirstCard(contactsDir, [&](const pugi::xml_node& element) {
        return EmailListHasAddress(element.attribute("_EmailList").value(), address);
    });
}

// Gives ids only; a matching card without an Id attribute adds an empty string.
std::vector<std::string> FindCardsByText(const std::filesystem::path& contactsDir, std::string_view text)
{
    std::vector<std::string> ids;
    ForCardsWithText(contactsDir, text, [&](const pugi::xml_node& element) { ids.emplace_back(element.attribute("Id").value()); });
    return ids;
}

std::vector<TContInfo> FindCardEntriesByText(const std::filesystem::path& contactsDir, std::string_view text)
{
    std::vector<TContInfo> entries;
    // One Dates object serves all the matches.
    const contacts_read::Dates dates;
    ForCardsWithText(contactsDir, text, [&](const pugi::xml_node& element) { entries.push_back(InfoFrom(element, dates)); });
    return entries;
}

// Takes the first that is not empty: full name, main address, then the fixed caption. Blanks are
// not trimmed, so a name of blanks is used as it is.
std::string NewCardCaption(const TCar& card)
{
    if (!card.Personal.FullName.empty())
        return card.Personal.FullName;
    if (!card.Personal.MainEmail.empty())
        return card.Personal.MainEmail;
    return std::string(contacts_read::kNoCaption);
}

// Builds the contacts.xml entry that goes with a card file. The PDS has to be copied here because
// CardXmlText leaves it out.
TContInfo NewCardIndexEntry(const TCar& card, std::string id, const TIsoTime& date)
{
    TContInfo info;
    info.Id = std::move(id);
    info.MainEmail = card.Personal.MainEmail;
    info.FullName = card.Personal.FullName;
    info.Pds = card.Personal.PDS;
    info.EmailList = card.Personal.EmailList;
    // Both commas are written even for empty parts, so each part keeps its position: "A", "" and
    // "C" give "A,,C".
    info.NameList = card.Personal.FirstName + "," + card.Personal.MiddleName + "," + card.Personal.LastName;
    info.Date = date;
    info.Color = kContactCardColor;
    info.Kind = kContactCard;
    return info;
}

bool EmailListHasAddress(std::string_view emailList, std::string_view address)
{
    const std::string_view wanted = TrimView(address);
    if (wanted.empty())
        return false;
    // Whole items are compared, not parts of them, so wanting "b.c" does not find "ab.c".
    for (const std::string& item : CommaTextItems(emailList)) {
        if (EqualsIgnoreCase(TrimView(item), wanted))
            return true;
    }
    return false;
}

} // namespace velmar
