// The main window: selecting a folder of 10,000 messages until its rows are
// in the list model, against a bare pugixml parse of the same index.xml; a
// mail window sending a 16 MiB attachment, against `velmar pack` of the same
// file; and the GUI thread's worst pause while a mail window opens a message
// with a 16 MiB attachment and during a Send / Receive of one. Offscreen
// platform.
#include "bench_support.h"

#include "core/workspace/account_operations.h"
#include "core/mailbox/message_store.h"
#include "core/store/folder_index.h"
#include "ui/fake_prompts.h"
#include "ui/gui_scenarios.h"
#include "ui/mail/mail_window.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QLineEdit>
#include <QPointer>

#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace velmar;
using namespace velmar::ui;
constexpr int kEntries = 10000;

// The shared main window over an account whose Inbox index lists 10,000 messages. Only the index
// is written, since listing rows is what is measured; there are no message files behind the
// entries.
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
        if (!scenarios::AddLocalAccount(app, "Home", "home@example.com"))
            std::abort();
        TFolderEntries entries;
        for (int i = 0; i < kEntries; ++i) {
            auto e = scenarios::NumberedEntry(i, "Home", "home@example.com");
            // Varied values keep the entries from being all alike: the checksum is empty for every
            // third one, the status runs from 0 to 4, and every second message is read.
            e->PDSchecksum = i % 3 ? "00112233445566778899aabbccddeeff" : "";
            e->PDSstatus = uint8_t(i % 5);
            // The & and < must be escaped in XML, so both the bare parse and the program have
            // entities to decode.
            e->Subject = "Re: minutes of the meeting & the budget <" + std::to_string(i) + ">";
            e->Date = *IsoFromText("2011-05-07T14:03:22+02:00");
            // Time counts in days, so each message is one minute later than the one before: entry
            // 60 lies 60/1440 of a day, one hour, after the first.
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
        // The index is complete and closed before the window exists, so StartUp() cannot meet a
        // half-written file. The prompts are set before StartUp() as well, so that a question is
        // answered by them.
        window = std::make_unique<MainWindow>(app);
        window->setPrompts(prompts);
        window->StartUp();
        window->show();
        QCoreApplication::processEvents();
    }
    ~Fixture()
    {
        // The window goes first, while the app it refers to and the files below root are still
        // there.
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
    // Made on first use, which must come after the QApplication is constructed. A unique_ptr,
    // unlike a function's static object, lets main destroy it at a chosen moment.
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
        // Looked up again after each RebuildTree(), so no node pointer is carried over from before
        // a rebuild.
        TFolderNode* inbox = w.tree().FindFolderNode("Home", "Home\\Inbox\\");
        inbox->Info.Entries.reset();
        state.ResumeTiming();
        // A large index is read off the GUI thread: until its rows are listed.
        QEventLoop listed;
        // Connected before the selection so that no reset is missed. The row count is checked
        // because a reset may also come with another number of rows, such as when the list is
        // cleared. The connection ends with the loop object, at the end of the iteration.
        QObject::connect(w.messageModel(), &QAbstractItemModel::modelReset, &listed, [&] {
            if (w.messageModel()->rowCount() == kEntries)
                listed.quit();
        });
        w.SelectFolder(inbox);
        // If the rows came during SelectFolder(), the loop must not be entered: a quit() before
        // exec() has no effect, and the wait would last until the timeout.
        if (w.messageModel()->rowCount() != kEntries) {
            // After 60 seconds the loop ends with 1, whereas quit() ends it with 0, which tells a
            // timeout from success. Having the loop as its context, the timer does nothing once
            // the loop is gone.
            QTimer::singleShot(60000, &listed, [&] { listed.exit(1); });
            if (listed.exec() != 0)
                std::abort();
        }
    }
}


// A 16 MiB attachment of random bytes: nothing shrinks it on the way.
const fs::path& LargeAttachment()
{
    // Written once, on the first call, below the fixture's root, so it is removed together with
    // the fixture.
    static const fs::path path = [] {
        const fs::path p = TheFixture().root / "large.bin";
        std::string data(16u << 20, '\0');
        std::mt19937_64 rng(42);
        for (size_t i = 0; i + 8 <= data.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(&data[i], &v, 8);
        }
        FILE* f = std::fopen(p.c_str(), "wb");
        if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size())
            std::abort();
        std::fclose(f);
        return p;
    }();
    return path;
}

// Times the whole command, including the start of the shell and of the program, as the yardstick
// for BM_WindowSend.
void BM_PackSend(benchmark::State& state)
{
    const fs::path out = TheFixture().root / "packed.dat";
    const std::string command = std::string(VELMAR_CLI_PATH) + " pack '" + out.string() +
                                "' --from home@example.com --to friend@example.org --subject 'The large file'"
                                " --body 'Here it is.' --attach '" + LargeAttachment().string() + "' >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            std::abort();
        state.PauseTiming();
        // Removed outside the timed part so that each pass writes a new file.
        fs::remove(out);
        state.ResumeTiming();
    }
}

