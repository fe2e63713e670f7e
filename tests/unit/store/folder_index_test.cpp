/*
 * Checks the path of a folder's index from index.xml into a list of entries and back, and how that
 * list is sorted and shown. Two readers turn the text into entries: FolderIndexFromXml, which is
 * lenient, and the quick index_read::ScanIndex, which either gives the same entries or declines
 * and leaves its list empty. LoadFolderIndex and SaveFolderIndex work on the file on disk, and the
 * tests compare saved files byte for byte. Sorting, date texts and incomplete dates depend on a
 * TLocalTime passed in by the caller, a zone in minutes and a moment in days, which lets the tests
 * fix both.
 */
#include "core/accounts/accounts.h"
#include "core/container/message_save.h"
#include "core/store/folder_index.h"
#include "core/store/index_scan.h"
#include "core/mailbox/message_store.h"
#include "core/store/store_layout.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

// The layout of index.xml, written by hand as another program would.
const char* kIndexText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Index Version=\"1.0\">\n"
    "  <Entry Id=\"0123456789abcdef0123456789abcdef\">\n"
    "    <Account>Home</Account>\n"
    "    <From Name=\"Bob &amp; &quot;Co&quot;\">bob@example.com</From>\n"
    "    <PDSchecksum>00112233445566778899aabbccddeeff</PDSchecksum>\n"
    "    <PDSstatus>1</PDSstatus>\n"
    "    <To Name=\"\">alice@example.com,\"Carol X\"</To>\n"
    "    <Subject>Fish &amp; chips &lt;today&gt;&#13;</Subject>\n"
    "    <Date>2011-05-07T14:03:22+02:00</Date>\n"
    "    <Mark>4227327</Mark>\n"
    "    <Readed>true</Readed>\n"
    "    <Encrypted>true</Encrypted>\n"
    "    <Priority>2</Priority>\n"
    "    <Status>1</Status>\n"
    "  </Entry>\n"
    "  <Entry Id=\"fedcba9876543210fedcba9876543210\">\n"
    "    <Account>Home</Account>\n"
    "    <From Name=\"\">carol@example.com</From>\n"
    "    <PDSchecksum />\n"
    "    <PDSstatus>255</PDSstatus>\n"
    "    <To Name=\"\">alice@example.com</To>\n"
    "    <Subject>   </Subject>\n"
    "    <Date>2012-01-01T00:00:00Z</Date>\n"
    "    <Mark>0</Mark>\n"
    "    <Readed>false</Readed>\n"
    "    <Encrypted>false</Encrypted>\n"
    "    <Priority>1</Priority>\n"
    "    <Status>0</Status>\n"
    "  </Entry>\n"
    "</Index>\n";

// Path uses backslashes, yet the index is found on disk under Home/Inbox. Owner selects the sort
// setting and the columns of the folder. Entries is a shared pointer and must be filled here,
// because the tests add to the list through it directly.
TFolderInfo InboxFolder()
{
    TFolderInfo f;
    f.Name = "Inbox";
    f.Path = "Home\\Inbox\\";
    f.Owner = kClassInbox;
    f.Kind = kKindInbox;
    f.Entries = std::make_shared<TFolderEntries>();
    return f;
}

TEST(FolderIndex, HandWrittenFileLoadsWithItsValuesAndSavesByteForByte)
{
    testing::ScopedDir dir;
    ASSERT_TRUE(CreateAccountDirectory(dir.path(), "Home"));
    TFolderInfo inbox = InboxFolder();
    WriteFile(dir / "Home/Inbox/index.xml", kIndexText);
    ASSERT_TRUE(LoadFolderIndex(dir.path(), inbox, LocalTimeNow()));
    ASSERT_EQ(inbox.Entries->Items.size(), 2u);
    const TFileInfo& e = *inbox.Entries->Items[0];
    EXPECT_EQ(e.From.Name, "Bob & \"Co\"");
    EXPECT_EQ(e.From.Email, "bob@example.com");
    EXPECT_EQ(e.To.Email, "alice@example.com,\"Carol X\"");
    // The file holds the carriage return as &#13;. An XML parser turns a raw one into a line feed,
    // so saving has to write the reference again for the value to survive.
    EXPECT_EQ(e.Subject, "Fish & chips <today>\r");
    EXPECT_EQ(IsoToText(e.Date), "2011-05-07T14:03:22+02:00");
    EXPECT_EQ(e.Mark, 4227327);
    EXPECT_EQ(e.PDSstatus, 1);
    EXPECT_TRUE(e.Readed);
    EXPECT_TRUE(e.Encrypted);
    EXPECT_EQ(e.Priority, 2);
    EXPECT_EQ(e.Status, 1);
    // FilePath is not stored in the index. Loading builds it from the folder, the Id and ".dat".
    EXPECT_EQ(e.FilePath, (dir / "Home/Inbox/0123456789abcdef0123456789abcdef.dat").string());
    // A subject of nothing but blanks is kept and not trimmed or treated as missing, or the second
    // entry would change when saved.
    EXPECT_EQ(inbox.Entries->Items[1]->Subject, "   ");
    EXPECT_EQ(CountEntries(inbox).Unread, 1u);

    // The hand-written file is removed first, so the bytes compared below can come only from the
    // save.
    fs::remove(dir / "Home/Inbox/index.xml");
    ASSERT_TRUE(SaveFolderIndex(dir.path(), inbox));
    EXPECT_EQ(ReadFile(dir / "Home/Inbox/index.xml"), kIndexText);
}

