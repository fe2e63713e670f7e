// The Send / Receive runner against a scripted VLMP server and an in-memory
// store: whole runs, one event at a time, with replies cut into pieces.
#include "core/common/file_util.h"
#include "core/container/container.h"
#include "core/container/head.h"
#include "core/protocol/packets.h"
#include "core/protocol/runner.h"
#include "core/store/folder_index.h"
#include "file_faults.h"
#include "support/test_support.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>

namespace velmar {
namespace {

using testing::ScopedDir;
namespace fs = std::filesystem;

std::string Id(int n)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%032x", n);
    return buffer;
}

// ---- the store ---------------------------------------------------------------

class FakeMailStore : public MailStore {
public:
    explicit FakeMailStore(fs::path root) : root_(std::move(root)) {}

    void AddAccount(const std::string& name, bool withInbox = true)
    {
        accounts.push_back(name);
        if (withInbox)
            fs::create_directories(root_ / name / "Inbox");
    }

    std::vector<std::string> AccountsWithFolders() override { return accounts; }
    std::vector<TStoredMessage> OutboxMessages(std::string_view account) override
    {
        return outbox[std::string(account)];
    }
    std::optional<fs::path> InboxDirectory(std::string_view account) override
    {
        if (onInboxLookup)
            onInboxLookup();
        const fs::path dir = root_ / account / "Inbox";
        if (!fs::is_directory(dir))
            return std::nullopt;
        return dir;
    }
    std::optional<TStoredMessage> FindInboxEntry(std::string_view, const fs::path& file) override
    {
        for (const auto& e : inbox)
            if (e.FilePath == file.string())
                return e;
        return std::nullopt;
    }
    std::optional<TStoredMessage> AddInboxMessage(std::string_view account, const fs::path& file) override
    {
        sharedLog.push_back("add " + std::string(account) + " " + file.filename().string());
        for (const auto& e : inbox)
            if (e.FilePath == file.string())
                return e; // one entry per file, as the folder index keeps it
        THead head;
        if (!ReadContainerHeader(file, head))
            return std::nullopt; // as the folder index does
        TStoredMessage entry{file.string(), head.Subject, file.stem().string(), fs::file_size(file)};
        inbox.push_back(entry);
        return entry;
    }
    fs::path ReceptionDirectory() override { return reception; }
    std::function<bool()> PrepareInboxCommit(std::string_view account) override
    {
        return [this, name = std::string(account)] {
            sharedLog.push_back("commit " + name);
            return !failCommits;
        };
    }
    bool CompleteInboxCommit(std::string_view) override { return !failIndexSaves; }
    std::string MoveSentMessage(std::string_view account, const std::string& outboxFile) override
    {
        sharedLog.push_back("sent " + std::string(account) + " " + fs::path(outboxFile).filename().string());
        if (!sentMoveError.empty())
            return sentMoveError;
        auto& list = outbox[std::string(account)];
        std::erase_if(list, [&](const TStoredMessage& m) { return m.FilePath == outboxFile; });
        return {};
    }
    std::string sentMoveError; // what a failing move to Sent says
    // As the program's queued index writer: the answers of the run's index
    // saves wait in `heldWrites` until the test releases them.
    void CompleteInboxCommitAsync(std::string_view account, std::function<void(bool)> done) override
    {
        if (!holdIndexWrites)
            return MailStore::CompleteInboxCommitAsync(account, std::move(done));
        heldWrites.push_back([this, account = std::string(account), done = std::move(done)] {
            done(CompleteInboxCommit(account));
        });
    }
    void MoveSentMessageAsync(std::string_view account, const std::string& outboxFile,
                              std::function<void(const std::string&)> done) override
    {
        if (!holdIndexWrites)
            return MailStore::MoveSentMessageAsync(account, outboxFile, std::move(done));
        heldWrites.push_back([this, account = std::string(account), outboxFile, done = std::move(done)] {
            done(MoveSentMessage(account, outboxFile));
        });
    }
    void ReleaseWrite()
    {
        auto write = std::move(heldWrites.front());
        heldWrites.pop_front();
        write();
    }
    bool holdIndexWrites = false;
    std::deque<std::function<void()>> heldWrites;

    std::vector<std::string> accounts;
    std::map<std::string, std::vector<TStoredMessage>> outbox;
    std::vector<TStoredMessage> inbox;
    std::vector<std::string> sharedLog; // shared with the server: the order of what happened
    bool failCommits = false;    // the flush of the files fails
    bool failIndexSaves = false; // the flush succeeds, saving the index fails
    fs::path reception;          // empty: the temporary directory
    std::function<void()> onInboxLookup; // runs when a delivery is about to be filed

private:
    fs::path root_;
};

// ---- the server ----------------------------------------------------------------

struct ServerMessage {
    std::string id;
    std::string subject;
    std::string packet; // the 0x31 reply
};

// A delivered message: a container whose header names `headerId`, then
// `padding` bytes standing in for its parts.
std::string MessagePacket(const std::string& id, const std::string& subject, size_t padding = 3000,
                          const std::string& headerId = {})
{
    THead head;
    head.Id = headerId.empty() ? id : headerId;
    head.Subject = subject;
    const std::string stored = vlmp::DeflateText(HeaderXmlText(head));
    char length[4];
    vlmp::WriteLe32(length, static_cast<uint32_t>(stored.size()));
    return vlmp::LongPacket(vlmp::kReplyMessage, std::string(length, 4) + stored + std::string(padding, 'x'));
}

struct ServerAccount {
    std::string user, password;
    uint8_t refuseCode = 0;
    std::vector<ServerMessage> messages;
    std::vector<std::string> lost; // listed but not deliverable
};

// Answers client packets as a VLMP server would; `log` keeps the order of
// what it did, shared with the store's log.
class FakeServer {
public:
    std::vector<ServerAccount> accounts;
    int crcFailures = 0; // answer 0x22 to this many sends
    bool silent = false;
    std::vector<std::string> sentFiles;
    std::vector<std::string>* log = nullptr;

