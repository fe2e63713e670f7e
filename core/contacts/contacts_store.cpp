/*
 * Keeps a contacts tree in memory in step with an index file and separate card files on disk. An
 * edit starts with ReadyToWrite, which reads the index again if it changed on disk, then alters
 * the tree, writes the index and tells the listeners; a failed write puts the tree back. Remove
 * goes the other way and writes the index before it touches the tree. stamp_ and crc_ describe the
 * index as last read or written, so the store's own writes do not look like foreign changes. A new
 * read clears the tree, so node ids are checked after ReadyToWrite, not before.
 */
#include "core/contacts/contacts_store.h"

#include "core/common/atomic_file.h"
#include "core/common/digests.h"
#include "core/common/file_util.h"
#include "core/common/text_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace velmar {

namespace fs = std::filesystem;
using NodeId = ContactsTree::NodeId;

// ---------------------------------------------------------------- listeners

uint64_t ContactsListeners::Add(ContactsListener* listener)
{
    const uint64_t id = nextId_++;
    slots_.push_back({id, listener});
    return id;
}

// An unknown id is ignored. While a Tell is running the slot is only emptied, because erasing it
// would shift later slots under the loop's index and shrink the vector below the count it took.
void ContactsListeners::Remove(uint64_t id)
{
    const auto it = std::find_if(slots_.begin(), slots_.end(), [id](const Slot& s) { return s.Id == id; });
    if (it == slots_.end())
        return;
    if (telling_ > 0)
        it->Listener = nullptr;
    else
        slots_.erase(it);
}

// Calls may nest, since a listener may make a change that tells again; telling_ counts the depth
// and emptied slots are swept only when the outermost call ends. The count is taken up front, so a
// listener added during the loop first hears the next change.
void ContactsListeners::Tell(const TContactsChange& change)
{
    ++telling_;
    // By index: an Add during the loop may grow the vector.
    const size_t count = slots_.size();
    for (size_t i = 0; i < count; ++i)
        if (ContactsListener* l = slots_[i].Listener)
            l->ContactsChanged(change);
    if (--telling_ == 0)
        std::erase_if(slots_, [](const Slot& s) { return s.Listener == nullptr; });
}

// Slots emptied during a Tell are still in the vector, so its own size would count listeners
// already removed.
size_t ContactsListeners::size() const
{
    return static_cast<size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.Listener != nullptr; }));
}