// A large index (read in two halves by two threads) loads every entry in file
// order, and saving it again gives the same file. Where the middle of the text
// is not a place to cut (inside a comment), it is read whole, with the same
// result.
TEST(FolderIndex, LargeIndexKeepsOrderAndSavesByteForByte)
{
    const std::string entry = std::string(kIndexText).substr(std::string(kIndexText).find("  <Entry"));
    // The 11 added characters are the length of "  </Entry>\n", so one ends just after the first
    // entry and can be repeated without a gap.
    const std::string one = entry.substr(0, entry.find("  </Entry>\n") + 11);
    constexpr int kCount = 5001;
    std::string entries;
    for (int i = 0; i < kCount; ++i) {
        std::string e = one;
        char id[40];
        // The number is padded to 32 hex digits, the exact length of the id it replaces. The
        // subject gets the number as well, so entry 17 reads "17 & chips <today>" and shows its
        // own place.
        std::snprintf(id, sizeof id, "%032x", i);
        e.replace(e.find("0123456789abcdef0123456789abcdef"), 32, id);
        e.replace(e.find("Fish"), 4, std::to_string(i));
        entries += e;
    }
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Index Version=\"1.0\">\n";
    const std::string plain = head + entries + "</Index>\n";
    // The comment is put in before the first entry that starts at or after 1000 bytes short of the
    // half. It is over 3000 bytes long, so the middle of the longer text falls inside it. A search
    // from there for the next "<Entry" meets the false one in the comment first, and cutting at
    // that point would give a wrong entry.
    const size_t middle = entries.find("  <Entry", entries.size() / 2 - 1000);
    const std::string commented = head + entries.substr(0, middle) + "<!-- " + std::string(3000, 'x') +
                                  " <Entry Id=\"not-one\"> -->\n" + entries.substr(middle) + "</Index>\n";
    for (const std::string* text : {&plain, &commented}) {
        testing::ScopedDir dir;
        ASSERT_TRUE(CreateAccountDirectory(dir.path(), "Home"));
        WriteFile(dir / "Home/Inbox/index.xml", *text);
        TFolderInfo inbox = InboxFolder();
        ASSERT_TRUE(LoadFolderIndex(dir.path(), inbox, LocalTimeNow()));
        ASSERT_EQ(inbox.Entries->Items.size(), size_t(kCount));
        // Besides both ends, the places around the half are looked at (2499, 2500 and 2501), where
        // entries would be lost, doubled or swapped if the two parts were joined wrongly.
        for (int i : {0, 1, kCount / 2 - 1, kCount / 2, kCount / 2 + 1, kCount - 1}) {
            const TFileInfo& e = *inbox.Entries->Items[size_t(i)];
            EXPECT_EQ(e.Subject, std::to_string(i) + " & chips <today>\r") << i;
            EXPECT_EQ(e.Mark, 4227327) << i;
        }
        fs::remove(dir / "Home/Inbox/index.xml");
        ASSERT_TRUE(SaveFolderIndex(dir.path(), inbox));
        // Both texts are compared with plain, because the comment is skipped on reading and not
        // written again.
        EXPECT_EQ(ReadFile(dir / "Home/Inbox/index.xml"), plain);
    }
}

