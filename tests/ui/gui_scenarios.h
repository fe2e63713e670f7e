#pragma once
// Whole-window scenarios shared by the window tests and the GUI benchmark:
// a Send / Receive of a large message between the demo accounts while a
// 10 ms timer watches how long the event loop goes without turning.
#include "core/accounts/accounts.h"
#include "core/common/random.h"
#include "core/container/message_save.h"
#include "core/settings/data_paths.h"
#include "core/store/folder_index.h"
#include "core/workspace/account_operations.h"
#include "fake_prompts.h"
#include "ui/app/app_state.h"
#include "ui/app/demo.h"
#include "ui/main/main_window.h"
#include "ui/main/message_list_model.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace velmar::ui::scenarios {

// Ticks every 10 ms and keeps the longest time between two ticks: how long
// the GUI thread was busy with something else.
class GapWatch {
public:
    GapWatch()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 ns = clock_.nsecsElapsed();
            worstNs_ = std::max(worstNs_, ns - lastNs_);
            lastNs_ = ns;
        });
    }
    void Start()
    {
        clock_.start();
        lastNs_ = 0;
        worstNs_ = 0;
        timer_.start();
    }
    // The worst gap so far, in milliseconds, counting the time since the last tick.
    double Stop()
    {
        timer_.stop();
        worstNs_ = std::max(worstNs_, clock_.nsecsElapsed() - lastNs_);
        return double(worstNs_) / 1e6;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 worstNs_ = 0;
};

// Runs the event loop until done() is true or the time is up.
template <typename Pred>
bool RunEventLoopUntil(Pred done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// The settings a window test starts from: nothing outside `dir` is touched.
inline void PrepareTestApp(AppState& app, const std::filesystem::path& dir, bool withDataRoot = true)
{
    std::string error;
    if (withDataRoot)
        app.Paths = *PrepareDataPaths((dir / "data").string(), &error);
    app.Passwords = std::make_unique<MemoryPasswordStore>(false);
    app.Places = {dir / "autostart", dir / "Desktop", dir / "applications"};
    app.Executable = "/opt/velmar/velmar-mail";
    app.DateTimeFormat = "dd/mm/yyyy hh:nn";
    app.Settings.Main = {10, 10, 750, 550};
}

struct LargeTransferResult {
    bool Ok = false;
    std::string Error;     // what went wrong, with the communication log
    double WorstGapMs = 0; // during the Send / Receive only
    double Seconds = 0;
    int BobInboxRows = -1;
    uintmax_t ReceivedBytes = 0; // the message file in Bob's Inbox
};

// Alice sends Bob a message with an attachment of `bytes` random bytes from
// the main window (Send / Receive of every account, as the toolbar does),
// against the demo's vlmp-testd; then Bob's Inbox is selected.
inline LargeTransferResult LargeSendReceive(const std::filesystem::path& testd, const std::filesystem::path& scratch,
                                            size_t bytes, int timeoutMs)
{
    namespace fs = std::filesystem;
    LargeTransferResult result;
    DemoSession demo;
    AppState app;
    std::string error;
    if (!demo.Start(testd, &error)) {
        result.Error = error;
        return result;
    }
    app.Paths = *PrepareDataPaths(demo.dataRoot().string(), &error);
    PrepareTestApp(app, scratch, false);
    if (!demo.Populate(app, &error)) {
        result.Error = error;
        return result;
    }
    {
        FakePrompts prompts;
        MainWindow w(app);
        w.setPrompts(prompts);
        w.StartUp();

        // The attachment: random bytes, so nothing shrinks it on the way.
        const fs::path attachment = scratch / "large.bin";
        {
            std::string data(bytes, '\0');
            std::mt19937_64 rng(42);
            for (size_t i = 0; i + 8 <= data.size(); i += 8) {
                const uint64_t v = rng();
                std::memcpy(&data[i], &v, 8);
            }
            FILE* f = std::fopen(attachment.c_str(), "wb");
            if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
                result.Error = "cannot write " + attachment.string();
                if (f)
                    std::fclose(f);
                return result;
            }
            std::fclose(f);
        }
        MessageToSave m;
        m.Head.From = {"Alice Demo", DemoSession::kFirstAddress};
        m.Head.Return = m.Head.Reply = m.Head.From;
        m.Head.Addressees = {DemoSession::kSecondAddress};
        m.Head.Subject = "The large file";
        m.Head.Priority = "Normal";
        m.Head.Id = RandomId();
        m.Bodies.push_back({{}, "Here it is."});
        m.Attachments.push_back({attachment, "large.bin", std::nullopt});
        const fs::path outbox = app.Paths.AccountsDir / "Alice" / "Outbox" / (m.Head.Id + ".dat");
        if (!SaveComposedMessage(m, outbox, IsoStampNow()).Ok || !w.store().AddMessageFile("Alice", "Alice\\Outbox\\", outbox)) {
            result.Error = "cannot file the message in the Outbox";
            return result;
        }
        fs::remove(attachment);

        GapWatch watch;
        QElapsedTimer clock;
        clock.start();
        watch.Start();
        w.StartTransfer(false, {}, kTransferBoth);
        CommunicationWindow* comm = w.communicationWindow();
        const bool finished = comm && RunEventLoopUntil([&] { return !comm->runner().active(); }, timeoutMs);
        result.WorstGapMs = watch.Stop();
        result.Seconds = double(clock.nsecsElapsed()) / 1e9;
        const std::string log = comm ? comm->log()->toPlainText().toStdString() : std::string("no communication window");
        if (!finished) {
            result.Error = "the run did not end in time:\n" + log;
            return result;
        }
        if (log.find("The requested tasks were completed successfully") == std::string::npos) {
            result.Error = "the run failed:\n" + log;
            return result;
        }
        if (TFolderNode* inbox = w.tree().FindFolderNode(DemoSession::kSecondAccount, "Bob\\Inbox\\")) {
            w.SelectFolder(inbox);
            result.BobInboxRows = w.messageModel()->rowCount();
        }
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(app.Paths.AccountsDir / "Bob" / "Inbox", ec))
            if (f.path().extension() == ".dat")
                result.ReceivedBytes += f.file_size(ec);
        result.Ok = true;
    }
    return result;
}