    void Accept()
    {
        reader_ = vlmp::PacketReader(vlmp::Direction::Commands);
        current_ = nullptr;
        closing_ = false;
    }
    bool closing() const { return closing_; }

    std::string Feed(std::string_view bytes)
    {
        std::string out;
        reader_.Feed(bytes);
        while (auto item = reader_.Next()) {
            using Kind = vlmp::PacketReader::Item::Kind;
            if (item->kind == Kind::LongBegin) {
                upload_.assign(item->bytes);
                continue;
            }
            if (item->kind == Kind::LongData) {
                upload_.append(item->bytes);
                continue;
            }
            if (silent)
                continue;
            if (item->kind == Kind::LongEnd) {
                sentFiles.push_back(upload_);
                const bool bad = crcFailures > 0;
                if (bad)
                    --crcFailures;
                out += vlmp::CommandPacket(bad ? vlmp::kReplySendBadCrc : vlmp::kReplySendOk);
                continue;
            }
            if (item->kind != Kind::Packet)
                continue;
            out += Answer(item->code, item->bytes);
        }
        return out;
    }

private:
    std::string Answer(uint8_t code, std::string_view packet)
    {
        const std::string id(packet.size() >= 37 ? packet.substr(5, 32) : std::string_view());
        switch (code) {
        case vlmp::kCmdLogin:
            for (auto& a : accounts)
                if (vlmp::LoginPacket(a.user, a.password) == packet) {
                    if (a.refuseCode) {
                        closing_ = true;
                        return vlmp::CommandPacket(a.refuseCode);
                    }
                    current_ = &a;
                    return vlmp::CommandPacket(vlmp::kReplyLoginOk);
                }
            closing_ = true;
            return vlmp::CommandPacket(vlmp::kReplyLoginBadPassword);
        case vlmp::kCmdList: {
            if (current_->messages.empty() && current_->lost.empty())
                return vlmp::CommandPacket(vlmp::kReplyNoMessages);
            std::string body;
            auto add = [&](const std::string& mid, const std::string& subject) {
                THead head;
                head.Id = mid;
                head.Subject = subject;
                const std::string z = vlmp::DeflateText(HeaderXmlText(head));
                char field[8] = {};
                vlmp::WriteLe32(field + 4, static_cast<uint32_t>(z.size()));
                body.append(field, 8).append(z);
            };
            for (auto& m : current_->messages)
                add(m.id, m.subject);
            for (auto& l : current_->lost)
                add(l, "lost " + l);
            return vlmp::LongPacket(vlmp::kReplyList, body);
        }
        case vlmp::kCmdDeliver:
            for (auto& m : current_->messages)
                if (m.id == id) {
                    if (log)
                        log->push_back("deliver " + id);
                    return m.packet;
                }
            return vlmp::CommandPacket(vlmp::kReplyMessageNotFound);
        case vlmp::kCmdRemove:
            for (size_t i = 0; i < current_->messages.size(); ++i)
                if (current_->messages[i].id == id) {
                    if (log)
                        log->push_back("remove " + id);
                    current_->messages.erase(current_->messages.begin() + static_cast<long>(i));
                    return vlmp::CommandPacket(vlmp::kReplyRemoved);
                }
            return vlmp::CommandPacket(vlmp::kReplyRemoveNotFound);
        case vlmp::kCmdQuit:
            closing_ = true;
            return {};
        default:
            return vlmp::CommandPacket(vlmp::kReplyUnknownCommand);
        }
    }

    vlmp::PacketReader reader_{vlmp::Direction::Commands};
    ServerAccount* current_ = nullptr;
    std::string upload_;
    bool closing_ = false;
};

// ---- the host: a socket that delivers its events one at a time ---------------------

class Harness : public TransferHost {
public:
    explicit Harness(size_t fragment = 4096) : store(dir.path()), fragment_(fragment)
    {
        server.log = &store.sharedLog;
    }

    void Connect(const vlmp::ConnectAction& action) override
    {
        connects.push_back(action);
        Queue([this] {
            server.Accept();
            open_ = true;
            runner->OnConnected(0);
        });
    }
    void Send(std::string bytes) override
    {
        Queue([this, bytes = std::move(bytes)] {
            if (!open_)
                return;
            const std::string reply = server.Feed(bytes);
            runner->OnAllSent();
            for (size_t at = 0; at < reply.size() && open_; at += fragment_) {
                runner->OnBytesReceived(std::string_view(reply).substr(at, fragment_));
                if (stopAfterBytes_ && (received_ += fragment_) >= stopAfterBytes_) {
                    stopAfterBytes_ = 0;
                    onStop_();
                    return;
                }
            }
            if (server.closing() && open_) {
                open_ = false;
                runner->OnClosed();
            }
        });
    }
    void CloseSocket() override
    {
        ++closes;
        open_ = false;
        events_.clear();
    }
    void Report(const vlmp::Report& report) override
    {
        if (report.kind != vlmp::ReportKind::StatusOnly)
            logLines.push_back(report.text);
        if (report.kind != vlmp::ReportKind::LogOnly)
            status = report.text;
    }
    bool NewMailNoticeWanted() override { return noticeWanted; }
    void ShowNewMailNotice(const std::string& text) override { notice += text; }
    void RunEnded() override { ++ended; }
    void RequestNoticeCheck() override { ++noticeChecks; }
    // As the program does: the file work finishes later, as an event.
    void RunFileWork(std::function<void()> work, std::function<void()> done) override
    {
        blocking_.push_back([work = std::move(work), done = std::move(done)] {
            work();
            done();
        });
    }

    void Queue(std::function<void()> f) { events_.push_back(std::move(f)); }
    // Runs socket events and finished blocking work until none is left.
    void Drain()
    {
        for (int guard = 0; (!events_.empty() || (!blocking_.empty() && !holdBlocking)) && guard < 100000; ++guard) {
            auto& queue = events_.empty() ? blocking_ : events_;
            auto f = std::move(queue.front());
            queue.pop_front();
            f();
        }
    }
    // Calls `stop` once this many reply bytes have been handed over.
    void StopAfter(size_t bytes, std::function<void()> stop)
    {
        stopAfterBytes_ = bytes;
        received_ = 0;
        onStop_ = std::move(stop);
    }
    void Run(std::string_view account, TransferWhat what)
    {
        runner->StartTransfer(true, account, what);
        Drain();
    }
    std::string Summary() const
    {
        std::string out;
        for (auto& l : logLines)
            out += l + "\n";
        return out;
    }