TEST(FolderIndex, LenientReadingOfOddDocuments)
{
    const fs::path folder = "/data/Accounts/Home/Inbox";
    TFolderEntries entries;
    // The names Index and Entry match in any letter case, but those of the children do not:
    // <subject> is passed over and the first <Subject> wins over the second. Unknown elements are
    // skipped. A bad number gives 0 and a bad date an invalid one, without failing the whole file.
    // A From with an element inside is not taken at all, not even its Name.
    ASSERT_TRUE(FolderIndexFromXml("<INDEX><ENTRY Id=\"a\"><subject>lower</subject><Readed>1</Readed>"
                                   "<Mark>abc</Mark><Date>nonsense</Date><From Name=\"x\"><b/></From>"
                                   "<Subject>first</Subject><Subject>second</Subject><PDSstatus>257</PDSstatus>"
                                   "</ENTRY><Other/><Entry/></INDEX>",
                                   folder, entries, LocalTimeNow()));
    ASSERT_EQ(entries.Items.size(), 2u);
    const TFileInfo& e = *entries.Items[0];
    EXPECT_EQ(e.Subject, "first");
    EXPECT_TRUE(e.Readed);
    EXPECT_EQ(e.Mark, 0);
    EXPECT_FALSE(e.Date.Valid);
    EXPECT_EQ(e.From.Name, "");
    // 257 is 256 + 1, so 1 is left.
    EXPECT_EQ(e.PDSstatus, 1); // low 8 bits
    // An entry without children or Id is still loaded, with priority 1 and PDSstatus 255 as its
    // defaults. Without an Id there is nothing to build a file path from.
    const TFileInfo& bare = *entries.Items[1];
    EXPECT_EQ(bare.Priority, 1);
    EXPECT_EQ(bare.PDSstatus, 255);
    EXPECT_EQ(bare.Id, "");
    EXPECT_EQ(bare.FilePath, "");

    // Another root element or broken XML makes the whole read fail, and the list must then stay
    // empty.
    TFolderEntries none;
    EXPECT_FALSE(FolderIndexFromXml("<Entries><Entry Id=\"a\"/></Entries>", folder, none, LocalTimeNow()));
    EXPECT_FALSE(FolderIndexFromXml("<Index><Entry", folder, none, LocalTimeNow()));
    EXPECT_TRUE(none.Items.empty());
}

// Everything an entry list holds, FilePath included, as one text.
std::string Described(const std::vector<std::unique_ptr<TFileInfo>>& items)
{
    // FolderIndexXml takes a TFolderEntries, which owns its entries, so they are copied and the
    // caller's list stays intact. The XML has no FilePath, so the paths are put after it, and a
    // difference between the readers in either part shows up.
    TFolderEntries copy;
    std::string paths;
    for (const auto& e : items) {
        copy.Items.push_back(std::make_unique<TFileInfo>(*e));
        paths += e->FilePath + "\n";
    }
    return FolderIndexXml(copy) + paths;
}

