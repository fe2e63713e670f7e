// Start-up over a large Inbox: the window is there before the index is read,
// and the counts and rows arrive through the event loop.
#include "core/workspace/account_operations.h"
#include "core/store/folder_index.h"
#include "fake_prompts.h"
#include "gui_scenarios.h"
#include "support/test_support.h"
#include "ui/main/folder_tree_model.h"
#include "ui/main/index_loader.h"
#include "ui/main/main_window.h"
#include "ui/main/message_list_model.h"
#include "platform/notify_sound.h"

#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <link.h>

#include <cstdlib>
#include <cstring>

namespace velmar::ui {
namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 3000;

class StartUpTest : public ::testing::Test {
protected:
    StartUpTest()
    {
        scenarios::PrepareTestApp(app, dir.path());
        EXPECT_TRUE(scenarios::AddLocalAccount(app, "Home", "home@example.org"));
        TFolderEntries entries;
        for (int i = 0; i < kEntries; ++i) {
            auto e = scenarios::NumberedEntry(i, "Home", "home@example.org");
            e->Subject = "Minutes of the meeting about the budget of the coming year, part " + std::to_string(i);
            e->Date = *IsoFromText("2024-01-02T10:00:00Z");
            e->PDSstatus = 4;
            e->Readed = i % 3 != 0;
            entries.Items.push_back(std::move(e));
        }
        index = app.Paths.AccountsDir / "Home" / "Inbox" / "index.xml";
        velmar::testing::WriteFile(index, FolderIndexXml(entries));
    }

    velmar::testing::ScopedDir dir;
    AppState app;
    FakePrompts prompts;
    fs::path index;
};

TEST_F(StartUpTest, TheWindowShowsBeforeALargeIndexIsReadAndTheRowsFollow)
{
    ASSERT_GE(fs::file_size(index), kBackgroundLoadBytes) << "the fixture must be large enough to be read aside";
    MainWindow w(app);
    w.setPrompts(prompts);
    ASSERT_TRUE(w.StartUp());
    w.show();
    TFolderNode* inbox = w.tree().FindFolderNode("Home", "Home\\Inbox\\");
    ASSERT_TRUE(inbox);
    // The first account opened for its captions, its Inbox still on its way.
    EXPECT_FALSE(inbox->Info.Entries);
    EXPECT_TRUE(w.store().LoadPending(inbox->Info));
    const QModelIndex inboxIndex = w.folderModel()->IndexOf(inbox);
    EXPECT_EQ(inboxIndex.data().toString(), QStringLiteral("Inbox"));

    ASSERT_TRUE(scenarios::RunEventLoopUntil([&] { return inbox->Info.Entries != nullptr; }, 20000));
    EXPECT_EQ(inbox->Info.Entries->Items.size(), size_t(kEntries));
    EXPECT_EQ(w.folderModel()->IndexOf(inbox).data().toString(), QStringLiteral("Inbox (1000)"));

    // A first selection after the list was released: "Loading...", then the rows.
    w.RebuildTree("Home\\Sent\\");
    inbox = w.tree().FindFolderNode("Home", "Home\\Inbox\\");
    inbox->Info.Entries.reset();
    w.SelectFolder(inbox);
    EXPECT_EQ(w.messageModel()->rowCount(), 0);
    EXPECT_EQ(w.statusPanel(0)->text(), QStringLiteral("Loading..."));
    EXPECT_TRUE(w.statusProgress()->isVisible());
    ASSERT_TRUE(scenarios::RunEventLoopUntil([&] { return w.messageModel()->rowCount() == kEntries; }, 20000));
    EXPECT_EQ(w.statusPanel(0)->text(), QStringLiteral("3000 messages, 1000 unread"));
    EXPECT_FALSE(w.statusProgress()->isVisible());

    // Released while on its way (another rebuild): the old read is dropped
    // and the folder reads again when shown.
    w.RebuildTree("Home\\Sent\\");
    inbox = w.tree().FindFolderNode("Home", "Home\\Inbox\\");
    inbox->Info.Entries.reset();
    w.SelectFolder(inbox);
    w.RebuildTree("Home\\Inbox\\");
    inbox = w.tree().FindFolderNode("Home", "Home\\Inbox\\");
    ASSERT_TRUE(scenarios::RunEventLoopUntil([&] { return w.messageModel()->rowCount() == kEntries; }, 20000));
    EXPECT_EQ(w.messageModel()->node(), inbox);
}

// The program holds the reads asked for at start while its first frame is
// drawn: nothing is read until the release, and nothing asked for is lost.
TEST_F(StartUpTest, AHeldLoaderReadsNothingUntilReleasedThenEveryReadFollows)
{
    MainWindow w(app);
    w.setPrompts(prompts);
    auto* loader = new IndexLoader(w.store(), &w);
    loader->Hold();
    ASSERT_TRUE(w.StartUp());
    w.show();
    TFolderNode* inbox = w.tree().FindFolderNode("Home", "Home\\Inbox\\");
    ASSERT_TRUE(inbox);
    EXPECT_TRUE(w.store().LoadPending(inbox->Info));
    EXPECT_FALSE(scenarios::RunEventLoopUntil([&] { return inbox->Info.Entries != nullptr; }, 300));
    EXPECT_TRUE(w.store().LoadPending(inbox->Info));

    loader->Release();
    ASSERT_TRUE(scenarios::RunEventLoopUntil([&] { return inbox->Info.Entries != nullptr; }, 20000));
    EXPECT_EQ(inbox->Info.Entries->Items.size(), size_t(kEntries));
    EXPECT_EQ(w.folderModel()->IndexOf(inbox).data().toString(), QStringLiteral("Inbox (1000)"));
    EXPECT_FALSE(w.store().LoadPending(inbox->Info));

    // Released, it reads at once again.
    w.RebuildTree("Home\\Sent\\");
    inbox = w.tree().FindFolderNode("Home", "Home\\Inbox\\");
    inbox->Info.Entries.reset();
    w.SelectFolder(inbox);
    ASSERT_TRUE(scenarios::RunEventLoopUntil([&] { return w.messageModel()->rowCount() == kEntries; }, 20000));
}

bool LibraryLoaded(const char* name)
{
    return dl_iterate_phdr(
               [](dl_phdr_info* info, size_t, void* data) {
                   return std::strstr(info->dlpi_name, static_cast<const char*>(data)) ? 1 : 0;
               },
               const_cast<char*>(name)) != 0;
}

// Qt Multimedia and its codecs cost every start their loading time: they
// come with the first chime, from the module beside the program.
TEST(StartUpLibrariesTest, TheSoundLibrariesLoadWithTheFirstChimeOnly)
{
    // A fresh process of this program (no earlier test has played a chime).
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int failures = 0;
            {
                velmar::testing::ScopedDir dir;
                AppState app;
                scenarios::PrepareTestApp(app, dir.path());
                MainWindow w(app);
                w.StartUp();
                if (LibraryLoaded("libQt6Multimedia") || LibraryLoaded("libpulse"))
                    failures |= 1;
                app.Settings.Config.NotifySound = true;
                app.Settings.Config.SoundOutput = 1;
                const int before = platform::PlayedSounds().Chimes;
                w.PlayNotifySound(0);
                if (platform::PlayedSounds().Chimes != before + 1)
                    failures |= 2;
                if (!LibraryLoaded("libQt6Multimedia"))
                    failures |= 4;
            }
            std::_Exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace
} // namespace velmar::ui
