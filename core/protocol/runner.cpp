#include "core/protocol/runner.h"

#include "core/common/file_util.h"
#include "core/common/random.h"
#include "core/common/text_util.h"
#include "core/container/container.h"
#include "core/protocol/reception.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

namespace velmar {

namespace {

bool IsMessageId(std::string_view id)
{
    if (id.size() != vlmp::kIdLength)
        return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// Names tried for one delivery before it is refused.
constexpr int kNamesTried = 4;

constexpr const char* kTimeOutText = "Time Out, the server did not answer for 60 seconds";

vlmp::Session::Options WithReceptionDirectory(vlmp::Session::Options options, MailStore& store)
{
    if (options.receptionDirectory.empty())
        options.receptionDirectory = store.ReceptionDirectory();
    // What a killed run left there goes before this runner receives anything.
    if (!options.receptionDirectory.empty())
        ClearStaleReceptions(options.receptionDirectory);
    return options;
}

std::string NoPasswordText(const std::string& account)
{
    return "Error, no password is stored for account \"" + account + "\", so it was not connected";
}

std::string CommitFailureText(const std::string& account)
{
    return "The Inbox of \"" + account + "\" cannot be saved; its new e-mails stay on the server";
}

} // namespace

TransferRunner::TransferRunner(TransferHost& host, const TAccountList& accounts, MailStore& store, TProxy proxy,
                               vlmp::Session::Options sessionOptions)
    : host_(host), accounts_(accounts), store_(store), proxy_(std::move(proxy)), session_(WithReceptionDirectory(std::move(sessionOptions), store))
{
}

TransferRunner::~TransferRunner()
{
    // Quietly: the host may be half gone by now.
    for (const std::string& account : uncommitted_)
        store_.CommitInbox(account);
}

void TransferRunner::Emit(vlmp::ReportKind kind, std::string text) { host_.Report({kind, std::move(text)}); }

// ---- starting a run ----------------------------------------------------------

void TransferRunner::StartTransfer(bool show, std::string_view account, TransferWhat what)
{
    host_.ShowCommunicationWindow(show);
    if (runState_ != RunState::Running) {
        host_.RestartAutomaticCheck();
        // Clear the previous run.
        if (session_.Open()) {
            session_.CloseSession();
            (void)session_.TakeOutputs(); // the old run's close is not this run's news
        }
        servers_.clear();
        view_.Clear();
        session_.ClearLastError();
        runState_ = RunState::Idle;
        abort_ = false;
        waiting_ = false;
        nextAccountWaiting_ = false;
        sessionFailed_ = false;
        ++run_;
        cursor_ = -1;
        currentTask_ = -1;
        posted_.clear();
        BuildTasks(account, what);
        host_.RunStarted();
        host_.TaskViewChanged();
        active_ = true;
        Post(Posted::Advance);
    }
    host_.RequestNoticeCheck();
    Pump();
}

bool TransferRunner::TakesPart(const std::string& name, std::string_view wanted) const
{
    if (!wanted.empty() && name != wanted)
        return false;
    const TAccInfo* acc = FindAccount(accounts_, name);
    return acc && acc->Active;
}

int TransferRunner::FindOrAddAccountEntry(const std::string& name)
{
    for (size_t i = 0; i < servers_.size(); ++i)
        if (servers_[i].AccountName == name)
            return static_cast<int>(i);
    TSrvInfo server;
    server.AccountName = name;
    server.Entry = view_.AddAccount(name);
    const TAccInfo* acc = FindAccount(accounts_, name);
    if (acc && acc->Active && !acc->VlmpServer.empty() && !acc->VlmpPort.empty() && !acc->Username.empty() &&
        !acc->Password.empty()) {
        server.Server = acc->VlmpServer;
        server.Port = acc->VlmpPort;
        server.UserName = acc->Username;
        server.Password = acc->Password;
    }
    TTskInfo connect;
    connect.Entry = server.Entry;
    connect.Kind = TaskKind::Connect;
    server.Tasks.push_back(std::move(connect));
    servers_.push_back(std::move(server));
    return static_cast<int>(servers_.size() - 1);
}

void TransferRunner::BuildTasks(std::string_view account, TransferWhat what)
{
    std::vector<std::string> names;
    for (auto& name : store_.AccountsWithFolders())
        if (TakesPart(name, account))
            names.push_back(std::move(name));

    if (what == kTransferSend || what == kTransferBoth) {
        for (const auto& name : names) {
            for (const TStoredMessage& message : store_.OutboxMessages(name)) {
                TSrvInfo& server = servers_[static_cast<size_t>(FindOrAddAccountEntry(name))];
                bool created = false;
                const int group = view_.FindOrAddGroup(server.Entry, TaskIcon::Send, &created);
                if (created)
                    sentCount_ = 0;
                TTskInfo task;
                task.Kind = TaskKind::Send;
                task.Entry = view_.AddMessage(group, message.Subject + " (" + SizeText(message.FileSize) + ")");
                task.OutboxFile = message.FilePath;
                ++sentCount_;
                server.Tasks.push_back(std::move(task));
            }
        }
    }
    if (what == kTransferReceive || what == kTransferBoth) {
        for (const auto& name : names) {
            TSrvInfo& server = servers_[static_cast<size_t>(FindOrAddAccountEntry(name))];
            bool created = false;
            const int group = view_.FindOrAddGroup(server.Entry, TaskIcon::Receive, &created);
            if (created) {
                TTskInfo task;
                task.Kind = TaskKind::List;
                task.Entry = group;
                server.Tasks.push_back(std::move(task));
                receivedCount_ = 0;
            }
        }
        for (const auto& name : names) {
            TSrvInfo& server = servers_[static_cast<size_t>(FindOrAddAccountEntry(name))];
            view_.FindOrAddGroup(server.Entry, TaskIcon::Remove);
        }
    }
}

// ---- the dispatcher ------------------------------------------------------------

void TransferRunner::Post(Posted message) { posted_.push_back(message); }

// Runs what the last event produced: the session's outputs first, then the
// posted steps one at a time, each after the previous one has returned.
void TransferRunner::Pump()
{
    if (pumping_)
        return;
    pumping_ = true;
    for (;;) {
        if (auto output = session_.NextOutput()) {
            HandleOutput(*output);
            continue;
        }
        if (posted_.empty())
            break;
        const Posted message = posted_.front();
        posted_.pop_front();
        Advance(message == Posted::NextAccount);
    }
    pumping_ = false;
}

TSrvInfo* TransferRunner::CurrentServer()
{
    if (cursor_ < 0 || static_cast<size_t>(cursor_) >= servers_.size())
        return nullptr;
    return &servers_[static_cast<size_t>(cursor_)];
}

TTskInfo* TransferRunner::CurrentTask()
{
    TSrvInfo* server = CurrentServer();
    if (!server || currentTask_ < 0 || static_cast<size_t>(currentTask_) >= server->Tasks.size())
        return nullptr;
    return &server->Tasks[static_cast<size_t>(currentTask_)];
}

void TransferRunner::FinishCurrentTask(bool success)
{
    TTskInfo* task = CurrentTask();
    if (!task)
        return;
    task->Done = true;
    view_.SetMark(task->Entry, success ? TaskMark::Done : TaskMark::Failed);
    host_.TaskViewChanged();
}

void TransferRunner::Advance(bool nextAccount)
{
    if (abort_ || runState_ == RunState::Finished)
        return;
    if (waiting_) {
        // Goes on once the file work is done.
        nextAccountWaiting_ = nextAccountWaiting_ || nextAccount;
        return;
    }
    if (view_.empty()) {
        Emit(vlmp::ReportKind::LogOnly, "No works to do.");
        End();
        return;
    }
    if (cursor_ < 0)
        cursor_ = 0;
    else if (nextAccount && static_cast<size_t>(cursor_) < servers_.size()) {
        CommitFiled(); // the account's session ended before its removes
        ++cursor_;
    }

    TSrvInfo* server = CurrentServer();
    if (!server) {
        Finish();
        return;
    }
    runState_ = RunState::Running;
    for (size_t i = 0; i < server->Tasks.size(); ++i) {
        if (!server->Tasks[i].Done) {
            currentTask_ = static_cast<int>(i);
            Dispatch(*server, server->Tasks[i]);
            return;
        }
    }
    if (session_.Connected())
        session_.EndSession();
}

void TransferRunner::Dispatch(TSrvInfo& server, TTskInfo& task)
{
    switch (task.Kind) {
    case TaskKind::Connect:
        if (!session_.Connected() && server.Password.empty()) {
            // A log-in without the password could only be refused, and the
            // refusal would not say why.
            const TAccInfo* acc = FindAccount(accounts_, server.AccountName);
            if (acc && acc->Password.empty()) {
                NoteFailure(NoPasswordText(server.AccountName));
                FinishCurrentTask(false);
                Post(Posted::NextAccount);
                break;
            }
        }
        if (!session_.Connected()) {
            view_.SetMark(server.Entry, TaskMark::Busy);
            host_.TaskViewChanged();
            vlmp::ConnectionData data{server.AccountName, server.Server, server.Port, server.UserName,
                                      server.Password};
            sessionFailed_ = false;
            session_.ConnectSession(data, proxy_);
        }
        break;
    case TaskKind::Send:
        view_.SetMark(task.Entry, TaskMark::Busy);
        host_.TaskViewChanged();
        BeginSend(task.OutboxFile);
        break;
    case TaskKind::List:
        session_.RequestList();
        break;
    case TaskKind::Deliver:
        view_.SetMark(task.Entry, TaskMark::Busy);
        host_.TaskViewChanged();
        session_.RequestMessage(task.Identifier);
        break;
    case TaskKind::Remove:
        view_.SetMark(task.Entry, TaskMark::Busy);
        host_.TaskViewChanged();
        // The server forgets a message only once its filing is durable.
        if (std::find(uncommitted_.begin(), uncommitted_.end(), server.AccountName) != uncommitted_.end()) {
            BeginCommit(server.AccountName);
            break;
        }
        session_.RemoveMessage(task.Identifier);
        break;
    }
}

void TransferRunner::Finish()
{
    CommitFiled();
    runState_ = RunState::Finished;
    for (auto& line : RunSummaryLines(session_.LastError(), sentCount_, receivedCount_, subjects_.size()))
        host_.Report(line);
    if (receivedCount_ > 0 && !subjects_.empty() && host_.NewMailNoticeWanted()) {
        receivedCount_ = 0;
        host_.ShowNewMailNotice(NewMailNoticeText(subjects_));
    }
    Emit(vlmp::ReportKind::LogOnly, "");
    End();
}

void TransferRunner::End()
{
    if (!active_)
        return;
    active_ = false;
    host_.RunEnded();
}

// ---- session outputs -------------------------------------------------------------

void TransferRunner::HandleOutput(vlmp::SessionOutput& output)
{
    if (auto* connect = std::get_if<vlmp::ConnectAction>(&output))
        host_.Connect(*connect);
    else if (auto* send = std::get_if<vlmp::SendAction>(&output))
        host_.Send(std::move(send->bytes));
    else if (std::holds_alternative<vlmp::CloseAction>(output))
        host_.CloseSocket();
    else if (auto* report = std::get_if<vlmp::Report>(&output))
        host_.Report(*report);
    else if (auto* progress = std::get_if<vlmp::ProgressUpdate>(&output))
        host_.Progress(progress->percent);
    else if (auto* speed = std::get_if<vlmp::SpeedUpdate>(&output))
        host_.Speed(speed->text);
    else if (auto* event = std::get_if<vlmp::SessionEvent>(&output))
        HandleEvent(*event);
    host_.AbortEnabled(session_.AbortEnabled());
}

void TransferRunner::HandleEvent(vlmp::SessionEvent& event)
{
    using vlmp::EventKind;
    if (abort_) {
        // An abort ends the run; what the closing session still says is ignored.
        if (event.kind == EventKind::MessageReceived)
            RemoveQuietly(event.file);
        return;
    }
    switch (event.kind) {
    case EventKind::Connected:
        if (TSrvInfo* server = CurrentServer()) {
            view_.SetMark(server->Entry, TaskMark::None);
            if (TTskInfo* task = CurrentTask(); task && task->Kind == TaskKind::Connect)
                task->Done = true;
            host_.TaskViewChanged();
        }
        break;
    case EventKind::LoginAccepted:
        Post(Posted::Advance);
        break;
    case EventKind::LoginRefused:
        sessionFailed_ = true;
        FinishCurrentTask(false);
        break;
    case EventKind::SessionFailed:
        sessionFailed_ = true;
        FinishCurrentTask(false);
        if (runState_ == RunState::Running)
            runState_ = RunState::Idle;
        break;
    case EventKind::SessionClosed:
        if (TSrvInfo* server = CurrentServer(); server && !sessionFailed_) {
            // Closed by the server with work left: whatever was in flight,
            // a delivery cut short included, did not happen.
            const bool cutOff = std::any_of(server->Tasks.begin(), server->Tasks.end(),
                                            [](const TTskInfo& t) { return !t.Done; });
            if (cutOff)
                NoteFailure("Connection to \"" + server->AccountName + "\" lost before its tasks were done");
        }
        if (TTskInfo* task = CurrentTask()) {
            // A command cut off by the close did not succeed.
            if (view_[static_cast<size_t>(task->Entry)].Mark == TaskMark::Busy)
                view_.SetMark(task->Entry, TaskMark::Failed);
            task->Done = true;
            host_.TaskViewChanged();
        }
        Post(Posted::NextAccount);
        break;
    case EventKind::MessageSent:
        FinishCurrentTask(true);
        if (TSrvInfo* server = CurrentServer(); server && CurrentTask()) {
            // The run goes on once the indexes are written, so that a failure
            // is told within it and one move is in flight at a time.
            AwaitFileWork();
            const std::string file = CurrentTask()->OutboxFile, account = server->AccountName;
            store_.MoveSentMessageAsync(account, file, [this, file, account, run = run_](const std::string& error) {
                if (!FileWorkDone(run))
                    return;
                if (!error.empty())
                    NoteFailure("The sent e-mail " + fs::path(file).filename().string() + " stays in the Outbox of \"" +
                                account + "\" (" + error + "); the next run sends it again");
                Resume();
                Pump();
            });
            break;
        }
        Post(Posted::Advance);
        break;
    case EventKind::SendRetry:
        break;
    case EventKind::ListReceived:
        if (TSrvInfo* server = CurrentServer()) {
            const int group = view_.FindOrAddGroup(server->Entry, TaskIcon::Receive);
            for (auto& entry : event.entries) {
                TTskInfo task;
                task.Kind = TaskKind::Deliver;
                task.Entry = view_.AddMessage(group, entry.subject);
                task.Identifier = entry.id;
                task.Subject = entry.subject;
                subjects_.push_back(entry.subject);
                ++receivedCount_;
                server->Tasks.push_back(std::move(task));
            }
        }
        FinishCurrentTask(true);
        Post(Posted::Advance);
        break;
    case EventKind::NoNewMessages:
        FinishCurrentTask(true);
        Post(Posted::Advance);
        break;
    case EventKind::MessageReceived:
        FileMessage(event); // goes on once the file is filed
        break;
    case EventKind::MessageNotFound:
    case EventKind::SendFileFailed:
        FinishCurrentTask(false);
        Post(Posted::Advance);
        break;
    case EventKind::Removed:
        FinishCurrentTask(true);
        Post(Posted::Advance);
        break;
    case EventKind::ReceptionNotStored:
        // Nothing more can be received now: ends at once, the mail left on the server.
        session_.NoteError(event.text);
        Abort(true);
        break;
    case EventKind::ReceptionFailed:
    case EventKind::ErrorReply:
        break; // the task stays pending; the inactivity time-out ends the run
    case EventKind::TimedOut:
        session_.NoteError(kTimeOutText);
        Abort(true);
        break;
    default:
        break; // personal information is the account check's business
    }
}

struct TransferRunner::Filing {
    enum class Outcome : uint8_t { Unreadable, OtherMessage, Existing, Placed, Failed };
    uint64_t run = 0;
    std::string account;
    std::string id;
    fs::path received;
    // The names tried, the Id's own first, and the Inbox entry naming each
    // (looked up before: the worker never touches the store).
    std::vector<fs::path> targets;
    std::vector<std::optional<TStoredMessage>> named;
    Outcome outcome = Outcome::Failed;
    size_t at = 0; // the name the message lies under
};

namespace {

// The file work of a filing, on any thread: the header must be readable and
// be the message asked for. Delivered bytes never replace a filed file: the
// same bytes found filed are that message filed before; other bytes under
// the name go beside it, under a fresh Id with an entry of its own.
void CheckAndPlace(TransferRunner::Filing& f)
{
    using Outcome = TransferRunner::Filing::Outcome;
    THead head;
    const bool readable = ReadContainerHeader(f.received, head);
    if (!readable || head.Id != f.id) {
        RemoveQuietly(f.received);
        f.outcome = readable ? Outcome::OtherMessage : Outcome::Unreadable;
        return;
    }
    for (size_t n = 0; n < f.targets.size(); ++n) {
        const fs::path& target = f.targets[n];
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(target, ec);
        if (fs::exists(status) || (ec && ec != std::errc::no_such_file_or_directory)) {
            if (!fs::is_regular_file(status) || !SameFileBytes(f.received, target))
                continue;
            // Filed before (its remove never happened), or left unregistered
            // by a commit that failed: these very bytes, kept as they are.
            RemoveQuietly(f.received);
            f.outcome = Outcome::Existing;
            f.at = n;
            return;
        }
        if (f.named[n])
            continue; // an entry whose file is gone keeps its name
        switch (PlaceReceivedFile(f.received, target)) {
        case PlaceResult::NameTaken:
            continue;
        case PlaceResult::Failed:
            break;
        case PlaceResult::Placed:
            f.outcome = Outcome::Placed;
            f.at = n;
            return;
        }
        break;
    }
    RemoveQuietly(f.received);
    f.outcome = Outcome::Failed;
}

// Reading the file once leaves it in memory for the session's reads.
void ReadAhead(const fs::path& file)
{
    FilePtr in = OpenFile(file, "rb");
    if (!in)
        return; // the session tells
    std::vector<char> block(1u << 20);
    while (std::fread(block.data(), 1, block.size(), in.get()) == block.size()) {
    }
}

} // namespace

// Files a delivered message in the account's Inbox. The remove task that lets
// the server forget the message is added only once the file is in place and
// its index entry saved.
void TransferRunner::FileMessage(vlmp::SessionEvent& event)
{
    TSrvInfo* server = CurrentServer();
    TTskInfo* task = CurrentTask();
    if (!server || !task || task->Kind != TaskKind::Deliver) {
        RemoveQuietly(event.file);
        Post(Posted::Advance);
        return;
    }
    auto filing = std::make_shared<Filing>();
    filing->run = run_;
    filing->id = task->Identifier;
    filing->account = server->AccountName;
    filing->received = std::move(event.file);
    const auto inbox = store_.InboxDirectory(filing->account);
    if (!inbox || !IsMessageId(filing->id)) {
        RemoveQuietly(filing->received);
        FinishCurrentTask(true);
        Post(Posted::Advance);
        return;
    }
    // Every file name and entry stays a plain message Id.
    for (int n = 0; n < kNamesTried; ++n) {
        filing->targets.push_back(*inbox / ((n == 0 ? filing->id : RandomId()) + ".dat"));
        filing->named.push_back(store_.FindInboxEntry(filing->account, filing->targets.back()));
    }
    AwaitFileWork();
    host_.RunFileWork([filing] { CheckAndPlace(*filing); },
                      [this, filing] {
                          FileChecked(*filing);
                          Pump();
                      });
}

void TransferRunner::FileChecked(const Filing& f)
{
    using Outcome = Filing::Outcome;
    if (!FileWorkDone(f.run)) {
        // The run was aborted meanwhile: the message stays on the server.
        if (f.outcome == Outcome::Placed)
            RemoveQuietly(f.targets[f.at]);
        return;
    }
    const std::string& id = f.id;
    const std::string& account = f.account;
    std::optional<TStoredMessage> entry;
    switch (f.outcome) {
    case Outcome::Unreadable:
    case Outcome::OtherMessage:
        RefuseDelivery(f.outcome == Outcome::OtherMessage
                           ? "E-mail " + id + " was delivered damaged (it holds another message); it stays on the server"
                           : "E-mail " + id + " could not be read; it stays on the server");
        Resume();
        return;
    case Outcome::Existing:
        entry = f.named[f.at] ? f.named[f.at] : store_.AddInboxMessage(account, f.targets[f.at]);
        break;
    case Outcome::Placed:
        entry = store_.AddInboxMessage(account, f.targets[f.at]);
        if (!entry)
            RemoveQuietly(f.targets[f.at]); // placed under a fresh name just now, named by nothing
        break;
    case Outcome::Failed:
        break;
    }
    if (!entry) {
        RefuseDelivery("E-mail " + id + " cannot be filed in the Inbox of \"" + account + "\"; it stays on the server");
        Resume();
        return;
    }
    // Also for a copy filed before: its entry may be one a failed commit left unsaved.
    if (std::find(uncommitted_.begin(), uncommitted_.end(), account) == uncommitted_.end())
        uncommitted_.push_back(account);
    if (TSrvInfo* server = CurrentServer()) {
        const int group = view_.FindOrAddGroup(server->Entry, TaskIcon::Remove);
        TTskInfo remove;
        remove.Kind = TaskKind::Remove;
        remove.Entry = view_.AddMessage(group, entry->Subject);
        remove.Identifier = id;
        server->Tasks.push_back(std::move(remove));
    }
    // push_back may have moved the tasks; find the current one again.
    FinishCurrentTask(true);
    Resume();
}

void TransferRunner::BeginSend(const std::string& file)
{
    AwaitFileWork();
    host_.RunFileWork([path = fs::path(file)] { ReadAhead(path); },
                      [this, file, run = run_] {
                          if (!FileWorkDone(run))
                              return;
                          if (nextAccountWaiting_)
                              Resume(); // the session closed meanwhile
                          else
                              session_.SendMessageFile(fs::path(file));
                          Pump();
                      });
}

bool TransferRunner::FileWorkDone(uint64_t run)
{
    if (run != run_ || !waiting_)
        return false;
    waiting_ = false;
    return true;
}

void TransferRunner::Resume() { Post(std::exchange(nextAccountWaiting_, false) ? Posted::NextAccount : Posted::Advance); }

void TransferRunner::RefuseDelivery(const std::string& text)
{
    NoteFailure(text);
    FinishCurrentTask(false);
}

void TransferRunner::NoteFailure(const std::string& text)
{
    Emit(vlmp::ReportKind::LogAndStatus, ">>>  " + text);
    session_.NoteError(text);
}

void TransferRunner::BeginCommit(const std::string& account)
{
    AwaitFileWork();
    auto flushed = std::make_shared<bool>(false);
    host_.RunFileWork([flushed, flush = store_.PrepareInboxCommit(account)] { *flushed = flush(); },
                      [this, flushed, account, run = run_] {
                          if (!FileWorkDone(run))
                              return; // the run was aborted or replaced meanwhile
                          CommitDone(account, *flushed);
                          Pump();
                      });
}

void TransferRunner::CommitDone(const std::string& account, bool flushed)
{
    if (!flushed) {
        CommitFailed(account);
        return;
    }
    AwaitFileWork();
    store_.CompleteInboxCommitAsync(account, [this, account, run = run_](bool saved) {
        if (!FileWorkDone(run))
            return; // the abort commits again
        if (saved) {
            std::erase(uncommitted_, account);
            Resume();
        } else {
            CommitFailed(account);
        }
        Pump();
    });
}

void TransferRunner::CommitFailed(const std::string& account)
{
    NoteFailure(CommitFailureText(account));
    // None of the account's messages may leave the server in this run.
    if (TSrvInfo* server = CurrentServer())
        for (TTskInfo& task : server->Tasks)
            if (task.Kind == TaskKind::Remove && !task.Done) {
                task.Done = true;
                view_.SetMark(task.Entry, TaskMark::Failed);
            }
    host_.TaskViewChanged();
    Resume();
}

void TransferRunner::CommitFiled()
{
    for (const std::string& account : std::vector<std::string>(uncommitted_)) {
        if (store_.CommitInbox(account))
            std::erase(uncommitted_, account);
        else
            NoteFailure(CommitFailureText(account)); // nothing was removed; the index waits for a later commit
    }
}

// ---- abort -------------------------------------------------------------------------

void TransferRunner::AbortRun() { Abort(false); }

void TransferRunner::Abort(bool summary)
{
    abort_ = true;
    posted_.clear();
    waiting_ = false;
    nextAccountWaiting_ = false;
    CommitFiled();
    if (session_.Open())
        session_.CloseSession();
    for (TSrvInfo& server : servers_) {
        for (TTskInfo& task : server.Tasks)
            if (!task.Done || view_[static_cast<size_t>(task.Entry)].Mark == TaskMark::Busy)
                view_.SetMark(task.Entry, TaskMark::Failed);
    }
    servers_.clear();
    cursor_ = -1;
    currentTask_ = -1;
    runState_ = RunState::Idle;
    host_.TaskViewChanged();
    // The closing session's outputs (socket close, reports; events are
    // ignored) come before the summary, also when called from inside Pump.
    while (auto output = session_.NextOutput())
        HandleOutput(*output);
    host_.Progress(-1);
    host_.Speed(std::string());
    host_.AbortEnabled(false);
    if (summary) {
        for (auto& line : RunSummaryLines(session_.LastError(), -1, -1, 0))
            host_.Report(line);
        Emit(vlmp::ReportKind::LogOnly, "");
    }
    End();
}

void TransferRunner::SetProxy(TProxy proxy)
{
    proxy_ = std::move(proxy);
}

void TransferRunner::ResetNewMailCounts()
{
    subjects_.clear();
    sentCount_ = -1;
    receivedCount_ = -1;
}

// ---- socket events -------------------------------------------------------------------

void TransferRunner::OnConnected(int errorCode)
{
    session_.OnConnected(errorCode);
    Pump();
}

void TransferRunner::OnConnectStartFailed()
{
    session_.OnConnectStartFailed();
    Pump();
}

void TransferRunner::OnBytesReceived(std::string_view bytes)
{
    session_.OnBytesReceived(bytes);
    Pump();
}

void TransferRunner::OnAllSent()
{
    session_.OnAllSent();
    Pump();
}

void TransferRunner::OnClosed()
{
    session_.OnClosed();
    Pump();
}

void TransferRunner::OnError(std::string_view exception)
{
    session_.OnError(exception);
    Pump();
}

void TransferRunner::Tick()
{
    session_.Tick();
    Pump();
}

} // namespace velmar
