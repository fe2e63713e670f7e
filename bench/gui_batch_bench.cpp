// The GUI thread's worst pause while the main window works on a folder of
// 50,000 real messages: a header click (the sort and its save), deleting
// every message to Trash, and emptying that Trash. Offscreen platform; the
// fixture is made once per run.
#include "bench_support.h"

#include "ui/fake_prompts.h"
#include "ui/gui_scenarios.h"

#include <QApplication>
#include <QHeaderView>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace velmar;
using namespace velmar::ui;
constexpr int kEntries = 50000;

void Report(const char* name, double gap)
{
    if (gap < 0)
        std::printf("%s=unmeasured\n", name);
    else
        std::printf("%s=%.1f (target <= 50, %s)\n", name, gap, gap <= 50 ? "ok" : "OVER");
}

// The worst gap while `act` runs and the jobs it started finish; -1 when
// they did not finish in time or `rows` was not reached.
template <class Act>
double Watched(MainWindow& w, TFolderNode* node, int rows, Act act)
{
    scenarios::GapWatch watch;
    watch.Start();
    act();
    const bool done = scenarios::RunEventLoopUntil(
        [&] { return !w.store().Busy(node->Info) && w.messageModel()->rowCount() == rows; }, 600000);
    const double gap = watch.Stop();
    return done ? gap : -1;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const fs::path root = fs::temp_directory_path() / ("velmar-gui-batch-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    double sortGap = -1, deleteGap = -1, emptyGap = -1;
    {
        AppState app;
        scenarios::PrepareTestApp(app, root);
        std::string error;
        if (!scenarios::MakeLargeInbox(app, kEntries, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        FakePrompts prompts; // answers Yes
        MainWindow w(app);
        w.setPrompts(prompts);
        w.StartUp();
        w.show();
        TFolderNode* inbox = w.tree().FindFolderNode("Home", "Home\\Inbox\\");
        TFolderNode* trash = w.tree().FindFolderNode("Home", "Home\\Trash\\");
        w.SelectFolder(inbox);
        if (scenarios::RunEventLoopUntil([&] { return w.messageModel()->rowCount() == kEntries; }, 600000)) {
            // By subject: a real reordering of the 50,000 rows.
            sortGap = Watched(w, inbox, kEntries, [&] { emit w.messageView()->header()->sectionClicked(1); });
            deleteGap = Watched(w, inbox, 0, [&] {
                w.messageView()->selectAll();
                w.DeleteSelected();
            });
            w.SelectFolder(trash);
            if (scenarios::RunEventLoopUntil([&] { return w.messageModel()->rowCount() == kEntries; }, 600000))
                emptyGap = Watched(w, trash, 0, [&] { w.EmptyFolder(); });
        }
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    std::printf("gui_batch_delete_worst_gap_ms=%.1f\ngui_batch_empty_worst_gap_ms=%.1f\n", deleteGap, emptyGap);
    Report("gui_batch_worst_gap_ms", deleteGap < 0 || emptyGap < 0 ? -1 : std::max(deleteGap, emptyGap));
    Report("gui_sort_worst_gap_ms", sortGap);
    return 0;
}