// From Send in a mail window until the message lies in the Outbox and the
// window has closed.
void BM_WindowSend(benchmark::State& state)
{
    Fixture& f = TheFixture();
    // The loop below does not rebuild the tree, so both nodes can be looked up once.
    TFolderNode* inbox = f.window->tree().FindFolderNode("Home", "Home\\Inbox\\");
    TFolderNode* outbox = f.window->tree().FindFolderNode("Home", "Home\\Outbox\\");
    if (!inbox || !outbox)
        std::abort();
    const QString attachment = QString::fromStdString(LargeAttachment().string());
    for (auto _ : state) {
        state.PauseTiming();
        MailWindow* w = MailWindow::OpenNew(f.app, &inbox->Info);
        w->setPrompts(f.prompts);
        w->session().AddAddressee("friend@example.org");
        w->subjectField()->setText(QStringLiteral("The large file"));
        // setText() does not emit textEdited() as typing would, so the session is also given the
        // subject directly.
        w->session().SetSubject("The large file");
        w->AddFiles({attachment});
        // Becomes null when the window is deleted. After Send() only this pointer may be tested,
        // as w may already dangle.
        QPointer<MailWindow> alive(w);
        state.ResumeTiming();
        w->Send();
        if (!scenarios::RunEventLoopUntil([&] { return alive.isNull(); }, 60000)) {
            // A question the program asked is a likely reason for a window that stays open, so the
            // questions are printed before stopping.
            for (const QString& q : f.prompts.asked)
                std::fprintf(stderr, "asked: %s\n", q.toUtf8().constData());
            std::fprintf(stderr, "the mail window did not close after Send\n");
            std::abort();
        }
        state.PauseTiming();
        f.window->store().EnsureFolderLoaded(outbox->Info);
        // Exactly one message proves that this Send delivered and that the previous pass cleaned
        // up.
        if (outbox->Info.Entries->Items.size() != 1) {
            std::fprintf(stderr, "the Outbox holds %zu messages\n", outbox->Info.Entries->Items.size());
            std::abort();
        }
        // The entries stay owned by the folder; these pointers serve only for the deletion, which
        // empties the Outbox for the next pass.
        std::vector<TFileInfo*> sent{outbox->Info.Entries->Items.front().get()};
        if (!f.window->store().DeleteSelectedEntries(outbox->Info, sent).Ok)
            std::abort();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_RawParse)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5);
BENCHMARK(BM_OpenFolder)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5);
// The work runs in a child process, whose CPU time is not counted here. Going by real time keeps
// the library from choosing far too many iterations, and it adds /real_time to the name that main
// looks up.
BENCHMARK(BM_PackSend)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Repetitions(3);
BENCHMARK(BM_WindowSend)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    // Made here, after the QApplication, because it creates a window.
    TheFixture();
    const auto times = velmar::bench::RunAll(argc, argv);
    velmar::bench::PrintRatio("open_folder_ratio", times, "BM_OpenFolder/min_time:0.300/repeats:5",
                              "BM_RawParse/min_time:0.300/repeats:5",
                              2.0);
    velmar::bench::PrintRatio("compose_send_ratio", times, "BM_WindowSend/min_time:2.000/repeats:3/real_time",
                              "BM_PackSend/min_time:2.000/repeats:3/real_time", 1.2);

    {
        // Opening a message with a 16 MiB attachment: the window and its
        // bodies show while the GUI thread keeps turning.
        Fixture& f = TheFixture();
        MessageToSave m;
        m.Head.From = {"Sender", "sender@example.com"};
        m.Head.Return = m.Head.Reply = m.Head.From;
        m.Head.Addressees = {"home@example.com"};
        m.Head.Subject = "The large file";
        m.Head.Priority = "Normal";
        // The same Id names the file and finds the entry again once the store has taken the
        // message in.
        m.Head.Id = RandomId();
        m.Bodies.push_back({{}, "Here it is."});
        m.Attachments.push_back({LargeAttachment(), "large.bin", std::nullopt});
        const fs::path file = f.app.Paths.AccountsDir / "Home" / "Sent" / (m.Head.Id + ".dat");
        TFolderNode* sent = f.window->tree().FindFolderNode("Home", "Home\\Sent\\");
        // The || also fixes the order: the file must be saved completely before the store is asked
        // to add it.
        if (!sent || !SaveComposedMessage(m, file, IsoStampNow()).Ok ||
            !f.window->store().AddMessageFile("Home", "Home\\Sent\\", file))
            std::abort();
        TFileInfo* entry = MessageStore::FindEntryById(sent->Info, m.Head.Id);
        scenarios::GapWatch watch;
        // Started before OpenEntry(), so a pause while the window is being built counts too, not
        // just those during the loading.
        watch.Start();
        MailWindow* w = MailWindow::OpenEntry(f.app, sent->Info, *entry, FollowUp::None);
        const bool loaded = scenarios::RunEventLoopUntil([&] { return w->session().contentLoaded(); }, 60000);
        // Stopped before the outcome is looked at; if the content did not load within 60 seconds,
        // the gap is dropped and unmeasured is printed.
        const double gap = watch.Stop();
        if (!loaded)
            std::printf("mail_open_worst_gap_ms=unmeasured (the content did not load)\n");
        else
            std::printf("mail_open_worst_gap_ms=%.1f (target <= 50, %s)\n", gap, gap <= 50 ? "ok" : "OVER");
        w->close();
        QCoreApplication::processEvents();
    }

    // Lies below the fixture's root and goes with it, so the transfer must be finished before the
    // reset below.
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
    // Must happen before main returns: qapp is a local and is destroyed then, while the global
    // pointer would keep the window alive beyond it.
    theFixture.reset();
    return 0;
}
