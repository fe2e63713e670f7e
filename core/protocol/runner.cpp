#include "core/protocol/runner.h"

#include "core/common/digests.h"
#include "core/common/file_util.h"
#include "core/common/random.h"
#include "core/common/text_util.h"
#include "core/container/container.h"
#include "core/protocol/reception.h"

#include <algorithm>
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
    if (!proxy_.Password.empty())
        WipeBytes(proxy_.Password.data(), static_cast<std::ptrdiff_t>(proxy_.Password.size()));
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
        committing_ = false;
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
    if (committing_) {
        // Goes on once the commit is done.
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
        if (!session_.Connected()) {
            view_.SetMark(server.Entry, TaskMark::Busy);
            host_.TaskViewChanged();
            vlmp::ConnectionData data{server.AccountName, server.Server, server.Port, server.UserName,
                                      server.Password};
            sessionFailed_ = false;
            session_.ConnectSession(data, proxy_);
            if (!data.password.empty())
                WipeBytes(data.password.data(), static_cast<std::ptrdiff_t>(data.password.size()));
        }
        break;
    case TaskKind::Send:
        view_.SetMark(task.Entry, TaskMark::Busy);
        host_.TaskViewChanged();
        session_.SendMessageFile(fs::path(task.OutboxFile));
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
            const std::string file = CurrentTask()->OutboxFile;
            if (const std::string error = store_.MoveSentMessage(server->AccountName, file); !error.empty())
                NoteFailure("The sent e-mail " + fs::path(file).filename().string() + " stays in the Outbox of \"" +
                            server->AccountName + "\" (" + error + "); the next run sends it again");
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
        FileMessage(event);
        Post(Posted::Advance);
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

// Files a delivered message in the account's Inbox. The remove task that lets
// the server forget the message is added only once the file is in place and
// its index entry saved. Delivered bytes never replace a filed file: the same
// bytes found filed are that message filed before; other bytes under the
// name go beside it, under a fresh Id with an entry of its own.
void TransferRunner::FileMessage(vlmp::SessionEvent& event)
{
    TSrvInfo* server = CurrentServer();
    TTskInfo* task = CurrentTask();
    if (!server || !task || task->Kind != TaskKind::Deliver) {
        RemoveQuietly(event.file);
        return;
    }
    const std::string id = task->Identifier;
    const std::string account = server->AccountName;
    const auto inbox = store_.InboxDirectory(account);
    if (!inbox || !IsMessageId(id)) {
        RemoveQuietly(event.file);
        FinishCurrentTask(true);
        return;
    }
    // The header names the entry: it must be readable, and be the message asked for.
    THead head;
    const bool readable = ReadContainerHeader(event.file, head);
    if (!readable || head.Id != id) {
        RemoveQuietly(event.file);
        RefuseDelivery(readable ? "E-mail " + id + " was delivered damaged (it holds another message); it stays on the server"
                                : "E-mail " + id + " could not be read; it stays on the server");
        return;
    }

    std::optional<TStoredMessage> entry;
    bool failed = false;
    for (int n = 0; n < kNamesTried && !entry && !failed; ++n) {
        // Other bytes go beside the filed ones under a fresh Id of their own:
        // every file name and entry stays a plain message Id.
        const fs::path target = *inbox / ((n == 0 ? id : RandomId()) + ".dat");
        const std::optional<TStoredMessage> named = store_.FindInboxEntry(account, target);
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(target, ec);
        if (fs::exists(status) || (ec && ec != std::errc::no_such_file_or_directory)) {
            if (!fs::is_regular_file(status) || !SameFileBytes(event.file, target))
                continue;
            // Filed before (its remove never happened), or left unregistered
            // by a commit that failed: these very bytes, kept as they are.
            RemoveQuietly(event.file);
            entry = named ? named : store_.AddInboxMessage(account, target);
            failed = !entry;
            continue;
        }
        if (named)
            continue; // an entry whose file is gone keeps its name
        switch (PlaceReceivedFile(event.file, target)) {
        case PlaceResult::NameTaken:
            continue;
        case PlaceResult::Failed:
            failed = true;
            continue;
        case PlaceResult::Placed:
            entry = store_.AddInboxMessage(account, target);
            if (!entry) {
                RemoveQuietly(target); // placed under a fresh name just now, named by nothing
                failed = true;
            }
            continue;
        }
    }
    if (!entry) {
        RemoveQuietly(event.file);
        RefuseDelivery("E-mail " + id + " cannot be filed in the Inbox of \"" + account + "\"; it stays on the server");
        return;
    }
    // Also for a copy filed before: its entry may be one a failed commit left unsaved.
    if (std::find(uncommitted_.begin(), uncommitted_.end(), account) == uncommitted_.end())
        uncommitted_.push_back(account);
    const int group = view_.FindOrAddGroup(server->Entry, TaskIcon::Remove);
    TTskInfo remove;
    remove.Kind = TaskKind::Remove;
    remove.Entry = view_.AddMessage(group, entry->Subject);
    remove.Identifier = id;
    server->Tasks.push_back(std::move(remove));
    // push_back may have moved the tasks; find the current one again.
    FinishCurrentTask(true);
}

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
    committing_ = true;
    host_.RunBlocking(store_.PrepareInboxCommit(account), [this, account, run = run_](bool ok) {
        if (run != run_ || !committing_)
            return; // the run was aborted or replaced meanwhile
        committing_ = false;
        CommitDone(account, ok);
        Pump();
    });
}

void TransferRunner::CommitDone(const std::string& account, bool ok)
{
    if (ok && store_.CompleteInboxCommit(account)) {
        std::erase(uncommitted_, account);
        Post(std::exchange(nextAccountWaiting_, false) ? Posted::NextAccount : Posted::Advance);
        return;
    }
    NoteFailure(CommitFailureText(account));
    // None of the account's messages may leave the server in this run.
    if (TSrvInfo* server = CurrentServer())
        for (TTskInfo& task : server->Tasks)
            if (task.Kind == TaskKind::Remove && !task.Done) {
                task.Done = true;
                view_.SetMark(task.Entry, TaskMark::Failed);
            }
    host_.TaskViewChanged();
    Post(std::exchange(nextAccountWaiting_, false) ? Posted::NextAccount : Posted::Advance);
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
    committing_ = false;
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
