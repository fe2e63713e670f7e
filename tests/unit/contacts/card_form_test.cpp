/*
 * Checks how a contact card is loaded, edited, checked and saved, along with the field rules
 * around it. CardForm holds the card, its address list and the preferred address; LoadBound,
 * LoadCardId or LoadCarried fills it, and SaveBound or SaveCarried writes the card file and its
 * entry in contacts.xml through a ContactsStore. The PDS belongs to the entry and not to the card
 * file, so loading and saving have to keep the two together. An empty result from a load or from
 * SaveCarried means success; otherwise it is the box to show.
 */
#include "core/common/comma_text.h"
#include "core/contacts/card.h"
#include "core/contacts/contacts.h"
#include "core/contacts/contacts_store.h"
#include "core/mailbox/card_form.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmar {
namespace {

using velmar::testing::ScopedDir;
using velmar::testing::WriteFile;
namespace fs = std::filesystem;

// 44 characters, the shortest length for which PdsCheckOffered agrees: the first 43 of them are
// refused below.
const std::string kIdentity = "0123456789abcdefghijABCDEFGHIJ0123456789a7cb";
// The 44 of the identity, 16 more and a last four: 64 characters, which pass the full check. The
// checks look at content as well as length, so a changed character can alter the verdict.
const std::string kPds = kIdentity + "Pw16charsSecret!" + "5de8";

// Saves are told apart by Time alone; offset and validity are the same for each stamp.
TIsoTime Stamp(double days)
{
    TIsoTime t;
    t.Time = days;
    t.Offset = 60;
    t.Valid = 1;
    return t;
}

// A contact as the contacts manager holds it: entry in contacts.xml, card file beside.
TContInfo PutContact(const fs::path& dir, const std::string& id, const std::string& name,
                     const std::vector<std::string>& addresses, const std::string& pds = {})
{
    TCar card;
    // Marks the card as holding data; a form that finds no card file keeps this at 0.
    card.Filled = 1;
    card.Personal.FirstName = name;
    card.Personal.FullName = name;
    // The first address is the main one. An empty list must not reach front().
    card.Personal.MainEmail = addresses.empty() ? "" : addresses.front();
    card.Personal.EmailList = CommaText(addresses);
    // Passed on to the index entry made below, which is where a later load takes it from.
    card.Personal.PDS = pds;
    EXPECT_TRUE(WriteCardFile(CardFilePath(dir, id), card));
    TContInfo e = NewCardIndexEntry(card, id, Stamp(40000));
    EXPECT_TRUE(StoreCardEntry(dir, e));
    return e;
}

// The middle name is used only between a first and a last name. Without a first name just the last
// is offered, and a first and middle name with no last give nothing.
TEST(CardForm, FullNameSuggestionsFollowTheNamesPresent)
{
    struct Case {
        const char *first, *middle, *last;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"Ann", "B", "Cole", {"Ann B Cole", "Ann Cole", "Cole Ann B", "Cole Ann", "Cole, Ann B", "Cole, Ann"}},
        {"Ann", "", "Cole", {"Ann Cole", "Cole Ann", "Cole, Ann"}},
        {"Ann", "", "", {"Ann"}},
        {"Ann", "B", "", {}},
        {"", "", "Cole", {"Cole"}},
        {"", "B", "Cole", {"Cole"}},
        {"", "B", "", {}},
        {"", "", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FullNameSuggestions(c.first, c.middle, c.last), c.expected)
            << c.first << "|" << c.middle << "|" << c.last;
}

// One form goes through a chain of edits, each step starting from the list the one before left.
// The returned numbers are rows: where the address now stands, or which row to select after a
// deletion.
TEST(CardForm, PreferredAddressFollowsAddSetAndDelete)
{
    ScopedDir dir;
    ContactsStore contacts(dir.path());
    CardForm form(CardFormMode::Bound, contacts);
    using V = std::vector<std::string>;

    // The first address becomes preferred; later ones do not; duplicates and bad texts are refused.
    EXPECT_EQ(form.AddAddress("  Ann@Example.com "), 0u);
    EXPECT_EQ(form.AddAddress("b@x.org"), 1u);
    // Addresses are trimmed and put in lower case when added, so this repeats the first one.
    EXPECT_EQ(form.AddAddress("ann@example.com"), std::nullopt);
    EXPECT_EQ(form.AddAddress("not an address"), std::nullopt);
    EXPECT_EQ(form.AddAddress("c@x.org"), 2u);
    EXPECT_EQ(form.addresses(), (V{"ann@example.com", "b@x.org", "c@x.org"}));
    EXPECT_EQ(form.preferred(), "ann@example.com");

    // Set preferred moves the address to the top.
    EXPECT_EQ(form.SetPreferred(2), 0u);
    // The others keep their order and move down one place.
    EXPECT_EQ(form.addresses(), (V{"c@x.org", "ann@example.com", "b@x.org"}));
    EXPECT_EQ(form.preferred(), "c@x.org");
    EXPECT_TRUE(form.IsPreferred(0));

    // Deleting another address keeps the preferred one and selects the one before.
    EXPECT_EQ(form.DeleteAddress(2), 1u);
    // The list is now c, ann; the returned row 1 is ann, which stood before the deleted b.
    EXPECT_EQ(form.preferred(), "c@x.org");

    // Deleting the preferred address at the top makes the first entry preferred.
    form.AddAddress("d@x.org");
    // From c, ann, d the top entry goes, so row 0 is now ann.
    EXPECT_EQ(form.DeleteAddress(0), 0u);
    EXPECT_EQ(form.addresses(), (V{"ann@example.com", "d@x.org"}));
    EXPECT_EQ(form.preferred(), "ann@example.com");

    // Deleting the preferred address lower down makes the entry before it preferred, moved to the top.
    form.SetPreferred(1);
    // Setting row 1 preferred turned ann, d into d, ann; the new address goes to the end and
    // leaves d preferred.
    form.AddAddress("e@x.org");
    ASSERT_EQ(form.addresses(), (V{"d@x.org", "ann@example.com", "e@x.org"}));
    form.SetPreferred(2);
    ASSERT_EQ(form.addresses(), (V{"e@x.org", "d@x.org", "ann@example.com"}));
    EXPECT_EQ(form.DeleteAddress(0), 0u);
    EXPECT_EQ(form.preferred(), "d@x.org");

    // Taking an address out for editing leaves a preferred address missing
    // from the list; a save settles on the first entry.
    EXPECT_EQ(form.TakeAddress(0), "d@x.org");
    // The list holds just ann while d is still the preferred address. Without this step a save
    // would carry a main address that is not in the list.
    form.SettleAddresses();
    EXPECT_EQ(form.preferred(), "ann@example.com");
    // With the list empty there is no preferred address; the next one added becomes it.
    form.DeleteAddress(0);
    // Deleting from the empty list is allowed and leaves no row to select.
    EXPECT_EQ(form.DeleteAddress(0), std::nullopt);
    form.SettleAddresses();
    EXPECT_EQ(form.preferred(), "");
    form.AddAddress("f@x.org");
    EXPECT_EQ(form.preferred(), "f@x.org");
}

TEST(CardForm, PhotoScalingSizesAndPlacement)
{
    struct Case {
        int w, h;
        TPhotoSize expected;
    };
    // The longer side becomes 100 and the other follows in proportion, so 400 x 100 gives 100 x
    // 25. Small pictures are enlarged: 50 x 50 fills the square.
    const std::vector<Case> cases = {
        {400, 100, {100, 25}}, {100, 400, {25, 100}}, {100, 100, {100, 100}}, {50, 50, {100, 100}},
        {300, 120, {100, 40}},
        // Halves round to even: 2.5 -> 2, 1.5 -> 2, 3.5 -> 4.
        {200, 5, {100, 2}}, {200, 3, {100, 2}}, {200, 7, {100, 4}},
        // A sliver keeps one pixel; no pixels, no picture.
        {10000, 1, {100, 1}}, {0, 10, {0, 0}}, {-5, 10, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaledPhotoSize(c.w, c.h), c.expected) << c.w << "x" << c.h;

    // Makes a solid red picture, three bytes to a pixel with no padding between rows, so red can
    // be told from the white margin.
    auto placed = [](int w, int h) {
        std::vector<uint8_t> red(static_cast<size_t>(w) * h * 3);
        for (size_t i = 0; i < red.size(); i += 3)
            red[i] = 255;
        return PlacePhoto(red.data(), red.size(), w, h, static_cast<size_t>(w) * 3);
    };
    auto pixel = [](const std::vector<uint8_t>& img, int x, int y) {
        // Three bytes a pixel, row after row: x 0, y 37 starts at (37 * 100 + 0) * 3 = 11100.
        const size_t at = (static_cast<size_t>(y) * kPhotoSide + x) * 3;
        return std::tuple(img[at], img[at + 1], img[at + 2]);
    };
    const auto red = std::tuple<uint8_t, uint8_t, uint8_t>(255, 0, 0);
    const auto white = std::tuple<uint8_t, uint8_t, uint8_t>(255, 255, 255);
    // 100 x 25 sits on rows 37 to 61; 25 x 100 on columns 37 to 61.
    const auto wide = placed(400, 100);
    // The result is the full square whatever the picture's shape. Checked first because pixel()
    // reads without a bounds check.
    ASSERT_EQ(wide.size(), 100u * 100 * 3);
    // The 75 free rows split as 75 / 2 = 37 above and 38 below, so row 36 is the last white one
    // and row 37 the first red.
    EXPECT_EQ(pixel(wide, 0, 36), white);
    EXPECT_EQ(pixel(wide, 0, 37), red);
    EXPECT_EQ(pixel(wide, 99, 61), red);
    EXPECT_EQ(pixel(wide, 50, 62), white);
    const auto tall = placed(100, 400);
    EXPECT_EQ(pixel(tall, 36, 0), white);
    EXPECT_EQ(pixel(tall, 37, 0), red);
    EXPECT_EQ(pixel(tall, 61, 99), red);
    EXPECT_EQ(pixel(tall, 62, 50), white);

    // A buffer shorter than its sizes claim is refused, not read past.
    std::vector<uint8_t> small(10 * 10 * 3 - 1);
    // 10 rows of 30 bytes need 300 and the buffer has 299. An empty result is the refusal.
    EXPECT_TRUE(PlacePhoto(small.data(), small.size(), 10, 10, 30).empty());
    // Five rows would fit in the buffer, so the refusal here comes from the stride alone: 20 bytes
    // against 30 for a row.
    EXPECT_TRUE(PlacePhoto(small.data(), small.size(), 10, 5, 20).empty()); // stride below a row
}

TEST(CardForm, FieldRulesForCountriesWebsitesBirthdayAndPds)
{
    // The label is the code in capitals, and only for codes in the country table; others give an
    // empty label.
    EXPECT_EQ(CountryCodeLabel("fr"), "FR");
    EXPECT_EQ(CountryCodeLabel("FX"), "FX");
    EXPECT_EQ(CountryCodeLabel("xx"), "");
    EXPECT_EQ(CountryCodeLabel(""), "");

    EXPECT_EQ(WebsiteGoEnabled("http://"), false);
    EXPECT_EQ(WebsiteGoEnabled("http"), false);
    EXPECT_EQ(WebsiteGoEnabled("http://a.b"), true);
    EXPECT_EQ(WebsiteGoEnabled("https://a.b"), std::nullopt);

    // A leap day, so a conversion that loses or shifts a day shows. Only the date part and the
    // closing Z are fixed here, not the time between them.
    const std::string birthday = BirthdayText(1980, 2, 29);
    EXPECT_EQ(birthday.substr(0, 10), "1980-02-29");
    EXPECT_EQ(birthday.back(), 'Z');
    const auto back = BirthdayDate(birthday);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::tuple(back->year, back->month, back->day), std::tuple(1980, 2, 29));
    EXPECT_FALSE(BirthdayDate(""));
    EXPECT_FALSE(BirthdayDate("not a date"));

    // One character short of an identity, so no check is offered yet.
    EXPECT_FALSE(PdsCheckOffered(kIdentity.substr(0, 43)));
    EXPECT_TRUE(PdsCheckOffered(kIdentity));
    EXPECT_NE(PdsCheckBox(kPds).Detail.find("Full PDS"), std::string::npos);
    EXPECT_NE(PdsCheckBox(kIdentity).Detail.find("PDS identity"), std::string::npos);
    // 64 characters whose full check fails but whose identity holds: an identity.
    std::string broken = kPds;
    // Position 62 lies in the last four of the 64 characters, outside the identity. The choice
    // between '0' and '1' makes sure the character really changes.
    broken[62] = broken[62] == '0' ? '1' : '0';
    EXPECT_NE(PdsCheckBox(broken).Detail.find("PDS identity"), std::string::npos);
    // The extra letter shifts the identity by one place, so neither check can hold.
    EXPECT_EQ(PdsCheckBox("x" + kIdentity).Text, "This PDS number is INVALID");
    EXPECT_EQ(PdsCheckBox("x" + kIdentity).Kind, TCardBox::Icon::SecurityError);
}

// Bound is the one editable mode here and the one that is not modal. A carried card can be saved
// but not edited, which is why Editable and SaveShown are separate.
TEST(CardForm, LayoutOfEachOpeningMode)
{
    struct Case {
        CardFormMode mode;
        bool editable, save, pds, modal;
    };
    const std::vector<Case> cases = {
        {CardFormMode::Bound, true, true, true, false},        {CardFormMode::SelectorView, false, false, true, true},
        {CardFormMode::OwnCard, false, false, true, true},     {CardFormMode::ComposeView, false, false, false, true},
        {CardFormMode::Carried, false, true, false, true},
    };
    for (const Case& c : cases) {
        const TCardFormLayout l = CardFormLayoutOf(c.mode);
        EXPECT_EQ(std::tuple(l.Editable, l.SaveShown, l.PdsShown, l.Modal),
                  std::tuple(c.editable, c.save, c.pds, c.modal))
            << static_cast<int>(c.mode);
    }
}

TEST(CardForm, LoadingTakesThePdsFromTheIndexAndReportsUnreadableFiles)
{
    ScopedDir dir;
    const TContInfo ann = PutContact(dir.path(), "a1", "Ann", {"ann@x.org", "ann2@x.org"}, kIdentity);
    ContactsStore contacts(dir.path());

    CardForm byId(CardFormMode::SelectorView, contacts);
    EXPECT_FALSE(byId.LoadCardId("a1"));
    // The PDS has to come back although the load names only the id.
    EXPECT_EQ(byId.card().Personal.PDS, kIdentity);
    EXPECT_EQ(byId.addresses(), (std::vector<std::string>{"ann@x.org", "ann2@x.org"}));
    EXPECT_EQ(byId.preferred(), "ann@x.org");

    // A new contact without a card file opens empty and quietly.
    CardForm fresh(CardFormMode::Bound, contacts);
    TContInfo none;
    none.Id = "nofile";
    // A missing file is no error, as a new contact has none yet; an existing file that cannot be
    // read, below, does give a box.
    EXPECT_FALSE(fresh.LoadBound(none));
    EXPECT_EQ(fresh.card().Filled, 0u);

    WriteFile(dir / "bad.dat", "not zlib at all");
    TContInfo bad;
    bad.Id = "bad";
    // The form is a temporary; the box is kept as a value and outlives it.
    const auto box = CardForm(CardFormMode::Bound, contacts).LoadBound(bad);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->Detail, "Cannot decompress data.");
    // A carried card is text from a message, not a file, but when it is unreadable it is reported
    // in a box all the same.
    const auto carried = CardForm(CardFormMode::Carried, contacts).LoadCarried("!!!!");
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->Caption, "Open document...");
}

