// Deleting every message of a large folder through the window: the rows go
// at once, the files and indexes follow off the GUI thread while the event
// loop keeps turning, and the disk ends as the lists say.
#include "fake_prompts.h"
#include "gui_scenarios.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QItemSelectionModel>

namespace velmar::ui {
namespace {

namespace fs = std::filesystem;
constexpr int kCount = 3000;

int MessageFiles(const fs::path& dir)
{
    int n = 0;
    for (const auto& f : fs::directory_iterator(dir))
        n += f.path().extension() == ".dat";
    return n;
}

// The entries a folder's saved index names whose file is there.
int IndexedFiles(const fs::path& dir)
{
    if (!fs::exists(dir / "index.xml"))
        return 0;
    TFolderEntries saved;
    EXPECT_TRUE(FolderIndexFromXml(testing::ReadFile(dir / "index.xml"), dir, saved, LocalTimeNow()));
    int n = 0;
    for (const auto& e : saved.Items)
        n += fs::exists(e->FilePath);
    return static_cast<int>(saved.Items.size()) == n ? n : -1;
}

TEST(LargeFolder, DeletingAndEmptyingEveryRowKeepsTheEventLoopTurning)
{
    testing::ScopedDir root;
    AppState app;
    scenarios::PrepareTestApp(app, root.path());
    std::string error;
    ASSERT_TRUE(scenarios::MakeLargeInbox(app, kCount, &error)) << error;
    const fs::path inboxDir = app.Paths.AccountsDir / "Home" / "Inbox";
    const fs::path trashDir = app.Paths.AccountsDir / "Home" / "Trash";
    FakePrompts prompts; // answers Yes
    MainWindow w(app);
    w.setPrompts(prompts);
    ASSERT_TRUE(w.StartUp());
    w.show();
    MessageStore& store = w.store();

    struct Step {
        const char* folder;
        std::function<void()> act;
        fs::path emptied, filled; // the directories after the step (filled: none when empty)
        const char* question;     // what the step asks first; none when null
    };
    const Step steps[] = {
        {"Home\\Inbox\\",
         [&] {
             w.messageView()->selectAll();
             w.DeleteSelected();
         },
         inboxDir, trashDir, nullptr},
        {"Home\\Trash\\", [&] { w.EmptyFolder(); }, trashDir, {}, "e-mails will be deleted"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.folder);
        TFolderNode* node = w.tree().FindFolderNode("Home", s.folder);
        ASSERT_TRUE(node);
        w.SelectFolder(node);
        ASSERT_TRUE(scenarios::RunEventLoopUntil([&] { return w.messageModel()->rowCount() == kCount; }, 60000));

        const size_t askedBefore = prompts.asked.size();
        scenarios::GapWatch watch;
        watch.Start();
        s.act();
        // The rows went at once; the job's answer needs the event loop.
        EXPECT_EQ(w.messageModel()->rowCount(), 0);
        EXPECT_TRUE(store.Busy(node->Info));
        const bool done = scenarios::RunEventLoopUntil([&] { return !store.Busy(node->Info); }, 60000);
        const double worst = watch.Stop();
        ASSERT_TRUE(done);
        // Generous for a sanitised build on a shared machine: the loop turned
        // while the files moved, it was not held for the whole batch.
        EXPECT_LT(worst, 400.0);
        std::printf("worst gap %.1f ms over %d messages\n", worst, kCount);

        EXPECT_EQ(MessageFiles(s.emptied), 0);
        EXPECT_EQ(IndexedFiles(s.emptied), 0);
        if (!s.filled.empty()) {
            EXPECT_EQ(MessageFiles(s.filled), kCount);
            EXPECT_EQ(IndexedFiles(s.filled), kCount);
        }
        EXPECT_EQ(w.messageModel()->rowCount(), 0);
        if (s.question) {
            ASSERT_EQ(prompts.asked.size(), askedBefore + 1);
            EXPECT_TRUE(prompts.asked.back().contains(QString::fromUtf8(s.question)))
                << prompts.asked.back().toStdString();
        } else {
            EXPECT_EQ(prompts.asked.size(), askedBefore);
        }
    }
    EXPECT_EQ(CountEntries(w.tree().FindFolderNode("Home", "Home\\Trash\\")->Info).Total, 0u);
}

} // namespace
} // namespace velmar::ui
