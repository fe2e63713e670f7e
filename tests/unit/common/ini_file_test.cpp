/*
 * Takes INI data through parsing, lookup, change, serializing and saving, and then checks what a
 * file write leaves behind when it is stopped midway. Lookups ignore case and fall back to a
 * default given by the caller, while writes keep the order in which sections and keys first
 * appeared.
 */
#include "core/common/atomic_file.h"
#include "core/common/ini_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace velmar {
namespace {

TEST(IniFile, LookupIgnoresCaseAndTrims)
{
    // The text mixes LF and CR LF line ends on purpose; both must parse alike.
    const IniFile ini = IniFile::Parse("; comment\n[Accounts]\r\n  Count = 3 \r\nName=\"quoted value\"\n[other]\nx=1\n");
    EXPECT_EQ(ini.ReadInteger("accounts", "COUNT", 0), 3);
    EXPECT_EQ(ini.ReadString("ACCOUNTS", "name"), "quoted value");
    EXPECT_TRUE(ini.HasSection("Other"));
    EXPECT_FALSE(ini.HasKey("other", "y"));
}

TEST(IniFile, IntegersAndBooleansFollowSystemRules)
{
    const IniFile ini = IniFile::Parse("[s]\na=12abc\nb=abc\nc=\nd=-7\ne=0\nf=2\ng=yes\n");
    struct Case { const char* key; int64_t integer; bool boolean; };
    // Leading digits count, so 12abc reads as 12. Text without a leading number, an empty value
    // and a missing key give the default 99.
    const Case cases[] = {
        {"a", 12, true}, {"b", 99, true}, {"c", 99, true}, {"d", -7, true},
        {"e", 0, false}, {"f", 2, true}, {"g", 99, true}, {"missing", 99, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini.ReadInteger("s", c.key, 99), c.integer) << c.key;
        EXPECT_EQ(ini.ReadBool("s", c.key, true), c.boolean) << c.key;
    }
}

TEST(IniFile, KeepsTheOrderItIsGivenAndRoundTripsByteForByte)
{
    IniFile ini;
    ini.WriteInteger("Accounts", "Count", 1);
    ini.WriteString("Account1", "AccName", "Work");
    ini.WriteString("Account1", "VlmpServer", "mail.example.com");
    ini.WriteBool("Account1", "Active", true);
    ini.WriteString("account1", "ACCNAME", "Home"); // replaces in place
    const std::string text = ini.Serialize();
    // The first spelling of the key stays and only its value changes. A blank line separates
    // sections, with none after the last.
    EXPECT_EQ(text, "[Accounts]\r\nCount=1\r\n\r\n[Account1]\r\nAccName=Home\r\nVlmpServer=mail.example.com\r\nActive=1\r\n");
    EXPECT_EQ(IniFile::Parse(text).Serialize(), text);
}

TEST(IniFile, MissingFileIsEmptyAndSaveReplacesAtomically)
{
    testing::ScopedDir dir;
    const auto path = dir / "a.ini";
    auto loaded = IniFile::Load(path);
    // A missing file counts as a successful load of an empty document, not as an error.
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->sections().empty());
    IniFile ini;
    ini.WriteString("S", "k", "v");
    ASSERT_TRUE(ini.SaveAtomically(path));
    EXPECT_EQ(testing::ReadFile(path), "[S]\r\nk=v\r\n");
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A process killed at any stage of a save leaves the old or the new file.
TEST(AtomicFile, KillAtEveryStageLeavesOldOrNew)
{
    for (const char* stage : {"written", "synced", "renamed"}) {
        testing::ScopedDir dir;
        const auto path = dir / "f.ini";
        testing::WriteFile(path, "old");
        // The status confirms that the save really stopped at the stage and did not run to its
        // end.
        EXPECT_EQ(testing::RunSaveStoppedAt(stage, [&] { WriteFileAtomically(path, "new content"); }), testing::kStoppedAtStage) << stage;
        const std::string now = testing::ReadFile(path);
        EXPECT_TRUE(now == "old" || now == "new content") << stage << ": " << now;
        // The rename is the step that makes the new content visible; before it, the target still
        // holds the old.
        EXPECT_EQ(now, std::string_view(stage) == "renamed" ? "new content" : "old") << stage;
    }
}

} // namespace
} // namespace velmar
