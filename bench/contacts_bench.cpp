// The contacts manager: opening it over 10,000 cards in 100 folders until
// the tree is laid out in its view, against a bare pugixml parse of the same
// contacts.xml; and a search over those cards. Offscreen platform.
#include "bench_support.h"

#include "core/contacts/contacts.h"
#include "ui/contacts/contacts_manager.h"
#include "ui/contacts/contacts_tree_model.h"
#include "ui/fake_prompts.h"
#include "ui/gui_scenarios.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>

#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace velmar;
using namespace velmar::ui;
constexpr int kFolders = 100;
constexpr int kCardsPerFolder = 100;

// The contacts file the benchmarks share, written once under a temporary root that the destructor
// removes again.
struct Fixture {
    fs::path root;
    AppState app;
    FakePrompts prompts;
    Fixture()
    {
        // The process id keeps two runs at the same time out of each other's directory.
        root = fs::temp_directory_path() / ("velmar-contacts-bench-" + std::to_string(::getpid()));
        fs::create_directories(root);
        scenarios::PrepareTestApp(app, root);
        ContactsTree tree;
        TIsoTime date = IsoStampNow();
        for (int f = 0; f < kFolders; ++f) {
            TContInfo folder;
            const auto node = tree.Add(ContactsTree::kRoot, "Folder " + std::to_string(f), folder);
            for (int c = 0; c < kCardsPerFolder; ++c) {
                char id[40];
                // The folder and card numbers make one running number, padded to 32 digits: card 7
                // of folder 42 gets 4207, so no two cards share an Id.
                std::snprintf(id, sizeof id, "%032d", f * kCardsPerFolder + c);
                const std::string n = "Person " + std::to_string(f) + "-" + std::to_string(c);
                const std::string mail = "person" + std::to_string(f) + "." + std::to_string(c) + "@example.org";
                TContInfo card;
                card.Id = id;
                card.Kind = kContactCard;
                card.FullName = n;
                card.MainEmail = mail;
                card.EmailList = mail + ",other" + std::to_string(c) + "@example.net";
                card.NameList = "Person,," + std::to_string(f);
                card.Date = date;
                card.Color = kContactCardColor;
                tree.Add(node, n, card);
            }
        }
        if (!SaveContactsTree(app.Paths.ContactsDir, tree))
            std::abort();
    }
    ~Fixture()
    {
        std::error_code ec;
        // The error_code overload reports a failure instead of throwing, which a destructor must
        // not do.
        fs::remove_all(root, ec);
    }
};

Fixture& TheFixture()
{
    // Built on the first call and destroyed after main has returned, when the QApplication is
    // already gone. The benchmarks therefore delete the windows they open themselves.
    static Fixture f;
    return f;
}

void BM_RawParse(benchmark::State& state)
{
    const fs::path file = ContactsFilePath(TheFixture().app.Paths.ContactsDir);
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!doc.load_file(file.c_str()))
            std::abort();
        benchmark::DoNotOptimize(doc.first_child());
    }
}

void BM_OpenManager(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state) {
        ContactsManager* w = ContactsManager::Open(f.app, nullptr, &f.prompts);
        // Laid out as it is first drawn.
        w->view()->doItemsLayout();
        // Only the top level is counted, so the expected number is the 100 folders and not the
        // 10,000 cards below them.
        if (w->model()->rowCount() != kFolders)
            std::abort();
        // Tearing the window down is no part of opening it, so it stays out of the time.
        state.PauseTiming();
        delete w;
        state.ResumeTiming();
    }
}

void BM_Search(benchmark::State& state)
{
    Fixture& f = TheFixture();
    ContactsManager* w = ContactsManager::Open(f.app, nullptr, &f.prompts);
    for (auto _ : state) {
        // Typing writes the tree first; the search is what is timed.
        state.PauseTiming();
        // The text occurs in the main address of 11 cards of folder 42: number 7 and numbers 70 to
        // 79.
        w->session().SetFindText("person42.7");
        state.ResumeTiming();
        w->session().Find();
        // An empty tree here would mean that the search found nothing, and its time would say
        // nothing.
        if (w->session().tree().Empty())
            std::abort();
        state.PauseTiming();
        w->session().All();
        state.ResumeTiming();
    }
    delete w;
}

} // namespace

// MinTime and Repetitions become part of the reported name, here
// BM_RawParse/min_time:0.300/repeats:5. Changing them means changing the names main looks up, or
// the results show as unmeasured.
BENCHMARK(BM_RawParse)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5);
BENCHMARK(BM_OpenManager)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5);
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(3);

int main(int argc, char** argv)
{
    // The platform plugin is chosen when QApplication is constructed, so the variable must be set
    // before that. A value from the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    // Makes the fixture now that the QApplication exists, not in the setup of whichever benchmark
    // happens to run first.
    TheFixture();
    const auto times = velmar::bench::RunAll(argc, argv);
    velmar::bench::PrintRatio("contacts_open_ratio", times, "BM_OpenManager/min_time:0.300/repeats:5",
                              "BM_RawParse/min_time:0.300/repeats:5", 1.5);
    const auto search = times.find("BM_Search/min_time:0.300/repeats:3");
    // A filter on the command line can leave this benchmark out; the line is then not printed.
    // Times are in seconds, so 0.012 prints as 12.00.
    if (search != times.end())
        std::printf("contacts_search_ms=%.2f (target 50)\n", search->second * 1000.0);
    return 0;
}
