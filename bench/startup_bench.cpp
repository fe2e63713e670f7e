// Start-up of the desktop program over a data root of one account with
// 50,000 messages in its Inbox and four with 10,000, against a bare Qt
// Widgets window with a tree view (startup_bare) started the same way in the
// same run: from the start of the process to the first event-loop turn after
// its window is on the screen (the line VELMAR_STARTUP_PROBE asks for),
// several runs each, medians (startup_ratio). Then, in this process, the
// GUI thread's worst pause while the first selection of the 50,000 Inbox
// loads (gui_first_load_worst_gap_ms). Offscreen unless a display is set.
#include "core/container/message_save.h"
#include "core/store/folder_index.h"
#include "core/workspace/account_operations.h"
#include "ui/fake_prompts.h"
#include "ui/gui_scenarios.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace velmar;
using namespace velmar::ui;

constexpr int kBigInbox = 50000;
constexpr int kSmallInbox = 10000;
constexpr int kRuns = 7;

// The accounts with their messages: real message files (copies of one small
// message under their own names) and the index naming them.
void FillInbox(const fs::path& accountsDir, const std::string& account, int count, const std::string& message)
{
    const fs::path dir = accountsDir / account / "Inbox";
    TFolderEntries entries;
    entries.Items.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        auto e = std::make_unique<TFileInfo>();
        char id[40];
        std::snprintf(id, sizeof id, "%08x%024x", unsigned(std::hash<std::string>{}(account)), i);
        e->Id = id;
        e->Account = account;
        e->From = {"Sender Number " + std::to_string(i % 97), "sender" + std::to_string(i % 211) + "@example.com"};
        e->To = {"", account + "@example.com"};
        e->Subject = "Re: minutes of the meeting & the budget <" + std::to_string(i) + ">";
        e->Date = *IsoFromText("2011-05-07T14:03:22+02:00");
        e->Date.Time += i / 1440.0;
        e->PDSstatus = uint8_t(i % 5);
        e->Readed = i % 2;
        const fs::path file = dir / (e->Id + ".dat");
        FILE* out = std::fopen(file.c_str(), "wb");
        if (!out || std::fwrite(message.data(), 1, message.size(), out) != message.size())
            std::abort();
        std::fclose(out);
        entries.Items.push_back(std::move(e));
    }
    const std::string text = FolderIndexXml(entries);
    FILE* out = std::fopen((dir / "index.xml").c_str(), "wb");
    if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size())
        std::abort();
    std::fclose(out);
}

