// The main window: selecting a folder of 10,000 messages until its rows are
// in the list model, against a bare pugixml parse of the same index.xml; and
// the GUI thread's worst pause during a Send / Receive of a 16 MiB message.
// Offscreen platform.
#include "bench_support.h"

#include "core/workspace/account_operations.h"
#include "core/store/folder_index.h"
#include "ui/fake_prompts.h"
#include "ui/gui_scenarios.h"

#include <QApplication>

#include <pugixml.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace velmar;
using namespace velmar::ui;
constexpr int kEntries = 10000;

struct Fixture {
    fs::path root;
    AppState app;
    FakePrompts prompts; // answers Yes
    std::unique_ptr<MainWindow> window;
    fs::path index;
    Fixture()
    {
        root = fs::temp_directory_path() / ("velmar-gui-bench-" + std::to_string(::getpid()));
        fs::create_directories(root);
        scenarios::PrepareTestApp(app, root);
        TAccInfo a;
        a.AccName = "Home";
        a.VlmpServer = "127.0.0.1";
        a.VlmpPort = "1";
        a.Username = "home@example.com";
        if (AddAccount(app.Accounts, app.Paths.AccountsDir, app.Passwords.get(), a) != AccountChange::Done)
            std::abort();
        TFolderEntries entries;
        for (int i = 0; i < kEntries; ++i) {
            auto e = std::make_unique<TFileInfo>();
            char id[40];
            std::snprintf(id, sizeof id, "%032x", i);
            e->Id = id;
            e->Account = "Home";
            e->From = {"Sender Number " + std::to_string(i % 97), "sender" + std::to_string(i % 211) + "@example.com"};
            e->PDSchecksum = i % 3 ? "00112233445566778899aabbccddeeff" : "";
            e->PDSstatus = uint8_t(i % 5);
            e->To = {"", "home@example.com"};
            e->Subject = "Re: minutes of the meeting & the budget <" + std::to_string(i) + ">";
            e->Date = *IsoFromText("2011-05-07T14:03:22+02:00");
            e->Date.Time += i / 1440.0;
            e->Readed = i % 2;
            entries.Items.push_back(std::move(e));
        }
        index = app.Paths.AccountsDir / "Home" / "Inbox" / "index.xml";
        const std::string text = FolderIndexXml(entries);
        FILE* out = std::fopen(index.c_str(), "wb");
        if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size())
            std::abort();
        std::fclose(out);
        window = std::make_unique<MainWindow>(app);
        window->setPrompts(prompts);
        window->StartUp();
        window->show();
        QCoreApplication::processEvents();
    }
    ~Fixture()
    {
        window.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Made after the application object and gone before it: windows must not
// outlive it.
std::unique_ptr<Fixture> theFixture;

Fixture& TheFixture()
{
    if (!theFixture)
        theFixture = std::make_unique<Fixture>();
    return *theFixture;
}

void BM_RawParse(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!doc.load_file(f.index.c_str()))
            std::abort();
        benchmark::DoNotOptimize(doc.document_element());
    }
}

void BM_OpenFolder(benchmark::State& state)
{
    Fixture& f = TheFixture();
    MainWindow& w = *f.window;
    for (auto _ : state) {
        state.PauseTiming();
        // Another folder is shown and the Inbox forgets its entries (an
        // expanded account loads them for its captions), so every selection
        // reads the index as the first one after start-up does.
        w.RebuildTree("Home\\Sent\\");
        QCoreApplication::processEvents();
        TFolderNode* inbox = w.tree().FindFolderNode("Home", "Home\\Inbox\\");
        inbox->Info.Entries.reset();
        state.ResumeTiming();
        w.SelectFolder(inbox);
        if (w.messageModel()->rowCount() != kEntries)
            std::abort();
    }
}

BENCHMARK(BM_RawParse)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5);
BENCHMARK(BM_OpenFolder)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    TheFixture();
    const auto times = velmar::bench::RunAll(argc, argv);
    velmar::bench::PrintRatio("open_folder_ratio", times, "BM_OpenFolder/min_time:0.300/repeats:5",
                              "BM_RawParse/min_time:0.300/repeats:5",
                              2.0);

    const fs::path scratch = TheFixture().root / "transfer";
    fs::create_directories(scratch);
    const auto r = scenarios::LargeSendReceive(VELMAR_TESTD_PATH, scratch, 16u << 20, 300000);
    if (!r.Ok) {
        std::printf("gui_worst_gap_ms=unmeasured (%s)\n", r.Error.c_str());
    } else {
        // One frame at 60 Hz.
        std::printf("gui_worst_gap_ms=%.1f (target <= 16, %s)\n", r.WorstGapMs, r.WorstGapMs <= 16 ? "ok" : "OVER");
        std::printf("gui_send_receive_16mib_s=%.2f\n", r.Seconds);
    }
    theFixture.reset();
    return 0;
}
