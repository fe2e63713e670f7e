/*
 * Checks how settings move between ini text, memory and disk, and how the data folders are named
 * and created. The settings tests load ini text together with a screen size and a fallback font,
 * save the result and compare it with kDefaultFile byte for byte, so a key that is added or moved
 * has to be entered there too. Tests that touch the disk work in a temporary folder of their own,
 * load first and then apply the version rule or save. The path tests keep working out names apart
 * from creating folders, and the last test stops a save partway and loads what is left.
 */
#include "core/common/atomic_file.h"
#include "core/settings/data_paths.h"
#include "core/settings/settings.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace velmar {
namespace {

namespace fs = std::filesystem;

// The colour is given in hex but stored in decimal: 0x112233 is 17*65536 + 34*256 + 51 = 1122867,
// the Color value in the text below.
const TBodyFont kSystemFont{"Noto Sans", 0, 0x112233, 10, 1};

// Every key in the fixed order with its default for a 1920x1080 screen and
// the font above.
const char* const kDefaultFile =
    "[VelmarMail]\r\nVersion=009000\r\n\r\n"
    "[Position]\r\nMainX=585\r\nMainY=265\r\nUtilPanX=205\r\nUtilPanY=400\r\nMailX=100\r\nMailY=100\r\n\r\n"
    "[Size]\r\nMainW=750\r\nMainH=550\r\nMailW=650\r\nMailH=450\r\n\r\n"
    "[Configuration]\r\nLaunchInTrayicon=0\r\nSendReceiveStartup=0\r\nCheckEveryActive=0\r\nCheckEveryMinutes=30\r\n"
    "NotifyWhenArrive=0\r\nNotifySound=1\r\nSoundOutput=1\r\nAlwaysToTrayicon=1\r\n\r\n"
    "[Font]\r\nName=Noto Sans\r\nCharSet=0\r\nColor=1122867\r\nSize=10\r\nStyle=1\r\n\r\n"
    "[Proxy]\r\nEnabled=0\r\nAddress=\r\nPort=\r\nAuthenticate=0\r\nUsername=\r\nPassword=\r\n\r\n"
    "[Sort]\r\nAccount.Column=0\r\nAccount.Ascending=1\r\nInbox.Column=2\r\nInbox.Ascending=1\r\n"
    "Outbox.Column=2\r\nOutbox.Ascending=1\r\nSent.Column=2\r\nSent.Ascending=1\r\nDraft.Column=2\r\n"
    "Draft.Ascending=1\r\nTrash.Column=3\r\nTrash.Ascending=1\r\n";

TEST(Settings, DefaultsAreWrittenInTheFixedOrder)
{
    // An empty ini leaves every value to its default. The window is centred, so MainX is (1920 -
    // 750) / 2 = 585 and MainY is (1080 - 550) / 2 = 265. Version stays empty because it reports
    // what was read, while saving writes the program's own 009000.
    const TSettings s = LoadSettings(IniFile(), 1920, 1080, kSystemFont);
    EXPECT_EQ(s.Version, "");
    IniFile out;
    SaveSettings(s, out);
    EXPECT_EQ(out.Serialize(), kDefaultFile);
}

TEST(Settings, FileOfEveryKeyRoundTripsByteForByte)
{
    std::string text = kDefaultFile;
    // Each pair replaces the first match in the text, so the left side must be specific enough to
    // hit the intended key. The closing \r in "Port=\r" and "Username=\r" ties the match to an
    // empty value. Password is not among the changes because saving writes it empty, and the text
    // would then not come back unchanged.
    const std::pair<const char*, const char*> changes[] = {
        {"MainX=585", "MainX=-200"}, {"MailH=450", "MailH=900"}, {"CheckEveryActive=0", "CheckEveryActive=1"},
        {"CheckEveryMinutes=30", "CheckEveryMinutes=5"}, {"SoundOutput=1", "SoundOutput=2"},
        {"Name=Noto Sans", "Name=DejaVu Serif"}, {"Style=1", "Style=13"}, {"Enabled=0", "Enabled=1"},
        {"Address=", "Address=127.0.0.1"}, {"Port=\r", "Port=1080\r"}, {"Username=\r", "Username=proxyuser\r"},
        {"Trash.Column=3", "Trash.Column=1"}, {"Inbox.Ascending=1", "Inbox.Ascending=0"},
    };
    for (const auto& [from, to] : changes) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, std::string_view(from).size(), to);
    }
    const TSettings s = LoadSettings(IniFile::Parse(text), 1920, 1080, kSystemFont);
    EXPECT_EQ(s.Main.Left, -200);
    EXPECT_EQ(s.Config.SoundOutput, 2);
    EXPECT_EQ(s.Font.Style, 13);
    EXPECT_EQ(s.Config.Proxy.Port, "1080");
    // Sort is indexed in the order of the file's [Sort] section, Account 0 and Inbox 1, up to
    // Trash 5.
    EXPECT_FALSE(s.Sort[1].Ascending);
    IniFile out;
    SaveSettings(s, out);
    EXPECT_EQ(out.Serialize(), text);
}