// The quick reader takes the layout the program writes, with the freedoms
// another writer may take, and gives up on whatever the XML parser could
// read differently; what it gives up on, the parser reads. Read whole or in
// two parts, it agrees with the parser entry for entry.
TEST(FolderIndex, QuickReaderAgreesWithTheParserOrGivesUp)
{
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    auto doc = [&](const std::string& entries) { return decl + "<Index Version=\"1.0\">\n" + entries + "</Index>\n"; };
    const std::string plain = "<Entry Id=\"a1\"><Subject>one</Subject></Entry>\n";
    struct Case {
        const char* what;
        std::string text;
        bool quick;
    };
    // The last field says whether the quick reader must take the text. Most of the refused ones
    // need rules it leaves to the parser. XML turns a raw CR into a line feed, for instance, and a
    // raw tab in an attribute into a blank, so copying the bytes would give another value. The NUL
    // case is built with std::string(1, '\0') because a "\0" literal would end at once and add
    // nothing.
    const Case cases[] = {
        {"as written", kIndexText, true},
        {"no declaration, tabs and line ends between tags",
         "<Index>\n\t<Entry Id=\"a\">\r\n\t<Subject>s</Subject >\n\t</Entry >\n\t" + plain + "</Index >\n", true},
        {"single quotes, more attributes, blanks around =",
         doc("<Entry X='1' Id = 'b&amp;c'><From Kind=\"p\" Name='A \"B\"'>a@x.org</From></Entry>"), true},
        {"empty entry, empty children", doc("<Entry Id=\"e\"/><Entry><Subject/><From Name=\"n\" /></Entry>"), true},
        {"unknown, repeated and reordered children",
         doc("<Entry Id=\"r\"><Mark>7</Mark><Other a=\"1\">x</Other><Subject>first</Subject><Subject>second</Subject>"
             "<Account>Home</Account><Readed> TRUE </Readed></Entry>"),
         true},
        {"character references", doc("<Entry Id=\"c\"><Subject>&#65;&#x42;&#x7f;&apos;&#9;</Subject></Entry>"), true},
        {"no entries", doc(""), true},
        {"comment", doc(plain + "<!-- gone -->" + plain), false},
        {"CDATA", doc("<Entry Id=\"d\"><Subject><![CDATA[<b>]]></Subject></Entry>"), false},
        {"raw CR in text", doc("<Entry Id=\"f\"><Subject>a\rb</Subject></Entry>"), false},
        {"raw tab in an attribute", doc("<Entry Id=\"g\th\"><Subject>s</Subject></Entry>"), false},
        {"reference to NUL", doc("<Entry Id=\"i\"><Subject>a&#0;b</Subject></Entry>"), false},
        {"reference beyond ASCII", doc("<Entry Id=\"j\"><Subject>caf&#233;</Subject></Entry>"), false},
        {"unknown entity", doc("<Entry Id=\"k\"><Subject>&nbsp;</Subject></Entry>"), false},
        {"nested element", doc("<Entry Id=\"l\"><Subject>a<b>c</b></Subject></Entry>"), false},
        {"root in other case", "<index>" + plain + "</index>", false},
        {"other element under the root", doc(plain + "<Other/>"), false},
        {"text under the root", doc(plain + "stray"), false},
        {"unclosed root", decl + "<Index>" + plain, false},
        {"mismatched end tag", doc("<Entry Id=\"m\"><Subject>s</Subjec></Entry>"), false},
        {"end tag left open", doc("<Entry Id=\"n\"><Subject>s</Subject></Entry <Mark>1</Mark></Entry>"), false},
        {"text after the root", doc(plain) + "tail", false},
        {"NUL between tags", doc(plain + std::string(1, '\0') + plain), false},
        {"byte order mark", "\xEF\xBB\xBF" + doc(plain), false},
    };
    // This path ends in a slash, while the folder given to the parser has none. The file paths
    // built from the two must still be equal.
    const std::string dir = "/data/Accounts/Home/Inbox/";
    const TLocalTime time = LocalTimeNow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TFolderEntries parsed;
        const bool parses = FolderIndexFromXml(c.text, "/data/Accounts/Home/Inbox", parsed, time);
        // A split size of 0 lets even these short texts be read in two parts, so each case covers
        // both ways of reading.
        for (const size_t split : {index_read::kSplitScanBytes, size_t(0)}) {
            std::vector<std::unique_ptr<TFileInfo>> quick;
            EXPECT_EQ(index_read::ScanIndex(c.text, dir, time, quick, nullptr, split), c.quick) << split;
            if (c.quick) {
                ASSERT_TRUE(parses);
                EXPECT_EQ(Described(quick), Described(parsed.Items)) << split;
            } else {
                // Giving up must leave no entries behind, even when some were read before the odd
                // place. Otherwise the parser's entries would be added to a partial list.
                EXPECT_TRUE(quick.empty());
            }
        }
    }
}

TEST(FolderIndex, IdsThatAreNotPlainNamesGiveNoFilePath)
{
    const fs::path folder = "/data/Accounts/Home/Inbox";
    // The Id becomes part of a file name, so "../" or a separator in it could lead outside the
    // folder. Such entries stay in the list with their Id unchanged but get no path. "x\ny" also
    // tests the writer: a raw line end in an attribute is read back as a blank, so it has to be
    // written as a reference.
    for (const char* id : {"../../../etc/passwd", "..", ".", "a/b", "a\\b", "x\ny", ""}) {
        TFolderEntries entries;
        TFileInfo e;
        e.Id = id;
        entries.Items.push_back(std::make_unique<TFileInfo>(e));
        TFolderEntries loaded;
        ASSERT_TRUE(FolderIndexFromXml(FolderIndexXml(entries), folder, loaded, LocalTimeNow()));
        EXPECT_EQ(loaded.Items.at(0)->Id, id);
        EXPECT_EQ(loaded.Items.at(0)->FilePath, "") << id;
    }
}

