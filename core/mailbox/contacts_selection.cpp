/*
 * Keeps what a contacts picker shows: either the store's own tree or a private results tree that
 * Find builds from the store. showingStore_ decides which of them tree() returns, and a node id
 * means something only in that one, so a switch between them goes through Reload, which drops the
 * ids and the selection. The selected node then drives the button states, ViewCardId and Add, and
 * Accept turns the outcome into strings.
 */
#include "core/mailbox/contacts_selection.h"

#include "core/common/comma_text.h"

#include <algorithm>
#include <system_error>

namespace velmar {

namespace fs = std::filesystem;

ContactsSelection::ContactsSelection(Mode mode, ContactsStore& contacts)
    : mode_(mode), store_(contacts), subscription_(contacts.Subscribe(*this))
{
}

ContactsSelection::~ContactsSelection() = default;

const ContactsTree& ContactsSelection::tree() const { return showingStore_ ? store_.tree() : results_; }

void ContactsSelection::ContactsChanged(const TContactsChange&)
{
    if (showingStore_) {
        // Kept when it is still there; its caption may be new.
        Select(selected_);
    } else if (!foundText_.empty()) {
        // The id is copied out first because Find clears results_, which holds the entry that card
        // points to. Node ids do not survive the rebuild, so the card is found again by its
        // contact id; a selected address node yields no id and its selection is lost.
        const TContInfo* card = selectedCard();
        const std::string id = card ? card->Id : std::string();
        const std::string text = foundText_; // Find starts by clearing it
        Find(text);
        for (const NodeId node : results_.Children(ContactsTree::kRoot))
            if (!id.empty() && results_.Find(node)->Info.Id == id)
                Select(node);
    }
    if (changed)
        changed();
}

bool ContactsSelection::IsPreferredAddressNode(NodeId id) const
{
    const auto it = addressNodes_.find(id);
    return it != addressNodes_.end() && it->second;
}

void ContactsSelection::Reload()
{
    showingStore_ = false;
    results_.Clear();
    foundText_.clear();
    addressNodes_.clear();
    Select(ContactsTree::kRoot);
}

bool ContactsSelection::LoadAll()
{
    Reload();
    // During the load the empty results tree is showing and foundText_ is empty, so a change
    // notice arriving here has nothing to refresh. The store's tree is shown afterwards even if
    // the read failed.
    const bool read = store_.Load().ok();
    showingStore_ = true;
    return read;
}

void ContactsSelection::FindTextChanged(std::string_view text)
{
    const bool wasEmpty = findText_.empty();
    findText_ = std::string(text);
    // Only a change between empty and non-empty matters: "" to "a" empties the tree, "a" to "ab"
    // just stores the text, and "ab" to "" loads everything again.
    if (wasEmpty && !text.empty()) {
        findEnabled_ = true;
        Reload();
    } else if (!wasEmpty && text.empty()) {
        findEnabled_ = false;
        LoadAll();
    }
}

void ContactsSelection::Find(std::string_view text)
{
    Reload();
    allEnabled_ = true;
    foundText_ = std::string(text);
    const ContactsTree& contacts = store_.tree();
    for (const NodeId found : store_.CardsWithText(text)) {
        const TContInfo& entry = contacts.Find(found)->Info;
        const NodeId card = results_.Add(ContactsTree::kRoot, entry.FullName, entry);
        bool first = true;
        for (const std::string& a : CommaTextItems(entry.EmailList)) {
            // Address nodes get a blank entry and are recognised only through this map; for a list
            // of two items the values are true, then false.
            addressNodes_[results_.Add(card, a, TContInfo{})] = first;
            first = false;
        }
    }
}

void ContactsSelection::All()
{
    allEnabled_ = false;
    // FindTextChanged({}) also clears findText_, so when the caller then empties the field and
    // reports it, there is no second load.
    if (!findText_.empty())
        FindTextChanged({});
    else
        LoadAll();
}

const TContInfo* ContactsSelection::selectedCard() const
{
    const ContactsTree::Node* node = tree().Find(selected_);
    if (!node || IsAddressNode(selected_) || node->Info.Kind != kContactCard)
        return nullptr;
    return &node->Info;
}

void ContactsSelection::Select(NodeId id)
{
    // An id that is gone from the shown tree falls back to the root, which lets ContactsChanged
    // pass the old selection without checking it.
    selected_ = tree().Contains(id) ? id : ContactsTree::kRoot;
    const TContInfo* card = selectedCard();
    selectionText_ = card ? tree().Find(selected_)->Caption : std::string();
}

bool ContactsSelection::acceptEnabled() const
{
    return mode_ == Mode::Card ? viewEnabled() : !recipients_.empty();
}

std::string ContactsSelection::ViewCardId() const
{
    const TContInfo* card = selectedCard();
    if (!card)
        return {};
    std::error_code ec;
    const fs::path file = CardFilePath(store_.contactsDir(), card->Id);
    return !file.empty() && fs::is_regular_file(file, ec) ? card->Id : std::string();
}

std::optional<TCardBox> ContactsSelection::Add()
{
    const TContInfo* card = selectedCard();
    if (mode_ != Mode::Addressees || !card)
        return std::nullopt;
    if (card->MainEmail.empty())
        return TCardBox{"Add addressees..", "This contact does not have e-mail address, please verify...", "",
                        TCardBox::Icon::Information};
    // Recipients are compared by main address, so two cards sharing one are listed once. The entry
    // is copied, which keeps the list valid when the tree is rebuilt.
    const bool listed = std::any_of(recipients_.begin(), recipients_.end(),
                                    [&](const TContInfo& r) { return r.MainEmail == card->MainEmail; });
    if (!listed)
        recipients_.push_back(*card);
    return std::nullopt;
}

std::string ContactsSelection::RecipientText(const TContInfo& entry)
{
    return entry.FullName + " (" + entry.MainEmail + ")";
}

std::optional<size_t> ContactsSelection::Remove(size_t index)
{
    if (index < recipients_.size())
        recipients_.erase(recipients_.begin() + static_cast<std::ptrdiff_t>(index));
    if (recipients_.empty())
        return std::nullopt;
    // With three recipients, removing index 2 leaves two and selects min(2, 1) = 1. The empty case
    // has to return earlier, since size() - 1 would wrap around.
    return std::min(index, recipients_.size() - 1);
}

std::vector<std::string> ContactsSelection::Accept() const
{
    std::vector<std::string> out;
    if (mode_ == Mode::Card) {
        // The card file is looked up again here, so the result is empty if it has disappeared
        // since the card was selected.
        if (std::string id = ViewCardId(); !id.empty())
            out.push_back(std::move(id));
        return out;
    }
    for (const TContInfo& r : recipients_)
        out.push_back(r.MainEmail);
    return out;
}

std::vector<TContactAddress> ContactAddresses(const fs::path& contactsDir)
{
    // Reads the contacts directory into a tree of its own, independent of any store; a failed read
    // gives an empty list, and a card without addresses adds nothing.
    ContactsTree tree;
    std::vector<TContactAddress> out;
    if (!LoadContactsTree(contactsDir, tree))
        return out;
    for (ContactsTree::NodeId id : tree.DepthFirst()) {
        const ContactsTree::Node* node = tree.Find(id);
        if (!node || node->Info.Kind != kContactCard)
            continue;
        for (const std::string& a : CommaTextItems(node->Info.EmailList))
            out.push_back({node->Info.FullName, a});
    }
    return out;
}

} // namespace velmar