// Seconds from the start of `program` to its ready line; nullopt when it
// never came. The program is ended (SIGTERM) and waited for.
std::optional<double> TimeToReady(const std::string& program, const std::vector<std::string>& args)
{
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string seen;
    std::optional<double> seconds;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 120000) <= 0)
            break;
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        seen.append(buf, size_t(n));
        if (seen.find("velmar-startup-ready\n") != std::string::npos) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
    }
    ::kill(pid, SIGTERM);
    // Drained so that the program never blocks on a full pipe while ending.
    char buf[4096];
    while (::read(out[0], buf, sizeof buf) > 0) {
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return seconds;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);

    // `--fixture-only DIR`: the data root is made below DIR and kept, nothing
    // is timed (to look at one start with a profiler).
    const bool fixtureOnly = argc == 3 && std::strcmp(argv[1], "--fixture-only") == 0;
    const fs::path root = fixtureOnly ? fs::path(argv[2])
                                      : fs::temp_directory_path() / ("velmar-startup-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    {
        AppState app;
        scenarios::PrepareTestApp(app, root);
        // One small message, copied under every name.
        std::string message;
        {
            MessageToSave m;
            m.Head.From = {"Sender", "sender@example.com"};
            m.Head.Return = m.Head.Reply = m.Head.From;
            m.Head.Addressees = {"big@example.com"};
            m.Head.Subject = "A small message";
            m.Head.Priority = "Normal";
            m.Head.Id = "00000000000000000000000000000000";
            m.Bodies.push_back({{}, "A few words."});
            const fs::path file = root / "message.dat";
            if (!SaveComposedMessage(m, file, IsoStampNow()).Ok)
                std::abort();
            FILE* in = std::fopen(file.c_str(), "rb");
            char buf[4096];
            for (size_t n; in && (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
                message.append(buf, n);
            if (in)
                std::fclose(in);
            if (message.empty())
                std::abort();
        }
        const std::vector<std::pair<std::string, int>> accounts = {
            {"Big", kBigInbox}, {"Second", kSmallInbox}, {"Third", kSmallInbox}, {"Fourth", kSmallInbox},
            {"Fifth", kSmallInbox}};
        for (const auto& [name, count] : accounts) {
            TAccInfo a;
            a.AccName = name;
            a.VlmpServer = "127.0.0.1";
            a.VlmpPort = "1";
            a.Username = name + "@example.com";
            if (AddAccount(app.Accounts, app.Paths.AccountsDir, app.Passwords.get(), a) != AccountChange::Done)
                std::abort();
            FillInbox(app.Paths.AccountsDir, name, count, message);
        }

        if (fixtureOnly) {
            std::printf("data root: %s\n", app.Paths.DataRoot.c_str());
            return 0;
        }
        qputenv("VELMAR_STARTUP_PROBE", "1");
        const std::vector<std::string> guiArgs = {"--data-root", app.Paths.DataRoot.string()};
        // A first run of each warms the caches and writes the settings file.
        TimeToReady(VELMAR_BARE_PATH, {});
        TimeToReady(VELMAR_GUI_PATH, guiArgs);
        std::vector<double> bare, gui;
        for (int i = 0; i < kRuns; ++i) {
            const auto b = TimeToReady(VELMAR_BARE_PATH, {});
            const auto g = TimeToReady(VELMAR_GUI_PATH, guiArgs);
            if (!b || !g)
                break;
            bare.push_back(*b);
            gui.push_back(*g);
        }
        qunsetenv("VELMAR_STARTUP_PROBE");
        if (gui.size() < size_t(kRuns)) {
            std::printf("startup_ratio=unmeasured (a program did not report its window)\n");
        } else {
            const double ratio = Median(gui) / Median(bare);
            std::printf("startup_ms=%.0f bare_window_ms=%.0f (medians of %d runs)\n", Median(gui) * 1e3,
                        Median(bare) * 1e3, kRuns);
            std::printf("startup_ratio=%.2f (target <= 1.5, %s)\n", ratio, ratio <= 1.5 ? "ok" : "OVER");
        }

        // The first look at the 50,000 Inbox: selected while its index is
        // read (the expanded account asks for it), until its rows are listed.
        FakePrompts prompts;
        double worst = 0, idle = 0;
        bool listed = true;
        {
            MainWindow w(app);
            w.setPrompts(prompts);
            w.StartUp();
            w.show();
            for (int i = 0; i < 3 && listed; ++i) {
                w.RebuildTree("Big\\Sent\\");
                TFolderNode* inbox = w.tree().FindFolderNode("Big", "Big\\Inbox\\");
                scenarios::GapWatch watch;
                watch.Start();
                w.SelectFolder(inbox);
                listed = scenarios::RunEventLoopUntil([&] { return w.messageModel()->rowCount() == kBigInbox; },
                                                      120000);
                worst = std::max(worst, watch.Stop());
            }
            // The same loop with nothing to do, as long: what the machine
            // itself costs the GUI thread in this run.
            scenarios::GapWatch watch;
            watch.Start();
            QElapsedTimer clock;
            clock.start();
            scenarios::RunEventLoopUntil([&] { return clock.elapsed() >= 1000; }, 2000);
            idle = watch.Stop();
        }
        if (!listed)
            std::printf("gui_first_load_worst_gap_ms=unmeasured (the rows did not arrive)\n");
        else
            std::printf("gui_first_load_worst_gap_ms=%.1f (target <= 50, %s; an idle event loop's worst gap in this "
                        "run: %.1f ms)\n",
                        worst, worst <= 50 ? "ok" : "OVER", idle);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