TEST(Settings, NoticeUrlIsKeptOnlyWhenItIsNotTheDefault)
{
    struct Case {
        const char* value; // nullptr: no key
        const char* read;
        bool written;
    };
    // A missing key, an empty value and the default address written out all read as the default,
    // and none of them leaves a NoticeUrl line after saving. A different address is read as it
    // stands and written back directly after AlwaysToTrayicon, as the last key of its section.
    const Case cases[] = {
        {nullptr, kDefaultNoticeUrl.data(), false},
        {"", kDefaultNoticeUrl.data(), false},
        {kDefaultNoticeUrl.data(), kDefaultNoticeUrl.data(), false},
        {"http://127.0.0.1:8080/n.ini", "http://127.0.0.1:8080/n.ini", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        testing::ScopedDir dir;
        const auto file = dir / "velmar-mail.ini";
        std::string text = kDefaultFile;
        // The 20 replaced characters are the whole AlwaysToTrayicon line with its \r\n, so the new
        // key lands at the end of [Configuration].
        if (c.value)
            text.replace(text.find("AlwaysToTrayicon=1\r\n"), 20,
                         std::string("AlwaysToTrayicon=1\r\nNoticeUrl=") + c.value + "\r\n");
        // With version 009000 the rule would leave the file alone and return false. The older
        // number forces a rewrite, which also puts 009000 back, so the saved text can be compared
        // with kDefaultFile.
        text.replace(text.find("Version=009000"), 14, "Version=008000"); // the rewrite at start-up
        testing::WriteFile(file, text);
        TSettings s = LoadSettingsFile(file, 1920, 1080, kSystemFont);
        EXPECT_EQ(s.Config.NoticeUrl, c.read);
        ASSERT_TRUE(ApplySettingsVersionRule(s, file));
        const std::string saved = testing::ReadFile(file);
        if (c.written)
            EXPECT_NE(saved.find(std::string("AlwaysToTrayicon=1\r\nNoticeUrl=") + c.value + "\r\n\r\n[Font]"),
                      std::string::npos) << saved;
        else
            EXPECT_EQ(saved, kDefaultFile);
    }
}

TEST(Settings, UnparsableIntegersAndMissingFontKeysTakeTheirDefaults)
{
    // Each value fails in its own way. "wide", "x" and an empty value hold no number and give the
    // default, "12abc" gives its leading 12, and 99999999999 is above 2147483647 and also gives
    // the default. A [Font] section with Size alone takes its other values from the system font,
    // key by key.
    const TSettings s = LoadSettings(
        IniFile::Parse("[Size]\nMainW=wide\nMainH=12abc\n[Configuration]\nCheckEveryMinutes=\nNotifySound=x\n"
                       "[Font]\nSize=14\n[Sort]\nSent.Column=99999999999\n"),
        800, 600, kSystemFont);
    EXPECT_EQ(s.Main.Width, 750);
    // Loading keeps 12 although it is far too small for a window, since raising it to the minimum
    // is the work of ClampMainGeometry.
    EXPECT_EQ(s.Main.Height, 12);
    EXPECT_EQ(s.Main.Left, 25); // (800 - 750) div 2
    EXPECT_EQ(s.Config.CheckEveryMinutes, 30);
    EXPECT_TRUE(s.Config.NotifySound);
    EXPECT_EQ(s.Font.Size, 14);
    EXPECT_EQ(s.Font.Name, kSystemFont.Name);
    EXPECT_EQ(s.Font.Color, kSystemFont.Color);
    EXPECT_EQ(s.Sort[3].Column, 2); // out of the int32 range
}

TEST(Settings, PlainProxyPasswordIsTakenOverAndNeverWrittenBack)
{
    testing::ScopedDir dir;
    const auto file = dir / "velmar-mail.ini";
    testing::WriteFile(file, "[VelmarMail]\r\nVersion=009000\r\n[Proxy]\r\nPassword=hunter2\r\nUsername=u\r\n");
    TSettings s = LoadSettingsFile(file, 1024, 768, kSystemFont);
    // The flag tells LoadProxyPassword that this password came from the file and still has to go
    // into the store.
    EXPECT_TRUE(s.ProxyPasswordFromFile);
    EXPECT_EQ(s.Config.Proxy.Password, "hunter2");
    // The save drops the password from the file while s still holds it in memory. From here until
    // LoadProxyPassword runs, s has the one remaining copy.
    ASSERT_TRUE(SaveSettingsFile(s, file));
    const std::string now = testing::ReadFile(file);
    EXPECT_EQ(now.find("hunter2"), std::string::npos);
    EXPECT_NE(now.find("Password=\r\n"), std::string::npos);

    // Taken over into the store, and found there on the next start.
    MemoryPasswordStore store;
    LoadProxyPassword(s, store);
    TSettings next = LoadSettingsFile(file, 1024, 768, kSystemFont);
    EXPECT_EQ(next.Config.Proxy.Password, "");
    // Here the file gave no password, so the same call works the other way and fills the settings
    // from the store.
    LoadProxyPassword(next, store);
    EXPECT_EQ(next.Config.Proxy.Password, "hunter2");
}

TEST(Settings, VersionRuleRewritesOtherVersionsAndDropsForeignKeys)
{
    struct Case { const char* file; bool rewritten; };
    // The version alone decides. A different or missing one rewrites the file, which keeps known
    // values such as MainW=900 and drops the keys and sections the program doesn't know. With the
    // current version the file stays as it is, the foreign key Old=1 included.
    const Case cases[] = {
        {"[VelmarMail]\r\nVersion=008500\r\n[Size]\r\nMainW=900\r\nOld=1\r\n[Gone]\r\nx=1\r\n", true},
        {"[Size]\r\nMainW=900\r\nOld=1\r\n", true}, // no version at all
        {"[VelmarMail]\r\nVersion=009000\r\n[Size]\r\nMainW=900\r\nOld=1\r\n", false},
    };
    for (const Case& c : cases) {
        testing::ScopedDir dir;
        const auto file = dir / "velmar-mail.ini";
        testing::WriteFile(file, c.file);
        TSettings s = LoadSettingsFile(file, 1920, 1080, kSystemFont);
        EXPECT_EQ(ApplySettingsVersionRule(s, file), c.rewritten) << c.file;
        const std::string now = testing::ReadFile(file);
        if (c.rewritten) {
            // Searching backwards from position 0 can match at the very start and nowhere else, so
            // this is a test for a prefix.
            EXPECT_EQ(now.rfind("[VelmarMail]\r\nVersion=009000\r\n", 0), 0u);
            EXPECT_NE(now.find("MainW=900"), std::string::npos);
            EXPECT_EQ(now.find("Old="), std::string::npos);
            EXPECT_EQ(now.find("[Gone]"), std::string::npos);
        } else {
            EXPECT_EQ(now, c.file);
        }
    }
    // A missing file is written with the defaults.
    testing::ScopedDir dir;
    TSettings s = LoadSettingsFile(dir / "none.ini", 1920, 1080, kSystemFont);
    EXPECT_TRUE(ApplySettingsVersionRule(s, dir / "none.ini"));
    EXPECT_EQ(testing::ReadFile(dir / "none.ini"), kDefaultFile);
}

TEST(Settings, MainGeometryIsClampedToTheScreen)
{
    struct Case { TWindowGeometry saved; int utilX; TWindowGeometry want; int wantUtilX; };
    // The size is limited first, to between 650x500 and the screen, and the place follows from it.
    // A negative left edge moves to 10, while 0 stays. A window past the right edge moves to
    // screen - width - 10, so 1500 + 750 = 2250 gives 1920 - 750 - 10 = 1160. At full screen width
    // the same sum gives -10, which is not corrected again. In the last case left + width doesn't
    // fit in 32 bits, so the sum needs a wider type.
    const Case cases[] = {
        {{-200, 100, 750, 550}, 205, {10, 100, 750, 550}, 205},
        {{1500, 100, 750, 550}, 205, {1920 - 750 - 10, 100, 750, 550}, 205},
        {{100, 900, 750, 550}, 205, {100, 1080 - 550 - 10, 750, 550}, 205},
        {{50, 50, 5000, 5000}, 3000, {-10, -10, 1920, 1080}, 1910}, // as the rule says, even past the edge
        {{0, 0, 300, 200}, 205, {0, 0, 650, 500}, 205},
        // A hand-edited place at the end of the number range moves on screen.
        {{INT32_MAX - 100, INT32_MAX, 750, 550}, 205, {1920 - 750 - 10, 1080 - 550 - 10, 750, 550}, 205},
    };
    for (const Case& c : cases) {
        TSettings s;
        s.Main = c.saved;
        s.UtilPanX = c.utilX;
        ClampMainGeometry(s, 1920, 1080);
        EXPECT_EQ(s.Main.Left, c.want.Left);
        EXPECT_EQ(s.Main.Top, c.want.Top);
        EXPECT_EQ(s.Main.Width, c.want.Width);
        EXPECT_EQ(s.Main.Height, c.want.Height);
        EXPECT_EQ(s.UtilPanX, c.wantUtilX);
    }
}

TEST(DataPaths, ResolvedFromArgumentsAndEnvironment)
{
    struct Case { std::optional<std::string> explicitRoot; const char* xdg; const char* home; const char* want; };
    // An explicit root is used as given, without the Velmar/VelmarMail part, and loses a trailing
    // slash, which would otherwise make the paths compare unequal. An empty root counts as none.
    // The XDG folder is taken if it is absolute, and an empty or relative one falls back to
    // .local/share under the home folder.
    const Case cases[] = {
        {"/tmp/profile2", "/x", "/home/u", "/tmp/profile2"},
        {"/tmp/profile2/", "", "", "/tmp/profile2"},
        {std::nullopt, "/data", "/home/u", "/data/Velmar/VelmarMail"},
        {std::nullopt, "relative/dir", "/home/u", "/home/u/.local/share/Velmar/VelmarMail"},
        {std::nullopt, "", "/home/u", "/home/u/.local/share/Velmar/VelmarMail"},
        {std::string(), "", "/home/u", "/home/u/.local/share/Velmar/VelmarMail"},
    };
    for (const Case& c : cases) {
        const auto p = ResolveDataPaths(c.explicitRoot, c.xdg, c.home);
        ASSERT_TRUE(p) << c.want;
        EXPECT_EQ(p->DataRoot, fs::path(c.want));
        EXPECT_EQ(p->SettingsFile, fs::path(c.want) / "velmar-mail.ini");
        EXPECT_EQ(p->AccountsDir, fs::path(c.want) / "Accounts");
        EXPECT_EQ(p->ContactsDir, fs::path(c.want) / "Contacts");
    }
    // With no root and both variables empty there is no place to use, and the result is empty
    // rather than a path relative to the working folder.
    EXPECT_FALSE(ResolveDataPaths(std::nullopt, "", ""));
}

TEST(DataPaths, CreatedLevelByLevelOrAClearError)
{
    testing::ScopedDir dir;
    std::string error;
    const auto p = PrepareDataPaths(std::nullopt, (dir / "xdg").string(), "/nonexistent", &error);
    ASSERT_TRUE(p) << error;
    EXPECT_TRUE(fs::is_directory(dir / "xdg" / "Velmar" / "VelmarMail" / "Accounts"));
    EXPECT_TRUE(fs::is_directory(dir / "xdg" / "Velmar" / "VelmarMail" / "Contacts"));

    // A file where the vendor folder should be.
    testing::WriteFile(dir / "blocked", "");
    // The parent folder exists, so creation fails exactly at the Velmar level, and the message has
    // to name it.
    fs::create_directories(dir / "x2");
    testing::WriteFile(dir / "x2" / "Velmar", "not a folder");
    EXPECT_FALSE(PrepareDataPaths(std::nullopt, (dir / "x2").string(), "", &error));
    EXPECT_NE(error.find("Velmar"), std::string::npos) << error;
    EXPECT_FALSE(PrepareDataPaths((dir / "blocked" / "root").string(), &error));
    EXPECT_FALSE(error.empty());
}

// A start that must hold the lock first makes only the data root; the
// folders below it come after.
TEST(DataPaths, TheRootAloneBeforeItsFolders)
{
    testing::ScopedDir dir;
    std::string error;
    const auto p = PrepareDataRoot(std::nullopt, (dir / "xdg").string(), "/nonexistent", &error);
    ASSERT_TRUE(p) << error;
    EXPECT_TRUE(fs::is_directory(p->DataRoot));
    EXPECT_TRUE(fs::is_empty(p->DataRoot));
    ASSERT_TRUE(CreateDataFolders(*p, &error)) << error;
    EXPECT_TRUE(fs::is_directory(p->AccountsDir));
    EXPECT_TRUE(fs::is_directory(p->ContactsDir));

    testing::WriteFile(p->DataRoot / "placeholder", "");
    // Accounts already exists from the call above, which must not count as an error. The failure
    // then comes from Contacts, whose path is a plain file, and the message names that path.
    TDataPaths blocked = *p;
    blocked.ContactsDir = p->DataRoot / "placeholder";
    EXPECT_FALSE(CreateDataFolders(blocked, &error));
    EXPECT_NE(error.find("placeholder"), std::string::npos) << error;
}

TEST(DataPaths, AutorunCountsOnlyAsTheFirstArgument)
{
    struct Case { std::vector<const char*> argv; bool autorun; };
    // Letter case is ignored, but the whole argument must match, so "/autorunx" doesn't count.
    // These vectors have no null pointer after the last argument, so IsAutorunStart has to stop at
    // the count it is given.
    const Case cases[] = {
        {{"velmar-mail", "/autorun"}, true},
        {{"velmar-mail", "/AutoRun"}, true},
        {{"velmar-mail", "/autorun", "x"}, true},
        {{"velmar-mail", "x", "/autorun"}, false},
        {{"velmar-mail"}, false},
        {{"velmar-mail", "/autorunx"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAutorunStart(static_cast<int>(c.argv.size()), c.argv.data()), c.autorun) << c.argv.size();
}

// A process killed at any stage of a save leaves the old or the new file.
TEST(Settings, KillDuringSaveLeavesOldOrNewFile)
{
    for (const char* stage : {"written", "synced", "renamed"}) {
        testing::ScopedDir dir;
        const auto file = dir / "velmar-mail.ini";
        TSettings old = LoadSettings(IniFile(), 1920, 1080, kSystemFont);
        ASSERT_TRUE(SaveSettingsFile(old, file));
        const std::string before = testing::ReadFile(file);
        TSettings changed = old;
        changed.Config.CheckEveryMinutes = 7;
        // The result must show that the save was really stopped at this stage. A save that ran to
        // its end would leave a good file too and prove nothing.
        EXPECT_EQ(testing::RunSaveStoppedAt(stage, [&] { SaveSettingsFile(changed, file); }), testing::kStoppedAtStage) << stage;
        const TSettings now = LoadSettingsFile(file, 1920, 1080, kSystemFont);
        // The rename is the step that puts the new file in place. Stopped at "written" or
        // "synced", the old 30 minutes are still read, and at "renamed" the new 7. The version
        // check after it shows that a complete file was loaded.
        EXPECT_EQ(now.Config.CheckEveryMinutes, std::string_view(stage) == "renamed" ? 7 : 30) << stage;
        EXPECT_EQ(now.Version, "009000");
    }
}

} // namespace
} // namespace velmar