    // The server side drops the connection.
    void DropConnection()
    {
        open_ = false;
        runner->OnClosed();
    }

    bool holdBlocking = false; // blocking work stays unfinished while set
    ScopedDir dir;
    FakeMailStore store;
    FakeServer server;
    TAccountList accounts;
    std::unique_ptr<TransferRunner> runner;
    std::vector<vlmp::ConnectAction> connects;
    std::vector<std::string> logLines;
    std::string status, notice;
    bool noticeWanted = false;
    int ended = 0, closes = 0, noticeChecks = 0;

    void AddAccount(const std::string& name, const std::string& user, bool withInbox = true)
    {
        auto acc = std::make_unique<TAccInfo>();
        acc->AccName = name;
        acc->VlmpServer = "127.0.0.1";
        acc->VlmpPort = "7000";
        acc->Username = user;
        acc->Password = "pw-" + name;
        accounts.push_back(std::move(acc));
        store.AddAccount(name, withInbox);
        server.accounts.push_back({user, "pw-" + name, 0, {}, {}});
    }
    ServerAccount& ServerOf(size_t i) { return server.accounts[i]; }
    void Offer(size_t account, int n, const std::string& subject, std::string packet = {})
    {
        if (packet.empty())
            packet = MessagePacket(Id(n), subject);
        server.accounts[account].messages.push_back({Id(n), subject, std::move(packet)});
    }
    void Start() { runner = std::make_unique<TransferRunner>(*this, accounts, store, TProxy{}); }

private:
    std::deque<std::function<void()>> events_;
    std::deque<std::function<void()>> blocking_;
    size_t fragment_;
    bool open_ = false;
    size_t stopAfterBytes_ = 0, received_ = 0;
    std::function<void()> onStop_;
};

// Files (not folders) directly in `dir`.
size_t FileCount(const fs::path& dir)
{
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        n += e.is_regular_file() ? 1 : 0;
    return n;
}

std::vector<TaskMark> MarksUnder(const TaskView& view, int parent)
{
    std::vector<TaskMark> marks;
    for (int child : view.Children(parent))
        marks.push_back(view[static_cast<size_t>(child)].Mark);
    return marks;
}

// ---- runs ------------------------------------------------------------------------

class RunnerFragments : public ::testing::TestWithParam<size_t> {};

// A refused log-in ends only the first account; the second one receives, files
// every message before the server removes it, and the summary is the last error.
TEST_P(RunnerFragments, RefusedLoginThenReceiveAndFileBeforeRemove)
{
    Harness h(GetParam());
    h.AddAccount("First", "one@example.org");
    h.AddAccount("Second", "two@example.org");
    h.ServerOf(0).refuseCode = vlmp::kReplyLoginBadPassword;
    h.Offer(1, 1, "Hello");
    h.Offer(1, 2, "World");
    h.Start();
    h.Run("", kTransferReceive);

    EXPECT_EQ(h.runner->runState(), RunState::Finished);
    EXPECT_EQ(h.ended, 1);
    const TaskView& v = h.runner->view();
    ASSERT_EQ(h.runner->servers().size(), 2u);
    EXPECT_EQ(v[0].Caption, "First");
    EXPECT_EQ(v[0].Mark, TaskMark::Failed);
    const int second = h.runner->servers()[1].Entry;
    EXPECT_NE(v[static_cast<size_t>(second)].Mark, TaskMark::Failed);
    const int receive = *v.FindGroup(second, TaskIcon::Receive);
    const int remove = *v.FindGroup(second, TaskIcon::Remove);
    EXPECT_EQ(v[static_cast<size_t>(receive)].Mark, TaskMark::Done);
    EXPECT_EQ(MarksUnder(v, receive), (std::vector<TaskMark>{TaskMark::Done, TaskMark::Done}));
    EXPECT_EQ(MarksUnder(v, remove), (std::vector<TaskMark>{TaskMark::Done, TaskMark::Done}));

    // Both messages were filed, and the filing committed once, before the
    // first remove command went out.
    EXPECT_EQ(h.store.sharedLog,
              (std::vector<std::string>{"deliver " + Id(1), "add Second " + Id(1) + ".dat", "deliver " + Id(2),
                                        "add Second " + Id(2) + ".dat", "commit Second", "remove " + Id(1),
                                        "remove " + Id(2)}));
    const std::string stored = testing::ReadFile(h.dir / "Second" / "Inbox" / (Id(1) + ".dat"));
    ASSERT_GT(stored.size(), 13u);
    EXPECT_EQ(static_cast<uint8_t>(stored[4]), 0x31);
    EXPECT_EQ(stored.substr(9, 4), std::string(4, '\0'));
    EXPECT_TRUE(h.ServerOf(1).messages.empty());

    EXPECT_EQ(h.logLines.back(), "");
    EXPECT_EQ(h.logLines[h.logLines.size() - 2], ">>>  Last error: \"Incorrect username or password\"");
    EXPECT_EQ(h.status, ">>>  Last error: \"Incorrect username or password\"");
    EXPECT_EQ(h.runner->subjects(), (std::vector<std::string>{"Hello", "World"}));
}

INSTANTIATE_TEST_SUITE_P(Pieces, RunnerFragments, ::testing::Values(size_t{1}, size_t{7}, size_t{4096}));

// Counts across runs: three listed with the second lost, then one more in a
// second run (the subject list spans runs), then afresh after the tray.
TEST(Runner, LostMessageAndCountsAcrossRuns)
{
    Harness h;
    h.AddAccount("Home", "me@example.org");
    h.Offer(0, 1, "one");
    h.ServerOf(0).lost.push_back(Id(2));
    h.Offer(0, 3, "three");
    h.Start();
    h.Run("", kTransferBoth);

    const TaskView& v = h.runner->view();
    const int receive = *v.FindGroup(0, TaskIcon::Receive);
    EXPECT_EQ(MarksUnder(v, receive), (std::vector<TaskMark>{TaskMark::Done, TaskMark::Done, TaskMark::Failed}));
    EXPECT_EQ(MarksUnder(v, *v.FindGroup(0, TaskIcon::Remove)),
              (std::vector<TaskMark>{TaskMark::Done, TaskMark::Done}));
    EXPECT_FALSE(v.FindGroup(0, TaskIcon::Send)); // nothing to send: no group
    EXPECT_NE(h.Summary().find(">>>  Requested e-mail (ID) not found\n"), std::string::npos);
    EXPECT_NE(h.Summary().find("The requested tasks were completed successfully\n3 new e-mails received\n"),
              std::string::npos)
        << h.Summary();
    EXPECT_EQ(h.status, "3 new e-mails received");

    h.ServerOf(0).lost.clear();
    h.Offer(0, 4, "four");
    h.Run("", kTransferReceive);
    EXPECT_EQ(h.status, "4 new e-mails received");

    h.runner->ResetNewMailCounts();
    h.Offer(0, 5, "five");
    h.Run("", kTransferReceive);
    EXPECT_EQ(h.status, "1 new e-mail received");
    h.Run("", kTransferReceive);
    EXPECT_EQ(h.status, "No new message received");
    EXPECT_EQ(h.ended, 4);
}

// Two integrity failures: the same file goes out three times, then the entry
// moves to Sent; an empty Outbox in a send-only run has nothing to do.
TEST(Runner, SendRepeatsAfterIntegrityFailureAndMovesToSent)
{
    Harness h;
    h.AddAccount("Home", "me@example.org");
    const fs::path file = h.dir / "out.dat";
    const std::string container = vlmp::LongPacket(vlmp::kCmdSend, std::string(10000, 'm'));
    testing::WriteFile(file, container);
    h.store.outbox["Home"].push_back({file.string(), "Greeting", Id(9), container.size()});
    h.server.crcFailures = 2;
    h.Start();
    h.Run("", kTransferSend);

    ASSERT_EQ(h.server.sentFiles.size(), 3u);
    for (const auto& sent : h.server.sentFiles)
        EXPECT_EQ(sent, container);
    EXPECT_EQ(h.store.sharedLog, (std::vector<std::string>{"sent Home out.dat"}));
    const TaskView& v = h.runner->view();
    EXPECT_EQ(v[2].Caption, "Greeting (9.78KB)");
    EXPECT_EQ(v[2].Mark, TaskMark::Done);
    EXPECT_FALSE(v.FindGroup(0, TaskIcon::Receive));
    EXPECT_EQ(h.status, "1 e-mail sent");

    h.Run("", kTransferSend);
    EXPECT_TRUE(h.runner->view().empty());
    EXPECT_EQ(h.logLines.back(), "No works to do.");
    EXPECT_EQ(h.ended, 2);
    EXPECT_EQ(h.connects.size(), 1u);
}

// An account with no password stored (restored on another machine) is not
// logged in with an empty one: it fails with a text that names it and says
// why, and the next account still runs.
TEST(Runner, AnAccountWithoutPasswordIsNotConnectedAndSaysWhy)
{
    Harness h;
    h.AddAccount("First", "one@example.org");
    h.AddAccount("Second", "two@example.org");
    h.accounts[0]->Password.clear();
    h.Offer(0, 1, "Waiting");
    h.Offer(1, 2, "Hello");
    h.Start();
    h.Run("", kTransferReceive);

    const std::string error = "Error, no password is stored for account \"First\", so it was not connected";
    EXPECT_EQ(h.runner->lastError(), error);
    EXPECT_NE(h.Summary().find(">>>  " + error + "\n"), std::string::npos) << h.Summary();
    ASSERT_EQ(h.connects.size(), 1u); // Second's only
    EXPECT_EQ(h.runner->view()[0].Mark, TaskMark::Failed);
    EXPECT_EQ(h.runner->subjects(), std::vector<std::string>{"Hello"});
    EXPECT_EQ(h.ServerOf(0).messages.size(), 1u);
    EXPECT_EQ(h.ended, 1);
}

// A sent message that cannot leave the Outbox goes out again on the next
// run: the run says so instead of ending as a plain success.
TEST(Runner, SentMessageStuckInOutboxIsReported)
{
    Harness h;
    h.AddAccount("Home", "me@example.org");
    const fs::path file = h.dir / "out.dat";
    const std::string container = vlmp::LongPacket(vlmp::kCmdSend, std::string(100, 'm'));
    testing::WriteFile(file, container);
    h.store.outbox["Home"].push_back({file.string(), "Greeting", Id(9), container.size()});
    h.store.sentMoveError = "the index of Home\\Sent\\ could not be saved";
    h.Start();
    h.Run("", kTransferSend);

    ASSERT_EQ(h.server.sentFiles.size(), 1u);
    const std::string error = "The sent e-mail out.dat stays in the Outbox of \"Home\" (the index of Home\\Sent\\ "
                              "could not be saved); the next run sends it again";
    EXPECT_NE(h.Summary().find(">>>  " + error + "\n"), std::string::npos) << h.Summary();
    EXPECT_EQ(h.status, ">>>  Last error: \"" + error + "\"");
    EXPECT_EQ(h.store.outbox["Home"].size(), 1u);
}

// Abort in the middle of a reception: the partial file goes, every unfinished
// task is failed, and a new run in the same window works.
TEST(Runner, AbortDuringReceptionDeletesPartialFileAndNextRunWorks)
{
    ScopedDir tmp;
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string saved = oldTmp ? oldTmp : "";
    setenv("TMPDIR", tmp.path().c_str(), 1);

    Harness h(512);
    h.AddAccount("Home", "me@example.org");
    h.Offer(0, 1, "big");
    h.server.accounts[0].messages[0].packet = MessagePacket(Id(1), "big", 100000);
    h.Start();
    bool sawPartial = false;
    // The list is small; stop inside the message that follows it.
    h.StopAfter(50000, [&] {
        sawPartial = FileCount(tmp.path()) == 1;
        h.runner->AbortRun();
    });
    h.Run("", kTransferReceive);

    EXPECT_TRUE(sawPartial);
    EXPECT_EQ(FileCount(tmp.path()), 0u);
    EXPECT_TRUE(h.runner->abortRequested());
    EXPECT_EQ(h.runner->runState(), RunState::Idle);
    EXPECT_EQ(h.ended, 1);
    const TaskView& v = h.runner->view();
    const int receive = *v.FindGroup(0, TaskIcon::Receive);
    EXPECT_EQ(MarksUnder(v, receive), (std::vector<TaskMark>{TaskMark::Failed}));
    EXPECT_EQ(h.ServerOf(0).messages.size(), 1u);

    h.Run("", kTransferReceive);
    EXPECT_EQ(h.runner->runState(), RunState::Finished);
    EXPECT_TRUE(h.ServerOf(0).messages.empty());
    EXPECT_TRUE(fs::exists(h.dir / "Home" / "Inbox" / (Id(1) + ".dat")));
    EXPECT_EQ(h.status, "2 new e-mails received"); // the aborted run announced it too
    EXPECT_EQ(FileCount(tmp.path()), 0u);

    if (oldTmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// A server that goes silent is cut off after 60 idle ticks, which aborts the run.
TEST(Runner, SilentServerTimesOut)
{
    Harness h;
    h.AddAccount("Home", "me@example.org");
    h.server.silent = true;
    h.Start();
    h.Run("", kTransferReceive);
    EXPECT_EQ(h.ended, 0);
    for (int i = 0; i < 59; ++i)
        h.runner->Tick();
    EXPECT_EQ(h.ended, 0);
    h.runner->Tick();
    h.runner->Tick();
    EXPECT_EQ(h.ended, 1);
    EXPECT_TRUE(h.runner->abortRequested());
    EXPECT_NE(h.Summary().find(">>>  Time Out, aborting connection..."), std::string::npos);
    // Connected is as far as it got: the log-in reply never came.
    EXPECT_EQ(h.runner->view()[0].Mark, TaskMark::None);
    EXPECT_EQ(h.runner->view()[static_cast<size_t>(*h.runner->view().FindGroup(0, TaskIcon::Receive))].Mark,
              TaskMark::Failed);
    EXPECT_FALSE(h.runner->timerRunning());
}

// No Inbox: the deliver task is done but nothing asks the server to remove it.
TEST(Runner, WithoutInboxNothingIsRemoved)
{
    Harness h;
    h.AddAccount("Home", "me@example.org", /*withInbox=*/false);
    h.Offer(0, 1, "kept");
    h.Start();
    h.Run("", kTransferReceive);
    EXPECT_EQ(h.runner->runState(), RunState::Finished);
    EXPECT_EQ(h.ServerOf(0).messages.size(), 1u);
    EXPECT_TRUE(MarksUnder(h.runner->view(), *h.runner->view().FindGroup(0, TaskIcon::Remove)).empty());
}

// Filing that cannot be made durable, whether the flush of the files or the
// save of the index after it fails: nothing is removed from the server, the
// remove entries fail and the summary names the failure; the next run that
// can commit files the same messages once and removes them.
TEST(Runner, FailedCommitKeepsMessagesOnServer)
{
    for (const bool indexSaveFails : {false, true}) {
        SCOPED_TRACE(indexSaveFails ? "the index save fails" : "the flush fails");
        Harness h;
        h.AddAccount("Home", "me@example.org");
        h.Offer(0, 1, "one");
        h.Offer(0, 2, "two");
        (indexSaveFails ? h.store.failIndexSaves : h.store.failCommits) = true;
        h.Start();
        h.Run("", kTransferReceive);
        EXPECT_EQ(h.ServerOf(0).messages.size(), 2u);
        EXPECT_EQ(MarksUnder(h.runner->view(), *h.runner->view().FindGroup(0, TaskIcon::Remove)),
                  (std::vector<TaskMark>{TaskMark::Failed, TaskMark::Failed}));
        const std::string failure = "The Inbox of \"Home\" cannot be saved; its new e-mails stay on the server";
        EXPECT_NE(h.Summary().find(">>>  " + failure + "\n"), std::string::npos) << h.Summary();
        EXPECT_EQ(h.status, ">>>  Last error: \"" + failure + "\"");
        EXPECT_EQ(std::count(h.store.sharedLog.begin(), h.store.sharedLog.end(), "remove " + Id(1)), 0);

        h.store.failCommits = h.store.failIndexSaves = false;
        h.Run("", kTransferReceive);
        EXPECT_TRUE(h.ServerOf(0).messages.empty());
        EXPECT_EQ(h.store.inbox.size(), 2u); // found filed already, not added twice
        EXPECT_TRUE(h.runner->lastError().empty());
    }
}

// The run goes on only once the index writes it asked for are answered:
// the next task waits for the move to Sent, the removes for the Inbox index.
// An index that could not be written, or an answer that comes after an
// abort, leaves the message on the server.
TEST(Runner, TheRunWaitsForTheAnswersOfItsIndexWrites)
{
    enum class Answer { Written, Failed, AfterAbort };
    for (const Answer answer : {Answer::Written, Answer::Failed, Answer::AfterAbort}) {
        SCOPED_TRACE(static_cast<int>(answer));
        Harness h;
        h.AddAccount("Home", "me@example.org");
        const fs::path file = h.dir / "out.dat";
        const std::string container = vlmp::LongPacket(vlmp::kCmdSend, std::string(100, 'm'));
        testing::WriteFile(file, container);
        h.store.outbox["Home"].push_back({file.string(), "Greeting", Id(9), container.size()});
        h.Offer(0, 1, "one");
        h.store.holdIndexWrites = true;
        h.Start();
        h.Run("", kTransferBoth);

        EXPECT_EQ(h.server.sentFiles.size(), 1u);
        ASSERT_EQ(h.store.heldWrites.size(), 1u);
        EXPECT_TRUE(h.store.sharedLog.empty()); // nothing listed while the move waits
        h.store.ReleaseWrite();
        h.Drain();
        EXPECT_EQ(h.store.sharedLog, (std::vector<std::string>{"sent Home out.dat", "deliver " + Id(1),
                                                               "add Home " + Id(1) + ".dat", "commit Home"}));
        ASSERT_EQ(h.store.heldWrites.size(), 1u);
        EXPECT_EQ(h.runner->runState(), RunState::Running);

        if (answer == Answer::AfterAbort) {
            h.runner->AbortRun(); // commits at once
            EXPECT_EQ(h.ended, 1);
        }
        h.store.failIndexSaves = answer == Answer::Failed;
        h.store.ReleaseWrite();
        h.Drain();
        const auto& log = h.store.sharedLog;
        EXPECT_EQ(std::count(log.begin(), log.end(), "remove " + Id(1)), answer == Answer::Written ? 1 : 0);
        EXPECT_EQ(h.ServerOf(0).messages.size(), answer == Answer::Written ? 0u : 1u);
        EXPECT_EQ(h.ended, 1);
        EXPECT_EQ(h.runner->lastError().empty(), answer != Answer::Failed) << h.Summary();
        if (answer != Answer::AfterAbort)
            EXPECT_EQ(h.runner->runState(), RunState::Finished);
    }
}

// The connection drops while the filing is being committed: the commit still
// completes, nothing is removed, and the run goes on with the next account.
TEST(Runner, ConnectionLostDuringCommit)
{
    Harness h;
    h.AddAccount("Home", "me@example.org");
    h.AddAccount("Work", "work@example.org");
    h.Offer(0, 1, "one");
    h.Offer(1, 2, "two");
    h.Start();
    h.holdBlocking = true;
    h.Run("", kTransferReceive);
    EXPECT_EQ(h.runner->runState(), RunState::Running);
    h.DropConnection();
    h.holdBlocking = false;
    h.Drain();

    EXPECT_EQ(h.runner->runState(), RunState::Finished);
    EXPECT_EQ(h.ServerOf(0).messages.size(), 1u);
    EXPECT_TRUE(h.ServerOf(1).messages.empty());
    const auto& log = h.store.sharedLog;
    EXPECT_EQ(std::count(log.begin(), log.end(), "commit Home"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "commit Work"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "remove " + Id(1)), 0);
}

// The run is aborted while a delivery is being checked and placed: the late
// answer of that file work is dropped, the Inbox keeps nothing of it and the
// message stays on the server, to be filed by the next run.
TEST(Runner, AbortWhileADeliveryIsBeingFiled)
{
    Harness h;
    h.AddAccount("Home", "me@example.org");
    h.Offer(0, 1, "one");
    h.Start();
    h.holdBlocking = true;
    h.Run("", kTransferReceive);
    ASSERT_EQ(h.runner->runState(), RunState::Running);
    h.runner->AbortRun();
    EXPECT_EQ(h.ended, 1);
    h.holdBlocking = false;
    h.Drain(); // the placing happens now, after the abort

    const fs::path inbox = h.dir / "Home" / "Inbox";
    EXPECT_EQ(FileCount(inbox), 0u);
    EXPECT_TRUE(h.store.inbox.empty());
    EXPECT_EQ(h.ServerOf(0).messages.size(), 1u);
    EXPECT_EQ(h.ended, 1);

    h.Run("", kTransferReceive);
    EXPECT_EQ(FileCount(inbox), 1u);
    EXPECT_EQ(h.store.inbox.size(), 1u);
    EXPECT_TRUE(h.ServerOf(0).messages.empty());
    EXPECT_TRUE(h.runner->lastError().empty()) << h.Summary();
}

// The bytes a delivered message is filed with: the CRC field is zero.
std::string Filed(std::string packet)
{
    vlmp::WriteLe32(packet.data() + 9, 0);
    return packet;
}

// Delivered bytes never replace a file in the Inbox. Whatever lies there
// under the Id, the delivery ends up filed exactly once (found filed, or
// beside under a fresh Id with an entry of its own) and is removed from the
// server; every file that was there keeps its bytes.
TEST(Runner, DeliveredAgainNeverReplacesAFiledFile)
{
    const std::string packet = MessagePacket(Id(1), "one");
    const std::string same = Filed(packet);
    const std::string other = Filed(MessagePacket(Id(1), "one, edited on the server"));
    const std::string cut = same.substr(0, same.size() / 2);
    const std::string name = Id(1) + ".dat", earlier = Id(9) + ".dat";
    const std::string fresh; // a new file under an Id of its own
    struct Case {
        const char* what;
        std::map<std::string, std::string> files; // in the Inbox before the run
        std::vector<std::string> indexed;         // names with an entry before the run
        std::string filedAs;
        bool added; // a new entry was made
    };
    const Case cases[] = {
        {"filed before", {{name, same}}, {name}, name, false},
        {"filed copy cut short", {{name, cut}}, {name}, fresh, true},
        {"other bytes filed", {{name, other}}, {name}, fresh, true},
        {"other bytes, no entry", {{name, other}}, {}, fresh, true},
        {"same bytes, no entry (a failed commit)", {{name, same}}, {}, name, true},
        {"other bytes and an earlier copy beside", {{name, other}, {earlier, cut}}, {name, earlier}, fresh, true},
        {"an entry whose file is gone", {}, {name}, fresh, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.AddAccount("Home", "me@example.org");
        const fs::path inbox = h.dir / "Home" / "Inbox";
        for (const auto& [file, bytes] : c.files)
            testing::WriteFile(inbox / file, bytes);
        for (const auto& file : c.indexed)
            h.store.inbox.push_back({(inbox / file).string(), "filed earlier", fs::path(file).stem().string(), 0});
        h.Offer(0, 1, "one", packet);
        h.Start();
        h.Run("", kTransferReceive);

        for (const auto& [file, bytes] : c.files)
            EXPECT_EQ(testing::ReadFile(inbox / file), bytes) << file;
        std::string filedAs = c.filedAs;
        if (filedAs.empty())
            for (const auto& item : fs::directory_iterator(inbox))
                if (!c.files.count(item.path().filename().string()))
                    filedAs = item.path().filename().string();
        EXPECT_TRUE(IsHexMessageId(fs::path(filedAs).stem().string())) << filedAs;
        EXPECT_EQ(testing::ReadFile(inbox / filedAs), same);
        EXPECT_EQ(FileCount(inbox), c.files.size() + (c.files.count(filedAs) ? 0 : 1));
        EXPECT_EQ(std::count_if(h.store.inbox.begin(), h.store.inbox.end(),
                                [&](const TStoredMessage& e) { return e.FilePath == (inbox / filedAs).string(); }),
                  1);
        EXPECT_EQ(h.store.inbox.size(), c.indexed.size() + (c.added ? 1 : 0));
        EXPECT_TRUE(h.ServerOf(0).messages.empty());
        EXPECT_EQ(h.status, "1 new e-mail received");
    }
}

// A delivery that is not the message asked for, or whose header cannot be
// read, is not filed and stays on the server; the run goes on with the next
// message and ends on the error.
TEST(Runner, DamagedDeliveryIsNotFiledAndStaysOnServer)
{
    const std::string damaged = "E-mail " + Id(1) + " was delivered damaged (it holds another message); it stays on the server";
    const std::string unreadable = "E-mail " + Id(1) + " could not be read; it stays on the server";
    auto withStoredHeader = [](const std::string& lengthField, const std::string& rest) {
        return vlmp::LongPacket(vlmp::kReplyMessage, lengthField + rest);
    };
    struct Case {
        const char* what;
        std::string packet;
        std::string error;
    };
    const Case cases[] = {
        {"another message", MessagePacket(Id(1), "one", 3000, Id(7)), damaged},
        {"a path for an Id", MessagePacket(Id(1), "one", 3000, "../../../escaped"), damaged},
        {"an Id of another form", MessagePacket(Id(1), "one", 3000, "-"), damaged},
        {"a header that is not one", withStoredHeader(std::string("\x0c\0\0\0", 4), "not a header"), unreadable},
        {"a header running past the end", withStoredHeader(std::string("\x00\x10\0\0", 4), "x"), unreadable},
        {"no container at all", vlmp::LongPacket(vlmp::kReplyMessage, "xyz"), unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.AddAccount("Home", "me@example.org");
        h.store.reception = h.dir / "reception";
        h.Offer(0, 1, "one", c.packet);
        h.Offer(0, 2, "two");
        h.Start();
        h.Run("", kTransferReceive);

        const fs::path inbox = h.dir / "Home" / "Inbox";
        EXPECT_EQ(FileCount(inbox), 1u);
        EXPECT_TRUE(fs::exists(inbox / (Id(2) + ".dat")));
        EXPECT_FALSE(fs::exists(h.dir / "escaped.dat"));
        ASSERT_EQ(h.ServerOf(0).messages.size(), 1u);
        EXPECT_EQ(h.ServerOf(0).messages[0].id, Id(1));
        const TaskView& v = h.runner->view();
        EXPECT_EQ(MarksUnder(v, *v.FindGroup(0, TaskIcon::Receive)),
                  (std::vector<TaskMark>{TaskMark::Failed, TaskMark::Done}));
        EXPECT_EQ(MarksUnder(v, *v.FindGroup(0, TaskIcon::Remove)), (std::vector<TaskMark>{TaskMark::Done}));
        EXPECT_NE(h.Summary().find(">>>  " + c.error + "\n"), std::string::npos) << h.Summary();
        EXPECT_EQ(h.status, ">>>  Last error: \"" + c.error + "\"");
        EXPECT_EQ(h.Summary().find("new e-mail"), std::string::npos) << h.Summary();
        EXPECT_EQ(FileCount(h.store.reception), 0u);
    }
}

// The server closes the connection with work left (after the log-in reply,
// after the list, inside a delivery): nothing is filed, nothing removed, and
// the run ends on the error, not on the success text.
TEST(Runner, ConnectionLostEndsRunOnAnError)
{
    for (const size_t cutAt : {size_t{512}, size_t{1024}, size_t{4096}}) {
        SCOPED_TRACE(cutAt);
        Harness h(512);
        h.AddAccount("Home", "me@example.org");
        h.store.reception = h.dir / "reception";
        h.Offer(0, 1, "one", MessagePacket(Id(1), "one", 20000));
        h.Start();
        h.StopAfter(cutAt, [&] { h.DropConnection(); });
        h.Run("", kTransferReceive);

        EXPECT_EQ(h.runner->runState(), RunState::Finished);
        const std::string error = "Connection to \"Home\" lost before its tasks were done";
        EXPECT_EQ(h.runner->lastError(), error);
        EXPECT_EQ(h.status, ">>>  Last error: \"" + error + "\"");
        EXPECT_EQ(h.Summary().find("completed successfully"), std::string::npos) << h.Summary();
        EXPECT_EQ(FileCount(h.dir / "Home" / "Inbox"), 0u);
        EXPECT_EQ(h.ServerOf(0).messages.size(), 1u);
        EXPECT_FALSE(fs::exists(h.store.reception) && FileCount(h.store.reception) > 0);
    }
}

// A reception that stalls half-way is cut off by the time-out: the partial
// file in the reception directory goes, and the run ends on the error.
TEST(Runner, StalledReceptionTimesOutOnAnError)
{
    Harness h(512);
    h.AddAccount("Home", "me@example.org");
    h.store.reception = h.dir / "reception";
    h.Offer(0, 1, "one", MessagePacket(Id(1), "one", 20000));
    h.Start();
    h.StopAfter(4096, [] {}); // the rest never comes; the connection stays open
    h.Run("", kTransferReceive);
    EXPECT_EQ(h.ended, 0);
    EXPECT_EQ(FileCount(h.store.reception), 1u);
    for (int i = 0; i < 61 && !h.ended; ++i)
        h.runner->Tick();

    EXPECT_EQ(h.ended, 1);
    const std::string error = "Time Out, the server did not answer for 60 seconds";
    EXPECT_EQ(h.runner->lastError(), error);
    EXPECT_EQ(h.status, ">>>  Last error: \"" + error + "\"");
    EXPECT_NE(h.Summary().find(">>>  Time Out, aborting connection...\n"), std::string::npos);
    EXPECT_EQ(FileCount(h.store.reception), 0u);
    EXPECT_EQ(FileCount(h.dir / "Home" / "Inbox"), 0u);
    EXPECT_EQ(h.ServerOf(0).messages.size(), 1u);
}

// Receptions on another file system than the Inbox are copied beside their
// place and renamed in; a copy cut short (the disk fills up) leaves nothing
// in the Inbox and nothing is removed from the server.
TEST(Runner, ReceptionOnAnotherFileSystem)
{
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut short" : "whole");
        Harness h;
        const testing::OtherFileSystemDir other(h.dir.path());
        if (!other.usable())
            VELMAR_SKIP_OR_FAIL() << "no directory on another file system than " << h.dir.path();
        const fs::path receptions = other / "reception";
        h.AddAccount("Home", "me@example.org");
        h.store.reception = receptions;
        const std::string packet = MessagePacket(Id(1), "one", 200000);
        h.Offer(0, 1, "one", packet);
        std::optional<testing::FileSizeLimit> diskFull;
        h.store.onInboxLookup = [&] {
            EXPECT_EQ(FileCount(receptions), 1u); // the whole reception waits there
            if (cut)
                diskFull.emplace(16u << 10);
        };
        h.Start();
        h.Run("", kTransferReceive);
        diskFull.reset();

        const fs::path inbox = h.dir / "Home" / "Inbox";
        if (cut) {
            EXPECT_EQ(FileCount(inbox), 0u); // no part file either
            EXPECT_EQ(h.ServerOf(0).messages.size(), 1u);
            EXPECT_EQ(h.runner->lastError(),
                      "E-mail " + Id(1) + " cannot be filed in the Inbox of \"Home\"; it stays on the server");
            EXPECT_EQ(MarksUnder(h.runner->view(), *h.runner->view().FindGroup(0, TaskIcon::Receive)),
                      (std::vector<TaskMark>{TaskMark::Failed}));
        } else {
            EXPECT_EQ(FileCount(inbox), 1u);
            EXPECT_EQ(testing::ReadFile(inbox / (Id(1) + ".dat")), Filed(packet));
            EXPECT_TRUE(h.ServerOf(0).messages.empty());
            EXPECT_EQ(h.status, "1 new e-mail received");
        }
        EXPECT_EQ(FileCount(receptions), 0u);
    }
}

// Only the named, active account takes part; a second start during a run is dropped.
TEST(Runner, AccountFilterAndStartWhileRunning)
{
    Harness h;
    h.AddAccount("A", "a@example.org");
    h.AddAccount("B", "b@example.org");
    h.AddAccount("C", "c@example.org");
    h.accounts[2]->Active = false;
    h.Start();
    h.runner->StartTransfer(false, "B", kTransferBoth);
    ASSERT_EQ(h.runner->servers().size(), 1u);
    EXPECT_EQ(h.runner->servers()[0].AccountName, "B");
    EXPECT_EQ(h.runner->runState(), RunState::Running);
    h.runner->StartTransfer(true, "", kTransferBoth);
    EXPECT_EQ(h.runner->servers().size(), 1u);
    EXPECT_EQ(h.noticeChecks, 2);
    h.Drain();
    EXPECT_EQ(h.runner->runState(), RunState::Finished);
    ASSERT_EQ(h.connects.size(), 1u);
    EXPECT_EQ(h.connects[0].host, "127.0.0.1");
}

// ---- texts --------------------------------------------------------------------

TEST(RunnerTexts, NewMailNotice)
{
    const std::string s50(50, 'a'), s51 = std::string(47, 'b') + "cccc";
    EXPECT_EQ(NewMailNoticeText({s50}), "\"" + s50 + "\"");
    EXPECT_EQ(NewMailNoticeText({s51, "x"}), "\"" + std::string(47, 'b') + "...\"\r\n\"x\"");
    // 51 two-byte characters: cut after 47 characters, never inside one.
    std::string wide;
    for (int i = 0; i < 51; ++i)
        wide += "\xC3\xA9";
    EXPECT_EQ(NewMailNoticeText({wide}), "\"" + wide.substr(0, 94) + "...\"");
    EXPECT_EQ(NewMailNoticeText({wide.substr(0, 100)}), "\"" + wide.substr(0, 100) + "\"");
}

TEST(RunnerTexts, Summary)
{
    struct Case {
        std::string error;
        int sent, received;
        size_t subjects;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"Connection error", 3, 2, 2, {">>>  Last error: \"Connection error\""}},
        {"", -1, -1, 0, {"The requested tasks were completed successfully"}},
        {"", 1, 0, 5, {"The requested tasks were completed successfully", "No new message received", "1 e-mail sent"}},
        {"", 2, 1, 1, {"The requested tasks were completed successfully", "1 new e-mail received", "2 e-mails sent"}},
        {"", -1, 2, 3, {"The requested tasks were completed successfully", "3 new e-mails received"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (auto& r : RunSummaryLines(c.error, c.sent, c.received, c.subjects))
            got.push_back(r.text);
        EXPECT_EQ(got, c.lines);
    }
}

TEST(RunnerTexts, NoticeShownOnceWithAllSubjects)
{
    Harness h;
    h.noticeWanted = true;
    h.AddAccount("Home", "me@example.org");
    h.Offer(0, 1, "one");
    h.Offer(0, 2, "two");
    h.Start();
    h.Run("", kTransferReceive);
    EXPECT_EQ(h.notice, "\"one\"\r\n\"two\"");
    EXPECT_EQ(h.runner->receivedCount(), 0);
}

} // namespace
} // namespace velmar