TEST(FolderIndex, EmptyListDeletesTheFileAndMissingFileLoadsNothing)
{
    testing::ScopedDir dir;
    ASSERT_TRUE(CreateAccountDirectory(dir.path(), "Home"));
    TFolderInfo inbox = InboxFolder();
    WriteFile(dir / "Home/Inbox/index.xml", kIndexText);
    // The folder's list is still empty here, so saving removes the existing file instead of
    // writing an index without entries.
    ASSERT_TRUE(SaveFolderIndex(dir.path(), inbox));
    EXPECT_FALSE(fs::exists(dir / "Home/Inbox/index.xml"));
    inbox.Entries->Items.push_back(std::make_unique<TFileInfo>());
    LoadFolderIndex(dir.path(), inbox, LocalTimeNow());
    EXPECT_EQ(inbox.Entries->Items.size(), 1u); // nothing to load: the list is left alone
}

TEST(FolderIndex, SortByClassColumnsBothWays)
{
    TFolderInfo inbox = InboxFolder();
    const char* subjects[] = {"beta", "Alpha", "gamma"};
    const char* dates[] = {"2011-01-02T00:00:00Z", "2011-01-03T00:00:00+02:00", "2011-01-01T00:00:00Z"};
    for (int i = 0; i < 3; ++i) {
        auto e = std::make_unique<TFileInfo>();
        e->Subject = subjects[i];
        e->Date = *IsoFromText(dates[i]);
        inbox.Entries->Items.push_back(std::move(e));
    }
    auto order = [&] {
        std::string s;
        for (const auto& e : inbox.Entries->Items)
            s += e->Subject + " ";
        return s;
    };
    TSortSettings sort{};
    // The setting holds the column and whether it is ascending. In the Inbox, column 1 is the
    // subject and column 2 the date.
    sort[kClassInbox] = {1, true};
    SortEntryList(inbox, sort, LocalTimeNow());
    EXPECT_EQ(order(), "Alpha beta gamma ");
    sort[kClassInbox] = {2, false};
    SortEntryList(inbox, sort, LocalTimeNow());
    EXPECT_EQ(order(), "Alpha beta gamma "); // 2011-01-02T22:00Z is the latest
    sort[kClassInbox] = {2, true};
    SortEntryList(inbox, sort, LocalTimeNow());
    // Dates are compared as moments, not as text. Alpha's 2011-01-03T00:00+02:00 is 22:00 UTC on
    // the day before, still later than beta's midnight at the start of that day.
    EXPECT_EQ(order(), "gamma beta Alpha ");
    // An appended entry finds its place.
    auto late = std::make_unique<TFileInfo>();
    late->Subject = "delta";
    // Noon on 1 January lies between gamma at midnight that day and beta a day later, so delta
    // belongs in second place.
    late->Date = *IsoFromText("2011-01-01T12:00:00Z");
    inbox.Entries->Items.push_back(std::move(late));
    SortEntryList(inbox, sort, LocalTimeNow());
    EXPECT_EQ(order(), "gamma delta beta Alpha ");
}

TEST(FolderIndex, ColumnsAndRowsByClass)
{
    // The date format is passed in and appears as it stands in the caption of the last column. A
    // folder without a class has no columns at all.
    EXPECT_EQ(ListColumns(kClassTrash, "dd/mm/yyyy hh:nn").back().Caption, "Date (dd/mm/yyyy hh:nn)");
    EXPECT_EQ(ListColumns(kClassAccount, "x").size(), 3u);
    EXPECT_TRUE(ListColumns(kClassNone, "x").empty());
    TFileInfo e;
    e.From.Email = "f@x.com";
    e.To.Email = "t@x.com";
    e.Subject = "s";
    // A Sent row begins with the recipient, since the sender there is the user. Trash has one cell
    // more than the three columns of an account list.
    EXPECT_EQ(RowCells(e, kClassSent, LocalTimeNow())[0], "t@x.com");
    EXPECT_EQ(RowCells(e, kClassTrash, LocalTimeNow()).size(), 4u);
    e.Readed = true;
    // A read message has picture 1 and one that is also encrypted has 3.
    EXPECT_EQ(RowPicture(e), 1);
    e.Encrypted = true;
    EXPECT_EQ(RowPicture(e), 3);
    EXPECT_EQ(RowStatePicture(e), -1);
}

