#pragma once
// The rules of the card editor: how it opens, the address list with its
// preferred address, full-name suggestions, birthday, countries, websites,
// the PDS check, photo scaling, and the bound and unbound saves. The window
// shows this state and forwards the user's actions.
#include "core/common/iso_time.h"
#include "core/contacts/card.h"
#include "core/contacts/contacts.h"
#include "core/contacts/contacts_store.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// A message box the window shows.
struct TCardBox {
    enum class Icon : uint8_t { Information, Error, Question, SecurityInformation, SecurityError };
    enum class Buttons : uint8_t { Ok, YesNoCancel };
    std::string Caption;
    std::string Text;
    std::string Detail;
    Icon Kind = Icon::Information;
    Buttons Choice = Buttons::Ok;
};

// Who opened the editor.
enum class CardFormMode : uint8_t {
    Bound,        // the contacts manager, for one of its contacts
    SelectorView, // the contacts selector's View
    OwnCard,      // the accounts manager's view of the user's card
    ComposeView,  // a compose window's "View card content"
    Carried,      // a read window's "Show card"
};

struct TCardFormLayout {
    bool Editable = false;
    bool SaveShown = false;
    bool PdsShown = false;
    bool Modal = true;
};
TCardFormLayout CardFormLayoutOf(CardFormMode mode);

// The full-name box's list for these names, in order.
std::vector<std::string> FullNameSuggestions(std::string_view first, std::string_view middle, std::string_view last);

// The caption a saved card gives its tree node: the first non-empty of full
// name, last name, first name and preferred address; nullopt when all are empty.
std::optional<std::string> SavedCardCaption(const TCar& card);

// The code label of a country code: the code in capitals when it is one of
// the country table, else empty.
std::string CountryCodeLabel(std::string_view code);

// "Go..." after an edit of a website box: false for 7 characters or fewer,
// true for a longer text beginning with "http://", nullopt to leave it.
std::optional<bool> WebsiteGoEnabled(std::string_view text);

// Birthday as stored: the ISO text of that date at midnight with offset 0.
std::string BirthdayText(int year, int month, int day);
// The date of a stored birthday; nullopt when it holds no valid date.
std::optional<CivilTime> BirthdayDate(std::string_view text);

// "Check PDS Signature integrity" is offered for more than 43 characters.
bool PdsCheckOffered(std::string_view text);
TCardBox PdsCheckBox(std::string_view text);

// Photos: a picture is scaled to fit 100 x 100 and centred on white.
inline constexpr int kPhotoSide = 100;
struct TPhotoSize {
    int Width = 0;
    int Height = 0;
    bool operator==(const TPhotoSize&) const = default;
};
// Wider than high: 100 wide; otherwise 100 high; the other side rounded to
// nearest (halves to even), never below one pixel. Zero size for a picture
// without pixels.
TPhotoSize ScaledPhotoSize(int width, int height);
// A 100 x 100 RGB picture (3 bytes a pixel, rows packed): `rgb` (rows of
// `stride` bytes) resampled bilinearly to ScaledPhotoSize and centred on
// white. Empty when the source is not as large as its sizes say.
std::vector<uint8_t> PlacePhoto(const uint8_t* rgb, size_t bytes, int width, int height, size_t stride);

class CardForm {
public:
    // Cards are read and saved through `store`.
    CardForm(CardFormMode mode, ContactsStore& store);

    CardFormMode mode() const { return mode_; }
    const TCardFormLayout& layout() const { return layout_; }

    // Loading; a box when the card file cannot be read (the form stays empty).
    std::optional<TCardBox> LoadBound(const TContInfo& entry);
    std::optional<TCardBox> LoadCardId(std::string_view cardId);
    std::optional<TCardBox> LoadCarried(std::string_view cardText);

    // The card shown; the window writes its fields back into it before a save.
    const TCar& card() const { return card_; }
    TCar& card() { return card_; }

    bool changed() const { return changed_; }
    void SetChanged(bool changed) { changed_ = changed; }
    // Save is enabled: bound and changed, or a carried card not yet saved.
    bool saveEnabled() const;

    // Addresses: the list in the user's order and the preferred one.
    const std::vector<std::string>& addresses() const { return addresses_; }
    const std::string& preferred() const { return preferred_; }
    bool IsPreferred(size_t index) const;
    // The address check passes for the field's text.
    static bool CanAddAddress(std::string_view text);
    // Appends a new address and returns its index; nullopt for a duplicate
    // or a text failing the check (the field is cleared either way).
    std::optional<size_t> AddAddress(std::string_view text);
    // Takes an address out of the list for the field; empty for a bad index.
    std::string TakeAddress(size_t index);
    // Moves it to the top as the preferred address; the index to select.
    std::optional<size_t> SetPreferred(size_t index);
    // Removes it; the index to select afterwards, nullopt when the list is empty.
    std::optional<size_t> DeleteAddress(size_t index);
    // Before a save: no preferred address without addresses, and a preferred
    // address that is in the list.
    void SettleAddresses();

    // A photo added in this window (base64 lines), replacing the stored one on save.
    const std::string& pendingPhoto() const { return pendingPhoto_; }
    void SetPendingPhoto(std::string base64Lines);
    void DeletePhoto();

    // The card as saved: the fields already in card(), plus the addresses,
    // the pending photo and the PDS as given.
    TCar CardToSave() const;

    // Bound save of the contact `cardId`: its card file and entry through
    // the store. The outcome's caption is the entry's new caption (nullopt:
    // unchanged). On a failure the form stays changed and the box says why.
    struct TBoundSave {
        std::optional<TCardBox> Box;
        bool PdsInvalid = false; // show the Personal page and focus the PDS field
        bool Saved = false;
        std::optional<std::string> Caption;
    };
    TBoundSave SaveBound(std::string_view cardId, const TIsoTime& now);

    // Unbound save of a carried card: the contact it matches (by preferred
    // address, then each address in order), the question to ask about it,
    // and the save itself (`existing` when the user agreed to override it).
    std::optional<TContInfo> CarriedMatch() const;
    static TCardBox OverrideQuestion(const TContInfo& existing);
    std::optional<TCardBox> SaveCarried(const std::optional<TContInfo>& existing, const TIsoTime& now);

    // Closing a bound window.
    static TCardBox UnsavedQuestion();
    static bool CaptionIsUnnamed(std::string_view caption);
    static TCardBox UnnamedQuestion();

private:
    std::optional<TCardBox> Take(int readResult, TCar card, const std::string& pds);

    CardFormMode mode_;
    TCardFormLayout layout_;
    ContactsStore& store_;
    TCar card_;
    std::vector<std::string> addresses_;
    std::string preferred_;
    std::string pendingPhoto_;
    bool changed_ = false;
    bool carriedSaved_ = false;
};

// The boxes for a card that cannot be read, and for a write that failed
// (`detail` says why).
std::optional<TCardBox> CardReadBox(int readResult);
TCardBox CardWriteFailedBox(std::string detail = "Cannot save file.");

} // namespace velmar