// Runs one contact through a refused PDS, a failed index write and then good saves. The refused
// steps come first, so the entry must still be empty after each of them.
TEST(CardForm, BoundSaveWritesTheCardAndUpdatesTheEntry)
{
    ScopedDir dir;
    PutContact(dir.path(), "c1", "", {});
    ContactsStore contacts(dir.path());
    // Set by hand before the save, to show later that saving does not put the default colour back.
    ASSERT_TRUE(contacts.SetColor(*contacts.FindCard("c1"), 255).ok());
    const TContInfo& entry = *contacts.CardEntry("c1");
    CardForm form(CardFormMode::Bound, contacts);
    ASSERT_FALSE(form.LoadBound(entry));
    form.card().Personal.FirstName = "Ann";
    form.card().Personal.LastName = "Cole";
    // Left empty so that the caption has to come from another field.
    form.card().Personal.FullName = "";
    form.card().Home.Website = "http://";
    form.AddAddress("ann@x.org");
    form.AddAddress("cole@x.org");
    // Moves cole to the top, which the saved address order below depends on.
    form.SetPreferred(1);

    // An invalid PDS blocks the save and writes nothing.
    form.card().Personal.PDS = "x" + kIdentity;
    const auto blocked = form.SaveBound("c1", Stamp(41000));
    EXPECT_TRUE(blocked.PdsInvalid);
    EXPECT_FALSE(blocked.Saved);
    ASSERT_TRUE(blocked.Box);
    EXPECT_EQ(blocked.Box->Text, "The PDS signature is INVALID");
    // Still the empty address of the stored contact: a refused save must not touch the entry.
    EXPECT_EQ(entry.MainEmail, "");

    // The index cannot be written: nothing is saved and the box says why.
    form.card().Personal.PDS = kIdentity;
    {
        // Only contacts.xml fails, so the card file could still be written. The checks below make
        // sure the old one is in place, and the block ends the failure before the next save.
        velmar::testing::AtomicWriteFailure failing("rename", "contacts.xml");
        const auto refused = form.SaveBound("c1", Stamp(41000));
        EXPECT_FALSE(refused.Saved);
        ASSERT_TRUE(refused.Box);
        EXPECT_NE(refused.Box->Detail.find("Cannot write"), std::string::npos) << refused.Box->Detail;
        // The edits stay pending after a failure, so the same form can be saved again, as it is
        // below.
        EXPECT_TRUE(form.changed());
        EXPECT_EQ(entry.MainEmail, "");
        TCar kept;
        ASSERT_EQ(ReadCardFile(CardFilePath(dir.path(), "c1"), kept), kCardRead);
        EXPECT_EQ(kept.Personal.MainEmail, "");
    }

    // A PDS identity is accepted; the entry follows the card, in the store and on disk.
    const auto saved = form.SaveBound("c1", Stamp(41000));
    ASSERT_TRUE(saved.Saved);
    // With no full name the last name becomes the caption, though a first name is there.
    EXPECT_EQ(saved.Caption, "Cole");
    // The same checks run on the store's entry and on the one read from disk, so neither can fall
    // behind the other.
    for (const TContInfo& e : {*contacts.CardEntry("c1"), *FindCardById(dir.path(), "c1")}) {
        EXPECT_EQ(e.MainEmail, "cole@x.org");
        // The preferred address comes first, not the order in which they were added.
        EXPECT_EQ(e.EmailList, "cole@x.org,ann@x.org");
        EXPECT_EQ(e.NameList, "Ann,,Cole");
        EXPECT_EQ(e.Pds, kIdentity);
        EXPECT_EQ(e.Date.Time, 41000);
        EXPECT_EQ(e.Color, 255); // the user's colour stays
    }
    EXPECT_EQ(contacts.tree().Find(*contacts.FindCard("c1"))->Caption, "Cole");
    EXPECT_FALSE(form.changed());

    TCar back;
    ASSERT_EQ(ReadCardFile(CardFilePath(dir.path(), "c1"), back), kCardRead);
    EXPECT_EQ(back.Personal.MainEmail, "cole@x.org");
    EXPECT_EQ(back.Personal.PDS, ""); // never in the card file
    // The bare prefix is stored as it stands, although no website can be opened from it.
    EXPECT_EQ(back.Home.Website, "http://");

    // A pending photo replaces the stored one; deleting it keeps the stored one.
    form.SetPendingPhoto("QUJD");
    ASSERT_TRUE(form.SaveBound("c1", Stamp(41001)).Saved);
    form.DeletePhoto();
    ASSERT_TRUE(form.SaveBound("c1", Stamp(41002)).Saved);
    ASSERT_EQ(ReadCardFile(CardFilePath(dir.path(), "c1"), back), kCardRead);
    EXPECT_EQ(back.Personal.Photo, "QUJD");

    // All names and addresses empty: the caption stays.
    CardForm empty(CardFormMode::Bound, contacts);
    // Written to the directory while the store is open, so the store has to take in c2 before it
    // can save it.
    PutContact(dir.path(), "c2", "", {});
    // The form was never loaded: saving an empty card works, and the missing caption tells the
    // caller to leave the old one.
    const auto unnamed = empty.SaveBound("c2", Stamp(1));
    EXPECT_TRUE(unnamed.Saved);
    EXPECT_EQ(unnamed.Caption, std::nullopt);
}

