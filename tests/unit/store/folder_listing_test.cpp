// Subfolders found without reading a folder of many messages entry by entry
// must still be every subfolder there is, as the directory changes.
#include "core/store/store_layout.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace velmar {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::vector<fs::path>& paths)
{
    // Both helpers sort their names, because a directory yields its entries in no set order and
    // the vectors are compared element by element.
    std::vector<std::string> out;
    for (const fs::path& p : paths)
        out.push_back(p.filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// What a walk over every entry finds.
std::vector<std::string> SubdirectoriesByWalk(const fs::path& dir)
{
    std::vector<std::string> out;
    // symlink_status does not follow a link, so a link to a directory is left out here. With
    // status it would count as a directory.
    for (const auto& e : fs::directory_iterator(dir))
        if (fs::is_directory(fs::symlink_status(e.path())))
            out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FolderListingTest, SubfoldersAreFoundAsTheFolderChanges)
{
    testing::ScopedDir root;
    const fs::path dir = root / "Inbox";
    fs::create_directory(dir);
    for (int i = 0; i < 20; ++i)
        testing::WriteFile(dir / (std::to_string(i) + ".dat"), "x");
    struct Step {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> expected;
    };
    // The steps build on each other in one directory, so their order matters. "Old" comes in at
    // the third step and can only be moved out at the last.
    const Step steps[] = {
        {"messages only", [] {}, {}},
        {"a subfolder made", [&] { fs::create_directory(dir / "Work"); }, {"Work"}},
        {"one moved in from elsewhere",
         [&] {
             // Made outside and then renamed into place, so the folder gains a subfolder that was
             // never created inside it.
             fs::create_directory(root / "Old");
             fs::rename(root / "Old", dir / "Old");
         },
         {"Old", "Work"}},
        {"a link to a directory is no subfolder",
         [&] { fs::create_directory_symlink(root.path(), dir / "link"); }, {"Old", "Work"}},
        {"one removed", [&] { fs::remove(dir / "Work"); }, {"Old"}},
        {"the last moved out", [&] { fs::rename(dir / "Old", root / "Old"); }, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(Names(ListSubdirectories(dir)), step.expected);
        // The second call, with no change in between, must give the same answer.
        EXPECT_EQ(Names(ListSubdirectories(dir)), SubdirectoriesByWalk(dir));
    }
    // Twenty .dat files and one link make 21; both subfolders are gone by now.
    EXPECT_EQ(ListFiles(dir).size(), 21u) << "the messages and the link";
}

} // namespace
} // namespace velmar