// The date column, the order of entries without a valid date and dates
// written without a day all go by the moment and zone the caller gives.
TEST(FolderIndex, DatesGoByTheCallersMoment)
{
    const double may7noon = CivilToDays({2011, 5, 7, 12, 0, 0});
    struct Shown {
        const char* stamp;
        int zone;
        const char* text;
    };
    // The zone is in minutes east of UTC and decides both the day and whether a time is shown.
    // Midnight UTC is 02:00:00 at +120 and so gets a time, and at -60 it is 23:00:00 on the day
    // before. The stamp's own zone doesn't matter for the display: 14:03:22+02:00 shows as
    // 12:03:22 in zone 0.
    for (const Shown& c : std::vector<Shown>{
             {"2011-05-07T00:00:00Z", 0, "05/07/11"}, // midnight: no time
             {"2011-05-07T00:00:00Z", 120, "05/07/11 02:00:00"},
             {"2011-05-07T00:00:00Z", -60, "05/06/11 23:00:00"},
             {"2011-05-07T14:03:22+02:00", 0, "05/07/11 12:03:22"},
             {"", 120, ""},
         }) {
        SCOPED_TRACE(std::string(c.stamp) + " in zone " + std::to_string(c.zone));
        TFileInfo e;
        // Even an empty stamp gives a result that can be dereferenced, a date that is not valid
        // and has no text.
        e.Date = *IsoFromText(c.stamp, 0, may7noon);
        EXPECT_EQ(RowDateText(e.Date, {c.zone, may7noon}), c.text);
        EXPECT_EQ(RowCells(e, kClassInbox, {c.zone, may7noon}).back(), c.text);
    }

    // An entry without a valid date stands at the given moment.
    TFolderInfo inbox = InboxFolder();
    for (const char* date : {"2011-05-09T00:00:00Z", "", "2011-05-01T00:00:00Z"}) {
        inbox.Entries->Items.push_back(std::make_unique<TFileInfo>());
        inbox.Entries->Items.back()->Subject = *date ? date : "undated";
        inbox.Entries->Items.back()->Date = *IsoFromText(date, 0, 0);
    }
    const auto order = [&] {
        std::string s;
        for (const auto& e : inbox.Entries->Items)
            s += e->Subject.substr(0, 10) + " ";
        return s;
    };
    TSortSettings sort{};
    sort[kClassInbox] = {2, true};
    SortEntryList(inbox, sort, {0, may7noon});
    EXPECT_EQ(order(), "2011-05-01 undated 2011-05-09 ");
    // The same list is sorted again with a later moment, and the undated entry moves from the
    // middle to the end. Its place is worked out at each sort and not kept in the entry.
    SortEntryList(inbox, sort, {0, CivilToDays({2012, 1, 1, 0, 0, 0})});
    EXPECT_EQ(order(), "2011-05-01 2011-05-09 undated ");

    // A date written with a time only is of the given day, in the given zone,
    // through either reader of index.xml.
    TFolderEntries written;
    written.Items.push_back(std::make_unique<TFileInfo>());
    written.Items[0]->Id = "a";
    // A complete date is written first so that the XML has a Date text to exchange. The 20
    // characters replaced below are that whole stamp.
    written.Items[0]->Date = *IsoFromText("2000-01-01T00:00:00Z", 0, 0);
    std::string xml = FolderIndexXml(written);
    xml.replace(xml.find("2000-01-01T00:00:00Z"), 20, "T10:00:00");
    // The day comes from this moment and the offset from the zone of 120 minutes, so "T10:00:00"
    // becomes 10:00 on 7 May 2011 at +02:00. The two readers have to agree, or the date would
    // depend on which of them took the file.
    const TLocalTime may7{120, may7noon};
    TFolderEntries parsed;
    ASSERT_TRUE(FolderIndexFromXml(xml, "/data/Accounts/Home/Inbox", parsed, may7));
    ASSERT_EQ(parsed.Items.size(), 1u);
    EXPECT_EQ(IsoToText(parsed.Items[0]->Date), "2011-05-07T10:00:00+02:00");
    std::vector<std::unique_ptr<TFileInfo>> quick;
    ASSERT_TRUE(index_read::ScanIndex(xml, "/data/Accounts/Home/Inbox/", may7, quick, nullptr));
    ASSERT_EQ(quick.size(), 1u);
    EXPECT_EQ(IsoToText(quick[0]->Date), "2011-05-07T10:00:00+02:00");
}

} // namespace
} // namespace velmar