// An account whose server is a closed loopback port: enough for the store.
inline bool AddLocalAccount(AppState& app, const std::string& name, const std::string& user)
{
    TAccInfo a;
    a.AccName = name;
    a.VlmpServer = "127.0.0.1";
    a.VlmpPort = "1";
    a.Username = user;
    return AddAccount(app.Accounts, app.Paths.AccountsDir, app.Passwords.get(), a) == AccountChange::Done;
}

// Entry `i` of a made-up folder: its own Id, one of a few hundred senders.
inline std::unique_ptr<TFileInfo> NumberedEntry(int i, const std::string& account, const std::string& to)
{
    auto e = std::make_unique<TFileInfo>();
    char id[40];
    std::snprintf(id, sizeof id, "%032x", i);
    e->Id = id;
    e->Account = account;
    e->From = {"Sender Number " + std::to_string(i % 97), "sender" + std::to_string(i % 211) + "@example.com"};
    e->To = {"", to};
    return e;
}

// An account "Home" whose Inbox holds `count` real message files (copies of
// one small message under their own names) and an index naming them.
inline bool MakeLargeInbox(AppState& app, int count, std::string* error)
{
    namespace fs = std::filesystem;
    if (!AddLocalAccount(app, "Home", "home@example.com")) {
        *error = "the account could not be added";
        return false;
    }
    const fs::path inbox = app.Paths.AccountsDir / "Home" / "Inbox";
    MessageToSave m;
    m.Head.From = {"Sender", "sender@example.com"};
    m.Head.Addressees = {"home@example.com"};
    m.Head.Subject = "minutes of the meeting";
    m.Bodies = {{"", "a short body of a few words"}};
    const fs::path model = inbox.parent_path() / "model.dat";
    if (!SaveComposedMessage(m, model, IsoStampNow()).Ok) {
        *error = "the model message could not be saved";
        return false;
    }
    TFolderEntries entries;
    for (int i = 0; i < count; ++i) {
        auto e = NumberedEntry(i, "Home", "home@example.com");
        e->Subject = "Re: minutes of the meeting <" + std::to_string(i) + ">";
        e->Date = *IsoFromText("2011-05-07T14:03:22+02:00");
        e->Date.Time += i / 1440.0;
        e->PDSstatus = 0;
        e->Readed = i % 2;
        const fs::path file = inbox / (e->Id + ".dat");
        entries.Items.push_back(std::move(e));
        std::error_code ec;
        if (!fs::copy_file(model, file, ec)) {
            *error = "a message file could not be written: " + ec.message();
            return false;
        }
    }
    fs::remove(model);
    const std::string text = FolderIndexXml(entries);
    FILE* out = std::fopen((inbox / "index.xml").c_str(), "wb");
    const bool written = out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (out)
        std::fclose(out);
    if (!written)
        *error = "the index could not be written";
    return written;
}

} // namespace velmar::ui::scenarios
