/*
 * Runs a table of save functions through a forced failure at three stages of an atomic write. Each
 * pairing of writer and stage gets its own scratch folder with placeholder text at the target
 * path, so nothing carries over to the next pairing. The failure lasts only as long as a scoped
 * object lives. After that the same save runs again and must replace the placeholder, which shows
 * that the refusal came from the forced failure and not from the input.
 */
#include "core/accounts/accounts.h"
#include "core/common/atomic_file.h"
#include "core/common/ini_file.h"
#include "core/settings/settings.h"
#include "core/store/folder_index.h"
#include "core/store/folder_ini.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmar {
namespace {

namespace fs = std::filesystem;

// Every writer of a file the program rewrites, made to fail at each stage of
// its atomic write: it says so, and the file it replaces stays as it was,
// with no temporary file left beside it.
TEST(AtomicWriteFailure, EveryWriterReportsAndKeepsTheOldFile)
{
    struct Writer {
        const char* what;
        const char* file; // relative to the folder
        std::function<bool(const fs::path& dir)> save;
    };
    const Writer writers[] = {
        {"plain file", "f.dat", [](const fs::path& d) { return WriteFileAtomically(d / "f.dat", "new"); }},
        {"settings", "velmar-mail.ini",
         [](const fs::path& d) {
             // The target holds only the placeholder text here, so the save works from whatever
             // the load makes of that plus one changed field.
             TSettings s = LoadSettingsFile(d / "velmar-mail.ini", 1024, 768, TBodyFont{});
             s.Config.CheckEveryMinutes = 7;
             return SaveSettingsFile(s, d / "velmar-mail.ini");
         }},
        {"folder.ini", "Home/Inbox/folder.ini",
         [](const fs::path& d) { return WriteFolderIni(d, "Home\\Inbox\\", "Renamed", 1, 1, 1); }},
        {"accounts.ini", "accounts.ini",
         [](const fs::path& d) {
             TAccountList list;
             auto acc = std::make_unique<TAccInfo>();
             acc->AccName = "Home";
             list.push_back(std::move(acc));
             return SaveAccounts(list, d, nullptr);
         }},
        {"index.xml", "Home/Inbox/index.xml",
         [](const fs::path& d) {
             TFolderInfo inbox;
             inbox.Path = "Home\\Inbox\\";
             inbox.Entries = std::make_shared<TFolderEntries>();
             auto e = std::make_unique<TFileInfo>();
             e->Id = "0123456789abcdef0123456789abcdef";
             e->Subject = "new";
             inbox.Entries->Items.push_back(std::move(e));
             return SaveFolderIndex(d, inbox);
         }},
    };
    for (const Writer& w : writers) {
        for (const char* stage : {"write", "fsync", "rename"}) {
            SCOPED_TRACE(std::string(w.what) + " at " + stage);
            testing::ScopedDir dir;
            // Created for every writer, since folder.ini and index.xml are saved inside it.
            fs::create_directories(dir / "Home/Inbox");
            const fs::path file = dir / w.file;
            testing::WriteFile(file, "old content\r\n");
            {
                // The inner block ends the failure before the second save below.
                testing::AtomicWriteFailure failure(stage);
                EXPECT_FALSE(w.save(dir.path()));
                // One failure means the writer reached the stage once and did not try again after
                // it.
                EXPECT_EQ(failure.failures(), 1);
            }
            EXPECT_EQ(testing::ReadFile(file), "old content\r\n");
            for (const auto& e : fs::recursive_directory_iterator(dir.path()))
                EXPECT_NE(e.path().extension(), ".tmp") << e.path();
            // Without the failure the same writer goes through.
            EXPECT_TRUE(w.save(dir.path()));
            // The writers produce different contents, so the check is only that the placeholder is
            // gone.
            EXPECT_NE(testing::ReadFile(file), "old content\r\n");
        }
    }
}

} // namespace
} // namespace velmar