// The subscription held so far is ended first, or its listener would stay registered with nobody
// left to remove it. Taking the id out of `other` and leaving 0 keeps its Reset from removing the
// listener that now belongs here.
ContactsSubscription& ContactsSubscription::operator=(ContactsSubscription&& other) noexcept
{
    if (this != &other) {
        Reset();
        listeners_ = std::move(other.listeners_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void ContactsSubscription::Reset()
{
    if (id_ == 0)
        return;
    // The registry is held weakly: a subscription may outlive the store, and then there is nothing
    // to remove.
    if (const auto listeners = listeners_.lock())
        listeners->Remove(id_);
    id_ = 0;
    listeners_.reset();
}

// ---------------------------------------------------------------- restore staging

Result<TStagedContacts> StageContactsRestore(const fs::path& contactsDir, const fs::path& archive,
                                             const BackupCallbacks& callbacks, DamagedFiles damaged)
{
    return StageFolderRestore(contactsDir, archive, callbacks, ContactsFilePath(contactsDir).filename().string(),
                              damaged);
}

// ---------------------------------------------------------------- the file

namespace {

// Size, time, device and inode together tell one state of a file from another without reading it.
TContactsFileStamp StampFrom(const struct stat& st)
{
    TContactsFileStamp stamp;
    stamp.Exists = true;
    stamp.Size = static_cast<uint64_t>(st.st_size);
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    stamp.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.Device = static_cast<uint64_t>(st.st_dev);
    stamp.Inode = static_cast<uint64_t>(st.st_ino);
    return stamp;
}

// The stamp of the file now: not Exists when there is none; nullopt when it
// cannot be told.
std::optional<TContactsFileStamp> StampOf(const fs::path& path)
{
    // Only ENOENT counts as no file. Other errors give nullopt, which FileChanged takes as a
    // change.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::optional<TContactsFileStamp>(TContactsFileStamp{}) : std::nullopt;
    return StampFrom(st);
}

// ReadFile treats Missing as an empty contact list that may be written, but Failed as unreadable
// contacts that may not be overwritten.
enum class FileRead : uint8_t { Read, Missing, Failed };

// The file's bytes with the stamp of the very file they were read from.
FileRead ReadStamped(const fs::path& path, FileBytes& bytes, TContactsFileStamp& stamp)
{
    // Reset first, so a file that cannot be opened leaves a stamp that says it does not exist.
    stamp = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? FileRead::Missing : FileRead::Failed;
    struct stat st {};
    FileRead result = FileRead::Failed;
    // fstat asks about the open descriptor, not the path, so a file renamed into place meanwhile
    // cannot lend its stamp to these bytes. The size limit is checked before the buffer is
    // allocated.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxContactsFileBytes) {
        stamp = StampFrom(st);
        bytes.Size = static_cast<size_t>(st.st_size);
        bytes.Data = std::make_unique_for_overwrite<char[]>(bytes.Size);
        size_t done = 0;
        // read may return fewer bytes than asked for, so it is repeated until the buffer is full.
        // An empty file skips the loop and counts as read.
        while (done < bytes.Size) {
            const ssize_t n = ::read(fd, bytes.Data.get() + done, bytes.Size - done);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero here means the file became shorter after fstat; done then stays below Size and
            // the result is Failed, though the stamp is already filled in.
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        if (done == bytes.Size)
            result = FileRead::Read;
    }
    ::close(fd);
    return result;
}

std::string UnreadableText(const fs::path& contactsDir)
{
    return "The contacts file " + ContactsFilePath(contactsDir).string() + " cannot be read.";
}

std::string NotWrittenOverText(const fs::path& contactsDir)
{
    return UnreadableText(contactsDir) + " Nothing is saved over it, so that it is not lost.";
}

std::string WriteFailureText(const fs::path& file)
{
    return "Cannot write " + file.string() + ". The disk may be full or the folder read-only; nothing was changed.";
}

constexpr std::string_view kReadAgainText =
    "Your contacts were changed by another program and have been read again; nothing was changed. "
    "Please try again.";

// `lowered` must already have gone through ToLowerAscii; only the field is lowered here, so a
// search over many cards lowers its text once.
bool HasText(std::string_view field, std::string_view lowered)
{
    return ToLowerAscii(field).find(lowered) != std::string::npos;
}

} // namespace

// ---------------------------------------------------------------- the store

ContactsStore::ContactsStore(fs::path contactsDir) : contactsDir_(std::move(contactsDir)) {}

ContactsStore::~ContactsStore() = default;

ContactsSubscription ContactsStore::Subscribe(ContactsListener& listener)
{
    return ContactsSubscription(listeners_, listeners_->Add(&listener));
}

// Replaces the tree with what is on disk and sets stamp_, crc_ and state_ to match. A missing file
// is a successful read of no contacts. `tell` is false for the first read, when no earlier tree is
// being replaced.
Result<void> ContactsStore::ReadFile(bool tell)
{
    tree_.Clear();
    FileBytes bytes;
    const FileRead read = ReadStamped(ContactsFilePath(contactsDir_), bytes, stamp_);
    // Computed before parsing, because a tree that decodes its cards later may take the bytes
    // over.
    crc_ = read == FileRead::Read ? Crc32OfText(std::string_view(bytes.Data.get(), bytes.Size)) : 0;
    const bool parsed =
        read == FileRead::Missing || (read == FileRead::Read && ContactsTreeFromFileBytes(bytes, tree_));
    // A refused parse must not leave part of the contacts showing.
    if (!parsed)
        tree_.Clear();
    state_ = parsed ? State::Read : State::Unreadable;
    // Told only after tree_ and state_ are set, so a listener that looks at the store at once sees
    // the new contents.
    if (tell)
        Tell({TContactsChange::Kind::Reloaded, ContactsTree::kRoot});
    if (!parsed)
        return Failure{UnreadableText(contactsDir_)};
    return {};
}

// Goes from cheap to costly: an equal stamp means no change, a different size or existence means a
// change, and only an equal size with another stamp has the bytes read and their checksum
// compared. Whatever cannot be determined counts as changed.
bool ContactsStore::FileChanged()
{
    const fs::path path = ContactsFilePath(contactsDir_);
    const std::optional<TContactsFileStamp> now = StampOf(path);
    if (!now)
        return true;
    if (*now == stamp_)
        return false;
    if (!now->Exists || !stamp_.Exists || now->Size != stamp_.Size)
        return true;
    // Another inode or time over the same bytes (a copy put back, a touch).
    FileBytes bytes;
    TContactsFileStamp read;
    if (ReadStamped(path, bytes, read) != FileRead::Read || read.Size != stamp_.Size ||
        Crc32OfText(std::string_view(bytes.Data.get(), bytes.Size)) != crc_)
        return true;
    // The new stamp is adopted, so a file that was merely touched is read through once and not at
    // every later check.
    stamp_ = read;
    return false;
}

Result<void> ContactsStore::Load()
{
    if (state_ == State::NotRead || FileChanged())
        return ReadFile(state_ != State::NotRead);
    // The file is still the one that could not be read, so the failure is reported again without
    // another read.
    if (state_ == State::Unreadable)
        return Failure{UnreadableText(contactsDir_)};
    return {};
}

// Reads the file on first use only; later changes on disk are picked up by Load or by the next
// edit. The reference stays the same object, but a new read replaces its nodes.
const ContactsTree& ContactsStore::tree()
{
    if (state_ == State::NotRead)
        (void)ReadFile(false); // an unreadable file shows as no contacts; Load says why
    return tree_;
}

// Calls tree() first because state_ says nothing about the file until it has been read once.
bool ContactsStore::readable()
{
    (void)tree();
    return state_ == State::Read;
}

// Must run before any node is looked up, since it may clear and refill the tree. The result of
// ReadFile can be dropped because state_ carries it. With no file on disk the state is Read, so
// the first contact can be saved.
Result<void> ContactsStore::ReadyToWrite()
{
    // Read again, a change by card id or at the top level applies to what
    // is there now; one of an entry picked before finds its id gone.
    if (state_ == State::NotRead || FileChanged())
        (void)ReadFile(state_ != State::NotRead);
    if (state_ == State::Unreadable)
        return Failure{NotWrittenOverText(contactsDir_)};
    return {};
}

// For parents, where the top level is as valid as a folder in the tree.
bool ContactsStore::Known(NodeId node) const { return node == ContactsTree::kRoot || tree_.Contains(node); }

// Writes the tree as it would be without the node `without`, leaving the tree itself alone. On
// failure stamp_ and crc_ keep their old values and the caller undoes its own change.
Result<void> ContactsStore::WriteIndex(NodeId without)
{
    const fs::path path = ContactsFilePath(contactsDir_);
    const auto& top = tree_.Children(ContactsTree::kRoot);
    // True also when the only top-level entry is the one left out: with a single entry 7 and
    // `without` 7, nothing would remain to write.
    if (top.empty() || (top.size() == 1 && top.front() == without)) {
        // No contacts: no file, as a fresh data root has none.
        std::error_code ec;
        // Removing a file that is not there sets no error, so this also succeeds when nothing was
        // ever saved.
        fs::remove(path, ec);
        if (ec)
            return Failure{WriteFailureText(path)};
        stamp_ = {};
        crc_ = 0;
        return {};
    }
    std::error_code ec;
    fs::create_directories(contactsDir_, ec);
    const std::string text = ContactsXmlText(tree_, without);
    if (!WriteFileAtomically(path, text))
        return Failure{WriteFailureText(path)};
    // If the stamp cannot be taken, the empty one makes the next FileChanged report a change, and
    // the index is read again.
    stamp_ = StampOf(path).value_or(TContactsFileStamp{});
    crc_ = Crc32OfText(text);
    return {};
}

// Gives the new id and the path of its file. No entry names the file yet, so a caller whose index
// write fails must remove it.
Result<std::pair<std::string, fs::path>> ContactsStore::WriteNewCardFile(const TCar& card)
{
    std::error_code ec;
    fs::create_directories(contactsDir_, ec);
    std::string id = NewCardId(contactsDir_);
    fs::path file = CardFilePath(contactsDir_, id);
    if (file.empty() || !WriteCardFile(file, card))
        return Failure{WriteFailureText(file.empty() ? contactsDir_ : file)};
    return std::pair{std::move(id), std::move(file)};
}

// ---------------------------------------------------------------- lookups

std::optional<NodeId> ContactsStore::FindCard(std::string_view id)
{
    // An entry written without an Id has an empty one, so an empty id would match such a card.
    if (id.empty())
        return std::nullopt;
    const ContactsTree& t = tree();
    // If several cards share an id, the first in depth-first order is taken.
    for (const NodeId node : t.DepthFirst()) {
        const TContInfo& info = t.Find(node)->Info;
        if (info.Kind == kContactCard && info.Id == id)
            return node;
    }
    return std::nullopt;
}

// Points into the tree, so it is good only until the entry is removed or the contacts are read
// again.
const TContInfo* ContactsStore::CardEntry(std::string_view id)
{
    const auto node = FindCard(id);
    return node ? &tree_.Find(*node)->Info : nullptr;
}

// Returns a copy, which stays valid when the tree is read again. Blank addresses are refused
// before the search.
std::optional<TContInfo> ContactsStore::CardByAddress(std::string_view address)
{
    if (TrimView(address).empty())
        return std::nullopt;
    const ContactsTree& t = tree();
    for (const NodeId node : t.DepthFirst()) {
        const TContInfo& info = t.Find(node)->Info;
        if (info.Kind == kContactCard && EmailListHasAddress(info.EmailList, address))
            return info;
    }
    return std::nullopt;
}

std::vector<NodeId> ContactsStore::CardsWithText(std::string_view text)
{
    std::vector<NodeId> found;
    // An empty text is found in every string, so without this check it would return all the cards.
    if (text.empty())
        return found;
    const std::string lowered = ToLowerAscii(text);
    const ContactsTree& t = tree();
    for (const NodeId node : t.DepthFirst()) {
        const TContInfo& info = t.Find(node)->Info;
        if (info.Kind == kContactCard && (HasText(info.EmailList, lowered) || HasText(info.NameList, lowered)))
            found.push_back(node);
    }
    return found;
}

// ---------------------------------------------------------------- cards

Result<NodeId> ContactsStore::AddCard(const TCar& card, const TIsoTime& now, NodeId parent)
{
    auto added = AddCards({card}, now, parent);
    if (!added)
        return Failure{added.error()};
    // front() is there: one card in gives exactly one node when AddCards succeeds.
    return added->front();
}

Result<NodeId> ContactsStore::AddBlankCard(NodeId parent, std::string caption, const TIsoTime& now)
{
    if (auto ready = ReadyToWrite(); !ready)
        return Failure{ready.error()};
    if (!Known(parent))
        return Failure{std::string(kReadAgainText)};
    // A card with every field empty, which any reader takes.
    auto file = WriteNewCardFile(TCar{});
    if (!file)
        return Failure{file.error()};
    // The entry takes the id of the file just written, which is how later calls find that file
    // from the tree.
    TContInfo info;
    info.Id = file->first;
    info.Date = now;
    info.Kind = kContactCard;
    const NodeId node = tree_.Add(parent, std::move(caption), std::move(info));
    if (auto written = WriteIndex(); !written) {
        tree_.Remove(node);
        RemoveQuietly(file->second);
        return Failure{written.error()};
    }
    Tell({TContactsChange::Kind::Added, parent});
    return node;
}

// All or nothing, with one index write and one notice for the whole batch. If the third of three
// card files fails, the two nodes and two files made before it are removed again.
Result<std::vector<NodeId>> ContactsStore::AddCards(const std::vector<TCar>& cards, const TIsoTime& now,
                                                     NodeId parent)
{
    if (auto ready = ReadyToWrite(); !ready)
        return Failure{ready.error()};
    if (!Known(parent))
        return Failure{std::string(kReadAgainText)};
    std::vector<fs::path> files;
    std::vector<NodeId> nodes;
    // What was written so far goes again: no card file without an entry.
    auto undo = [&] {
        for (const NodeId node : nodes)
            tree_.Remove(node);
        for (const fs::path& file : files)
            RemoveQuietly(file);
    };
    for (const TCar& card : cards) {
        auto file = WriteNewCardFile(card);
        if (!file) {
            undo();
            return Failure{file.error()};
        }
        files.push_back(file->second);
        nodes.push_back(tree_.Add(parent, NewCardCaption(card), NewCardIndexEntry(card, file->first, now)));
    }
    // With no cards given there is nothing to save or to tell.
    if (nodes.empty())
        return nodes;
    if (auto written = WriteIndex(); !written) {
        undo();
        return Failure{written.error()};
    }
    Tell({TContactsChange::Kind::Added, parent});
    return nodes;
}

// Writes the card file first, then the index. Without a caption the entry keeps the one it has.
Result<void> ContactsStore::UpdateCard(std::string_view id, const TCar& card, std::optional<std::string> caption,
                                       const TIsoTime& now)
{
    if (auto ready = ReadyToWrite(); !ready)
        return Failure{ready.error()};
    const std::optional<NodeId> node = FindCard(id);
    if (!node)
        return Failure{"This card is no longer in your contacts; nothing was saved."};
    const fs::path file = CardFilePath(contactsDir_, id);
    if (file.empty())
        return Failure{WriteFailureText(contactsDir_)};
    // Put back if the index cannot follow, so card and entry agree.
    const std::optional<std::string> before = ReadFileText(file, kMaxCardFileBytes);
    if (!WriteCardFile(file, card))
        return Failure{WriteFailureText(file)};
    ContactsTree::Node& n = *tree_.Find(*node);
    const TContInfo oldInfo = n.Info;
    const std::string oldCaption = n.Caption;
    const TContInfo written = NewCardIndexEntry(card, std::string(id), now);
    // Copied field by field, because Color, Id and Kind belong to the entry and must survive an
    // edit of the card; assigning the whole of `written` would replace them.
    n.Info.Date = written.Date;
    n.Info.MainEmail = written.MainEmail;
    n.Info.FullName = written.FullName;
    n.Info.Pds = written.Pds;
    n.Info.EmailList = written.EmailList;
    n.Info.NameList = written.NameList;
    if (caption)
        n.Caption = std::move(*caption);
    if (auto saved = WriteIndex(); !saved) {
        n.Info = oldInfo;
        n.Caption = oldCaption;
        if (before)
            (void)WriteFileAtomically(file, *before);
        else
            RemoveQuietly(file);
        return Failure{saved.error()};
    }
    Tell({TContactsChange::Kind::Changed, *node});
    return {};
}

// ---------------------------------------------------------------- the manager's edits

Result<NodeId> ContactsStore::AddFolder(NodeId parent, std::string caption)
{
    if (auto ready = ReadyToWrite(); !ready)
        return Failure{ready.error()};
    if (!Known(parent))
        return Failure{std::string(kReadAgainText)};
    TContInfo info;
    info.Kind = kContactFolder;
    const NodeId node = tree_.Add(parent, std::move(caption), std::move(info));
    if (auto written = WriteIndex(); !written) {
        tree_.Remove(node);
        return Failure{written.error()};
    }
    Tell({TContactsChange::Kind::Added, parent});
    return node;
}

Result<void> ContactsStore::SetCaption(NodeId node, std::string caption)
{
    if (auto ready = ReadyToWrite(); !ready)
        return ready;
    ContactsTree::Node* n = tree_.Find(node);
    if (!n)
        return Failure{std::string(kReadAgainText)};
    // After the swap `caption` holds the old text, ready to go back if the write fails.
    std::swap(n->Caption, caption);
    if (auto written = WriteIndex(); !written) {
        n->Caption = std::move(caption);
        return written;
    }
    Tell({TContactsChange::Kind::Changed, node});
    return {};
}

Result<void> ContactsStore::SetColor(NodeId node, int32_t color)
{
    if (auto ready = ReadyToWrite(); !ready)
        return ready;
    ContactsTree::Node* n = tree_.Find(node);
    if (!n)
        return Failure{std::string(kReadAgainText)};
    const int32_t old = std::exchange(n->Info.Color, color);
    if (auto written = WriteIndex(); !written) {
        n->Info.Color = old;
        return written;
    }
    Tell({TContactsChange::Kind::Changed, node});
    return {};
}

// Fails without writing when the tree refuses the move, as it would for a folder put inside
// itself.
Result<void> ContactsStore::Move(NodeId node, NodeId parent, size_t row)
{
    if (auto ready = ReadyToWrite(); !ready)
        return ready;
    if (!tree_.Contains(node) || !Known(parent))
        return Failure{std::string(kReadAgainText)};
    // Parent and row are noted before the move, as they are the only record of where to put the
    // entry back.
    const NodeId oldParent = tree_.ParentOf(node);
    const size_t oldRow = *tree_.RowOf(node);
    if (!tree_.Move(node, parent, row))
        return Failure{"An entry cannot be moved below itself."};
    if (auto written = WriteIndex(); !written) {
        tree_.Move(node, oldParent, oldRow);
        return written;
    }
    Tell({TContactsChange::Kind::Moved, node});
    return {};
}

// `order` must hold exactly the present children of `parent`. Both lists are compared sorted, so a
// missing, foreign or repeated id is refused.
Result<void> ContactsStore::Reorder(NodeId parent, const std::vector<NodeId>& order)
{
    if (auto ready = ReadyToWrite(); !ready)
        return ready;
    if (!Known(parent))
        return Failure{std::string(kReadAgainText)};
    // A copy, since the moves below change the tree's own list and the old order is needed to undo
    // them.
    const std::vector<NodeId> old = tree_.Children(parent);
    std::vector<NodeId> sortedOld = old;
    std::vector<NodeId> sortedNew = order;
    std::sort(sortedOld.begin(), sortedOld.end());
    std::sort(sortedNew.begin(), sortedNew.end());
    if (sortedOld != sortedNew)
        return Failure{std::string(kReadAgainText)};
    // Fills the rows from the front, so each id still lies at row i or later when its turn comes.
    // For children a, b, c and order c, a, b, moving c to row 0 already gives c, a, b and the
    // other two moves change nothing.
    auto place = [&](const std::vector<NodeId>& ids) {
        for (size_t i = 0; i < ids.size(); ++i)
            tree_.Move(ids[i], parent, i);
    };
    place(order);
    if (auto written = WriteIndex(); !written) {
        place(old);
        return written;
    }
    Tell({TContactsChange::Kind::Moved, parent});
    return {};
}

// Removes an entry with everything below it. A failed index write returns with the tree and the
// card files untouched, so nothing has to be undone.
Result<void> ContactsStore::Remove(NodeId node)
{
    if (auto ready = ReadyToWrite(); !ready)
        return ready;
    if (node == ContactsTree::kRoot || !tree_.Contains(node))
        return Failure{std::string(kReadAgainText)};
    // The index without the entry first: a card file never goes while an
    // index on disk still names it.
    if (auto written = WriteIndex(node); !written)
        return written;
    std::vector<fs::path> files;
    // An explicit stack walks the subtree, so deep nesting costs no recursion. The files are
    // collected now because the nodes that name them are gone after tree_.Remove.
    std::vector<NodeId> pending{node};
    while (!pending.empty()) {
        const NodeId id = pending.back();
        pending.pop_back();
        const ContactsTree::Node* n = tree_.Find(id);
        if (n->Info.Kind != kContactFolder && !n->Info.Id.empty())
            if (fs::path file = CardFilePath(contactsDir_, n->Info.Id); !file.empty())
                files.push_back(std::move(file));
        const auto& children = tree_.Children(id);
        pending.insert(pending.end(), children.begin(), children.end());
    }
    tree_.Remove(node);
    for (const fs::path& file : files)
        RemoveQuietly(file); // a missing card file is no error
    // The id told is no longer in the tree; listeners can compare it but not look it up.
    Tell({TContactsChange::Kind::Removed, node});
    return {};
}

// ---------------------------------------------------------------- restore

Result<TRestoreSummary> ContactsStore::FinishRestore(TStagedContacts& staged)
{
    // A checked archive may still hold an index nobody can read; it never
    // takes the place of readable contacts.
    ContactsTree restored;
    // This tree is only a test that the staged index reads; the store's own tree is filled from
    // the folder after the swap.
    if (!LoadContactsTree(staged.unpacked(), restored))
        return Failure{"the archive's contacts.xml cannot be read (the contacts were not changed)"};
    const Result<void> swapped = SwapInStagedFolder(contactsDir_, staged, "contacts");
    // Read either way: the views start again from what is on disk.
    (void)ReadFile(true);
    if (!swapped)
        return Failure{swapped.error()};
    return staged.summary();
}

} // namespace velmar
