#pragma once
// The contacts selector: the contacts tree, Find / All, the selected card,
// and in addressee mode the recipients list; what Accept returns. It shows
// the contacts store's tree and follows its changes.
#include "core/mailbox/card_form.h"
#include "core/contacts/contacts.h"
#include "core/contacts/contacts_store.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmar {

class ContactsSelection final : private ContactsListener {
public:
    enum class Mode : uint8_t { Card = 0, Addressees = 1 };
    using NodeId = ContactsTree::NodeId;

    ContactsSelection(Mode mode, ContactsStore& contacts);
    ~ContactsSelection() override;
    ContactsSelection(const ContactsSelection&) = delete;
    ContactsSelection& operator=(const ContactsSelection&) = delete;

    // The contacts changed while shown: the tree (and the selection text)
    // is to be shown anew.
    std::function<void()> changed;

    Mode mode() const { return mode_; }
    // The window's client width.
    int clientWidth() const { return mode_ == Mode::Card ? 270 : 550; }

    // The whole contacts tree; false when contacts.xml cannot be read.
    bool LoadAll();
    const ContactsTree& tree() const;
    // An address node under a found card (no entry of its own); whether it
    // is the card's first address.
    bool IsAddressNode(NodeId id) const { return addressNodes_.count(id) != 0; }
    bool IsPreferredAddressNode(NodeId id) const;

    // The find field changed: its first character empties the tree until
    // Find; an empty field brings the whole tree back.
    void FindTextChanged(std::string_view text);
    void Find(std::string_view text);
    // "All": the field is cleared (the caller empties it) and the tree reloaded.
    void All();
    bool findEnabled() const { return findEnabled_; }
    bool allEnabled() const { return allEnabled_; }

    // kRoot clears the selection.
    void Select(NodeId id);
    NodeId selected() const { return selected_; }
    const std::string& selectionText() const { return selectionText_; }
    bool viewEnabled() const { return !selectionText_.empty(); }
    bool addEnabled() const { return mode_ == Mode::Addressees && selectedCard() != nullptr; }
    bool acceptEnabled() const;
    // The card id the View button opens; empty when none.
    std::string ViewCardId() const;

    // Addressee mode: adds the selected card; a box when it has no main address.
    std::optional<TCardBox> Add();
    const std::vector<TContInfo>& recipients() const { return recipients_; }
    static std::string RecipientText(const TContInfo& entry);
    // The recipient to select afterwards, nullopt for an empty list.
    std::optional<size_t> Remove(size_t index);
    bool removeEnabled() const { return !recipients_.empty(); }

    // Card mode: the selected card's id (when its card file exists);
    // addressee mode: the recipients' main addresses in order.
    std::vector<std::string> Accept() const;

private:
    void ContactsChanged(const TContactsChange& change) override;
    const TContInfo* selectedCard() const;
    // An empty tree shown, ready for results.
    void Reload();

    Mode mode_;
    ContactsStore& store_;
    ContactsSubscription subscription_;
    bool showingStore_ = false;
    ContactsTree results_;
    std::string foundText_; // what the results shown were found for
    std::unordered_map<NodeId, bool> addressNodes_;
    NodeId selected_ = ContactsTree::kRoot;
    std::string selectionText_;
    std::string findText_;
    bool findEnabled_ = false;
    bool allEnabled_ = false;
    std::vector<TContInfo> recipients_;
};

// Every (full name, address) pair of the contacts, cards in document order,
// each card's addresses in its order; for completing an address field.
struct TContactAddress {
    std::string FullName;
    std::string Address;
};
std::vector<TContactAddress> ContactAddresses(const std::filesystem::path& contactsDir);

} // namespace velmar