// A card that came with a message is saved first over a contact that shares an address with it,
// then as a new contact when no address is known.
TEST(CardForm, CarriedCardSavesOverAKnownContactKeepingItsPds)
{
    ScopedDir dir;
    PutContact(dir.path(), "known", "Bob Old", {"bob@old.org", "bob@x.org"}, kIdentity);

    // Has no PDS of its own. The one expected at the end can only be the stored contact's.
    TCar carried;
    carried.Filled = 1;
    carried.Personal.FullName = "Bob New";
    carried.Personal.MainEmail = "bob@new.org";
    carried.Personal.EmailList = "bob@new.org,bob@x.org";
    // Writing a file and reading its text gives the form in which a message carries a card. The
    // file is removed so that it does not stay among the contacts' card files.
    WriteCardFile(dir / "tmp.dat", carried);
    const std::string text = CardFileText(dir / "tmp.dat");
    fs::remove(dir / "tmp.dat");

    ContactsStore contacts(dir.path());
    CardForm form(CardFormMode::Carried, contacts);
    ASSERT_FALSE(form.LoadCarried(text));
    EXPECT_TRUE(form.saveEnabled());
    // Found by a later address of the list, which is not the contact's main address.
    const auto match = form.CarriedMatch();
    ASSERT_TRUE(match);
    EXPECT_EQ(match->Id, "known");
    const TCardBox question = CardForm::OverrideQuestion(*match);
    EXPECT_EQ(question.Text, "This card seems to be already in your contacts");
    EXPECT_EQ(question.Detail,
              "Would you like to override the card from \"Bob Old\"? (The PDS Signature will not be modified)");

    // With a match the card is written under the known contact's id, so no second contact appears.
    ASSERT_FALSE(form.SaveCarried(match, Stamp(42000)));
    // Saved once, the carried card cannot be saved again from this form.
    EXPECT_FALSE(form.saveEnabled());
    const auto entry = FindCardById(dir.path(), "known");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->FullName, "Bob New");
    // The name is replaced while the PDS stays, as the question promised.
    EXPECT_EQ(entry->Pds, kIdentity);
    EXPECT_EQ(entry->Color, kContactCardColor);
    TCar back;
    ASSERT_EQ(ReadCardFile(CardFilePath(dir.path(), "known"), back), kCardRead);
    EXPECT_EQ(back.Personal.FullName, "Bob New");

    // Unknown addresses: a new contact under a new id.
    CardForm other(CardFormMode::Carried, contacts);
    // Both the main address and the list change, since a match on either would find the known
    // contact again.
    carried.Personal.MainEmail = "zed@z.org";
    carried.Personal.EmailList = "zed@z.org";
    WriteCardFile(dir / "tmp.dat", carried);
    ASSERT_FALSE(other.LoadCarried(CardFileText(dir / "tmp.dat")));
    fs::remove(dir / "tmp.dat");
    EXPECT_FALSE(other.CarriedMatch());
    // Without a match SaveCarried picks an id itself; the lookup by address finds the entry, and
    // the id then leads to the card file.
    ASSERT_FALSE(other.SaveCarried(std::nullopt, Stamp(42001)));
    const auto added = FindCardByAddress(dir.path(), "zed@z.org");
    ASSERT_TRUE(added);
    EXPECT_NE(added->Id, "known");
    EXPECT_TRUE(fs::exists(CardFilePath(dir.path(), added->Id)));
}

TEST(CardForm, ClosingQuestionsAndUnnamedCaptions)
{
    EXPECT_TRUE(CardForm::CaptionIsUnnamed(""));
    // The placeholder text counts as no name, just as an empty caption does, and the match covers
    // its spaces.
    EXPECT_TRUE(CardForm::CaptionIsUnnamed("< unnamed >"));
    EXPECT_FALSE(CardForm::CaptionIsUnnamed("Ann"));
    EXPECT_EQ(CardForm::UnsavedQuestion().Text, "This card was not saved...");
    EXPECT_EQ(CardForm::UnnamedQuestion().Choice, TCardBox::Buttons::YesNoCancel);
}

} // namespace
} // namespace velmar
