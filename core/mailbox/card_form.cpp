/*
 * Holds the state and rules of the contact card form, along with helpers for its names, dates,
 * photos and message boxes. The Load methods read a card and pass it to Take, which fills card_,
 * addresses_ and preferred_. Edits to addresses and the photo stay in separate fields and set
 * changed_. On saving, SettleAddresses makes the preferred address agree with the list, CardToSave
 * merges the edits into a copy of card_, and SaveBound or SaveCarried hands that copy to the
 * store.
 */
#include "core/mailbox/card_form.h"

#include "core/common/comma_text.h"
#include "core/common/locale_tables.h"
#include "core/common/text_util.h"
#include "core/mailbox/mail_session.h"
#include "core/pds/pds.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace velmar {

namespace fs = std::filesystem;

namespace {

// The separator depends on whether text has been collected, not on the next part, so an empty
// later part would leave a stray separator. Callers pass parts they have already found non-empty.
std::string Join(std::initializer_list<std::string_view> parts, std::string_view sep)
{
    std::string out;
    for (std::string_view p : parts) {
        if (!out.empty())
            out += sep;
        out += p;
    }
    return out;
}

bool FileExists(const fs::path& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

} // namespace

// The braces fill TCardFormLayout by position: reordering its fields would change what each mode
// shows.
TCardFormLayout CardFormLayoutOf(CardFormMode mode)
{
    switch (mode) {
    case CardFormMode::Bound: return {true, true, true, false};
    case CardFormMode::SelectorView:
    case CardFormMode::OwnCard: return {false, false, true, true};
    case CardFormMode::ComposeView: return {false, false, false, true};
    case CardFormMode::Carried: return {false, true, false, true};
    }
    return {};
}

// The order is the order of the suggestions. "Ann", "Mary", "Lee" give "Ann Mary Lee", "Ann Lee",
// "Lee Ann Mary", "Lee Ann", "Lee, Ann Mary" and "Lee, Ann". A last name without a first stands
// alone, and a middle name beside it is ignored.
std::vector<std::string> FullNameSuggestions(std::string_view first, std::string_view middle, std::string_view last)
{
    const bool f = !first.empty(), m = !middle.empty(), l = !last.empty();
    if (f && m && l)
        return {Join({first, middle, last}, " "), Join({first, last}, " "),          Join({last, first, middle}, " "),
                Join({last, first}, " "),         std::string(last) + ", " + Join({first, middle}, " "),
                std::string(last) + ", " + std::string(first)};
    if (f && l)
        return {Join({first, last}, " "), Join({last, first}, " "), std::string(last) + ", " + std::string(first)};
    if (f && !m)
        return {std::string(first)};
    if (l && !f)
        return {std::string(last)};
    return {};
}

// The first non-empty field wins, from full name down to main address. No value means the card has
// nothing to be called by.
std::optional<std::string> SavedCardCaption(const TCar& card)
{
    for (const std::string* s : {&card.Personal.FullName, &card.Personal.LastName, &card.Personal.FirstName,
                                 &card.Personal.MainEmail})
        if (!s->empty())
            return *s;
    return std::nullopt;
}

std::string CountryCodeLabel(std::string_view code)
{
    if (code.empty())
        return {};
    const std::string lower = ToLowerAscii(code);
    // The table is compared in lower case while the label is shown in upper case; a code that is
    // not in the table gives an empty label.
    for (const auto& row : CountryTable())
        if (row.second == lower) {
            std::string upper = lower;
            // toupper is undefined for negative values other than EOF, hence the unsigned char
            // parameter.
            std::transform(upper.begin(), upper.end(), upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            return upper;
        }
    return {};
}

std::optional<bool> WebsiteGoEnabled(std::string_view text)
{
    if (text.size() <= 7)
        return false;
    if (text.substr(0, 7) == "http://")
        return true;
    return std::nullopt;
}

// The date is stored as midnight with a zero offset.
std::string BirthdayText(int year, int month, int day)
{
    TIsoTime stamp;
    stamp.Time = CivilToDays(CivilTime{year, month, day, 0, 0, 0});
    stamp.Offset = 0;
    stamp.Valid = 1;
    return IsoToText(stamp);
}

std::optional<CivilTime> BirthdayDate(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    // Text that does not parse and a stamp marked not valid both count as no birthday.
    const auto stamp = IsoFromText(text, 0, 0.0);
    if (!stamp || !stamp->Valid)
        return std::nullopt;
    return DaysToCivil(stamp->Time);
}

// Tests length alone: 43 characters are too few, 44 are enough. Whether the number is valid is
// decided by PdsCheckBox.
bool PdsCheckOffered(std::string_view text) { return text.size() > 43; }

TCardBox PdsCheckBox(std::string_view text)
{
    using I = TCardBox::Icon;
    // The full signature is tested first because its message promises more; the identity test
    // handles what remains.
    if (PdsIsValid(text))
        return {"PDS Signature...", "This PDS number is VALID",
                "This number is a Full PDS Signature. You can validate and decrypt e-mails sent to you by this user.",
                I::SecurityInformation};
    if (PdsIdentityIsValid(text))
        return {"PDS Signature...", "This PDS number is VALID",
                "This number is a PDS identity. You can validate (but not decrypt) e-mails sent to you by this user.",
                I::SecurityInformation};
    return {"PDS Signature...", "This PDS number is INVALID", "", I::SecurityError};
}

// Fits the longer side to kPhotoSide, enlarging small pictures too. For 400 by 200 the ratio is 2,
// so the width becomes kPhotoSide and the height half of it. The lower bound of 1 keeps a very
// thin picture from vanishing.
TPhotoSize ScaledPhotoSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    const double r = static_cast<double>(width) / height;
    // nearbyint rounds halves to even in the default rounding mode.
    if (width > height)
        return {kPhotoSide, std::max(1, static_cast<int>(std::nearbyint(kPhotoSide / r)))};
    return {std::max(1, static_cast<int>(std::nearbyint(kPhotoSide * r))), kPhotoSide};
}

std::vector<uint8_t> PlacePhoto(const uint8_t* rgb, size_t bytes, int width, int height, size_t stride)
{
    const TPhotoSize size = ScaledPhotoSize(width, height);
    // A zero Width is how ScaledPhotoSize refuses non-positive dimensions. Testing it before the
    // stride keeps a negative width out of the unsigned cast.
    if (!rgb || size.Width == 0 || stride < static_cast<size_t>(width) * 3)
        return {};
    // The last row needs no padding: stride 100, width 32 and height 10 need 100 * 9 + 96 = 996
    // bytes. The 64-bit sum avoids int overflow.
    const uint64_t needed = static_cast<uint64_t>(stride) * (height - 1) + static_cast<uint64_t>(width) * 3;
    if (bytes < needed)
        return {};
    // Filled with white, which remains visible beside a picture that is not square.
    std::vector<uint8_t> out(static_cast<size_t>(kPhotoSide) * kPhotoSide * 3, 0xFF);
    // Steps are fixed-point numbers with 16 fraction bits. Nine source columns shown in four give
    // (8 << 16) / 4, a step of 2.0, so columns 0, 2, 4 and 6 are sampled.
    const uint64_t stepX = (static_cast<uint64_t>(width - 1) << 16) / size.Width;
    const uint64_t stepY = (static_cast<uint64_t>(height - 1) << 16) / size.Height;
    // Centres the picture; an odd remainder leaves the extra pixel at the right or bottom.
    const int left = (kPhotoSide - size.Width) / 2;
    const int top = (kPhotoSide - size.Height) / 2;
    for (int y = 0; y < size.Height; ++y) {
        const uint64_t sy = y * stepY;
        const size_t y0 = static_cast<size_t>(sy >> 16);
        // Needed for a picture one row high: the step is then 0 and y0 + 1 would lie past the only
        // row. The column clamp below does the same for a width of one.
        const size_t y1 = std::min<size_t>(y0 + 1, height - 1);
        const uint64_t fy = sy & 0xFFFF;
        for (int x = 0; x < size.Width; ++x) {
            const uint64_t sx = x * stepX;
            const size_t x0 = static_cast<size_t>(sx >> 16);
            const size_t x1 = std::min<size_t>(x0 + 1, width - 1);
            const uint64_t fx = sx & 0xFFFF;
            uint8_t* dst = &out[(static_cast<size_t>(top + y) * kPhotoSide + (left + x)) * 3];
            for (int c = 0; c < 3; ++c) {
                const uint64_t p00 = rgb[y0 * stride + x0 * 3 + c], p01 = rgb[y0 * stride + x1 * 3 + c];
                const uint64_t p10 = rgb[y1 * stride + x0 * 3 + c], p11 = rgb[y1 * stride + x1 * 3 + c];
                // The two weights add up to 0x10000, so the shift brings the blend back to byte
                // range. With 100 and 200 and fx 0x4000 the result is 75 + 50 = 125. The rows are
                // blended the same way with fy.
                const uint64_t upper = (p00 * (0x10000 - fx) + p01 * fx) >> 16;
                const uint64_t lower = (p10 * (0x10000 - fx) + p11 * fx) >> 16;
                dst[c] = static_cast<uint8_t>((upper * (0x10000 - fy) + lower * fy) >> 16);
            }
        }
    }
    return out;
}

std::optional<TCardBox> CardReadBox(int readResult)
{
    if (readResult == kCardCannotOpen)
        return TCardBox{"Open document...", "Error occurred", "Cannot open file.", TCardBox::Icon::Error};
    if (readResult == kCardCannotDecompress)
        return TCardBox{"Open document...", "Error occurred", "Cannot decompress data.", TCardBox::Icon::Error};
    // Other results give no box, and callers take that as leave to go on.
    return std::nullopt;
}

TCardBox CardWriteFailedBox(std::string detail)
{
    return {"Save card...", "Error occurred", std::move(detail), TCardBox::Icon::Error};
}

// ---- the form --------------------------------------------------------------------------

CardForm::CardForm(CardFormMode mode, ContactsStore& store)
    : mode_(mode), layout_(CardFormLayoutOf(mode)), store_(store)
{
}

std::optional<TCardBox> CardForm::Take(int readResult, TCar card, const std::string& pds)
{
    // A failed read returns before any field is touched, so the form keeps what it showed.
    if (readResult != kCardRead)
        return CardReadBox(readResult);
    card_ = std::move(card);
    // Whatever PDS the card text held is overwritten by the caller's value: the contact entry's
    // for stored cards, empty for carried ones.
    card_.Personal.PDS = pds;
    addresses_ = CommaTextItems(card_.Personal.EmailList);
    preferred_ = card_.Personal.MainEmail;
    pendingPhoto_.clear();
    changed_ = false;
    return std::nullopt;
}

std::optional<TCardBox> CardForm::LoadBound(const TContInfo& entry)
{
    const fs::path file = CardFilePath(store_.contactsDir(), entry.Id);
    // A new contact has no card file yet: the window starts empty.
    if (!FileExists(file))
        return std::nullopt;
    TCar card;
    const int read = ReadCardFile(file, card);
    return Take(read, std::move(card), entry.Pds);
}

std::optional<TCardBox> CardForm::LoadCardId(std::string_view cardId)
{
    const fs::path file = CardFilePath(store_.contactsDir(), cardId);
    if (!FileExists(file))
        return std::nullopt;
    const TContInfo* entry = store_.CardEntry(cardId);
    const std::string pds = entry ? entry->Pds : std::string();
    TCar card;
    const int read = ReadCardFile(file, card);
    return Take(read, std::move(card), pds);
}

std::optional<TCardBox> CardForm::LoadCarried(std::string_view cardText)
{
    TCar card;
    const int read = ReadCardText(cardText, card);
    return Take(read, std::move(card), {});
}

bool CardForm::saveEnabled() const
{
    // A bound card can be saved once something has changed. Elsewhere Save needs no edit, but it
    // stays off after a successful SaveCarried.
    if (mode_ == CardFormMode::Bound)
        return changed_;
    return layout_.SaveShown && !carriedSaved_;
}

bool CardForm::IsPreferred(size_t index) const
{
    return index < addresses_.size() && addresses_[index] == preferred_;
}

bool CardForm::CanAddAddress(std::string_view text) { return CheckedAddress(text).has_value(); }

std::optional<size_t> CardForm::AddAddress(std::string_view text)
{
    const auto address = CheckedAddress(text);
    if (!address || std::find(addresses_.begin(), addresses_.end(), *address) != addresses_.end())
        return std::nullopt;
    addresses_.push_back(*address);
    // The new entry is left out of the search. If the preferred address is not among the earlier
    // ones, as with an empty list or after TakeAddress removed it, the new address takes over that
    // role.
    if (preferred_ == *address || std::find(addresses_.begin(), addresses_.end() - 1, preferred_) == addresses_.end() - 1)
        preferred_ = *address;
    changed_ = true;
    return addresses_.size() - 1;
}

std::string CardForm::TakeAddress(size_t index)
{
    if (index >= addresses_.size())
        return {};
    std::string out = addresses_[index];
    // preferred_ is left alone even if it named this address, so AddAddress can pass the role to
    // the edited text. If nothing is added back, SettleAddresses picks a replacement on save.
    addresses_.erase(addresses_.begin() + static_cast<std::ptrdiff_t>(index));
    changed_ = true;
    return out;
}

std::optional<size_t> CardForm::SetPreferred(size_t index)
{
    if (index >= addresses_.size())
        return std::nullopt;
    // Moves one entry to the front and keeps the order of the others: a, b, c with index 2 becomes
    // c, a, b. The result is therefore index 0.
    std::rotate(addresses_.begin(), addresses_.begin() + static_cast<std::ptrdiff_t>(index),
                addresses_.begin() + static_cast<std::ptrdiff_t>(index) + 1);
    preferred_ = addresses_.front();
    changed_ = true;
    return 0;
}

std::optional<size_t> CardForm::DeleteAddress(size_t index)
{
    // A bad index deletes nothing and selects the first entry, if there is one.
    if (index >= addresses_.size())
        return addresses_.empty() ? std::nullopt : std::optional<size_t>(0);
    addresses_.erase(addresses_.begin() + static_cast<std::ptrdiff_t>(index));
    changed_ = true;
    if (addresses_.empty())
        return std::nullopt;
    size_t select = index > 0 ? index - 1 : 0;
    // Deleting the preferred address promotes the neighbour chosen above. From a, b, c with c
    // preferred, deleting index 2 picks b, which moves to the front, and the selection becomes 0.
    if (std::find(addresses_.begin(), addresses_.end(), preferred_) == addresses_.end())
        select = *SetPreferred(select);
    return select;
}

// Afterwards preferred_ is in the list, or empty when the list is empty. Both save methods call
// this before CardToSave, which copies preferred_ unchecked.
void CardForm::SettleAddresses()
{
    if (addresses_.empty())
        preferred_.clear();
    else if (std::find(addresses_.begin(), addresses_.end(), preferred_) == addresses_.end())
        preferred_ = addresses_.front();
}

void CardForm::SetPendingPhoto(std::string base64Lines)
{
    pendingPhoto_ = std::move(base64Lines);
    changed_ = true;
}

void CardForm::DeletePhoto()
{
    // A photo stored before this window opened is kept: only a pending photo
    // replaces it on save.
    pendingPhoto_.clear();
    changed_ = true;
}

TCar CardForm::CardToSave() const
{
    TCar out = card_;
    out.Filled = 1;
    out.Personal.MainEmail = preferred_;
    out.Personal.EmailList = CommaText(addresses_);
    // Without a pending photo the one already in card_ is carried over.
    if (!pendingPhoto_.empty())
        out.Personal.Photo = pendingPhoto_;
    return out;
}

CardForm::TBoundSave CardForm::SaveBound(std::string_view cardId, const TIsoTime& now)
{
    TBoundSave out;
    const std::string& pds = card_.Personal.PDS;
    // An empty PDS is allowed. A bad one stops the save before the addresses are settled or the
    // store is touched.
    if (!pds.empty() && !PdsIsValid(pds) && !PdsIdentityIsValid(pds)) {
        out.Box = TCardBox{"PDS Signature...", "The PDS signature is INVALID",
                           "Please correct the error or clear the signature field.", TCardBox::Icon::SecurityError};
        out.PdsInvalid = true;
        return out;
    }
    SettleAddresses();
    TCar saved = CardToSave();
    std::optional<std::string> caption = SavedCardCaption(saved);
    // On failure card_, the pending photo and changed_ keep their values, so the save can be tried
    // again.
    if (auto written = store_.UpdateCard(cardId, saved, caption, now); !written) {
        out.Box = CardWriteFailedBox(written.error());
        return out;
    }
    card_ = std::move(saved);
    pendingPhoto_.clear();
    changed_ = false;
    out.Saved = true;
    out.Caption = std::move(caption);
    return out;
}

std::optional<TContInfo> CardForm::CarriedMatch() const
{
    std::vector<std::string> tried;
    // The preferred address goes first, so it decides when the card's addresses belong to
    // different contacts. Its second appearance in the list only repeats a lookup.
    if (!preferred_.empty())
        tried.push_back(preferred_);
    tried.insert(tried.end(), addresses_.begin(), addresses_.end());
    for (const std::string& a : tried)
        if (auto found = store_.CardByAddress(a))
            return found;
    return std::nullopt;
}

TCardBox CardForm::OverrideQuestion(const TContInfo& existing)
{
    std::string detail = "Would you like to override the card from \"" + existing.FullName + "\"?";
    if (!existing.Pds.empty())
        detail += " (The PDS Signature will not be modified)";
    return {"Save card...", "This card seems to be already in your contacts", detail, TCardBox::Icon::Question,
            TCardBox::Buttons::YesNoCancel};
}

std::optional<TCardBox> CardForm::SaveCarried(const std::optional<TContInfo>& existing, const TIsoTime& now)
{
    SettleAddresses();
    TCar saved = CardToSave();
    // A default result counts as success, so the add branch needs to set it only on failure.
    Result<void> written;
    if (existing) {
        // Overriding a contact keeps that contact's PDS, as OverrideQuestion tells the user.
        saved.Personal.PDS = existing->Pds;
        written = store_.UpdateCard(existing->Id, saved, NewCardCaption(saved), now);
    } else if (auto added = store_.AddCard(saved, now); !added) {
        written = Failure{added.error()};
    }
    if (!written)
        return CardWriteFailedBox(written.error());
    // The form takes over the PDS that was stored, which differs from its own when a contact was
    // overridden.
    card_.Personal.PDS = saved.Personal.PDS;
    carriedSaved_ = true;
    changed_ = false;
    return std::nullopt;
}

TCardBox CardForm::UnsavedQuestion()
{
    return {"Save card...", "This card was not saved...", "Would you like to save your changes?",
            TCardBox::Icon::Question, TCardBox::Buttons::YesNoCancel};
}

// The placeholder must match exactly, including the spaces inside the brackets.
bool CardForm::CaptionIsUnnamed(std::string_view caption) { return caption.empty() || caption == "< unnamed >"; }

TCardBox CardForm::UnnamedQuestion()
{
    return {"New card...", "You have not specified any name or e-mail",
            "If you continue closing, this card will be automatically deleted. Are you sure you want to continue?",
            TCardBox::Icon::Question, TCardBox::Buttons::YesNoCancel};
}

} // namespace velmar
