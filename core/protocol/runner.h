#pragma once
// The Send / Receive run: builds the work of a run as a task tree (accounts,
// groups, messages), executes it one task at a time over one session per
// account, files delivered messages in the Inbox, and reports progress, the
// summary and the new-mail notice. Without I/O: the socket adapter forwards
// socket events and the one-second tick, and the host (the communication
// window or the command-line tool) shows what the runner reports.
#include "core/accounts/accounts.h"
#include "core/protocol/proxy.h"
#include "core/protocol/session.h"
#include "core/protocol/transfer_model.h"
#include "core/protocol/transfer_store.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// What the runner asks of its surroundings. Defaults do nothing, so a host
// overrides only what it shows.
class TransferHost {
public:
    virtual ~TransferHost() = default;
    // The socket.
    virtual void Connect(const vlmp::ConnectAction& action) = 0;
    virtual void Send(std::string bytes) = 0;
    virtual void CloseSocket() = 0;
    // The communication window: with `show` show it and bring it to the
    // front, otherwise create it hidden when missing.
    virtual void ShowCommunicationWindow(bool show) { (void)show; }
    virtual void Report(const vlmp::Report& report) { (void)report; }
    virtual void Progress(int percent) { (void)percent; } // -1 clears
    virtual void Speed(const std::string& text) { (void)text; }
    virtual void AbortEnabled(bool enabled) { (void)enabled; }
    virtual void TaskViewChanged() {}
    // Restarts the automatic-check timer with its full interval (main window).
    virtual void RestartAutomaticCheck() {}
    // Post 0x416: the main window considers the notice check.
    virtual void RequestNoticeCheck() {}
    // Notification on arrival is on and the popup exists.
    virtual bool NewMailNoticeWanted() { return false; }
    // Appends `text` to the popup's text and shows it.
    virtual void ShowNewMailNotice(const std::string& text) { (void)text; }
    // A new run begins (its task view is built).
    virtual void RunStarted() {}
    // The run is over: finished, nothing to do, or aborted. lastError() tells
    // whether it ended on an error.
    virtual void RunEnded() {}
    // Runs the run's file work (reading a message to send, checking and
    // placing a delivered one, flushing the Inbox) and then `done` on the
    // runner's thread. `work` touches files only, never the store; a program
    // with a GUI runs it on another thread, one piece after the other, so
    // that the GUI never stalls. By default both run at once.
    virtual void RunFileWork(std::function<void()> work, std::function<void()> done)
    {
        work();
        done();
    }
};

enum class RunState : uint8_t { Idle = 0, Running = 1, Finished = 2 };

class TransferRunner {
public:
    // A delivered file on its way into the Inbox.
    struct Filing;

    TransferRunner(TransferHost& host, const TAccountList& accounts, MailStore& store, TProxy proxy,
                   vlmp::Session::Options sessionOptions = {});
    ~TransferRunner();
    TransferRunner(const TransferRunner&) = delete;
    TransferRunner& operator=(const TransferRunner&) = delete;

    // `account` empty for all accounts; `show` brings the communication window up.
    void StartTransfer(bool show, std::string_view account, TransferWhat what);
    void AbortRun();
    // The main window came back from the tray: a later notice starts afresh.
    void ResetNewMailCounts();
    // The proxy of the runs started from now on.
    void SetProxy(TProxy proxy);

    // Socket events and the one-second tick (the adapter).
    void OnConnected(int errorCode = 0);
    void OnConnectStartFailed();
    void OnBytesReceived(std::string_view bytes);
    void OnAllSent();
    void OnClosed();
    void OnError(std::string_view exception = {});
    void Tick();

    RunState runState() const { return runState_; }
    bool abortRequested() const { return abort_; }
    const TaskView& view() const { return view_; }
    const std::vector<TSrvInfo>& servers() const { return servers_; }
    const std::vector<std::string>& subjects() const { return subjects_; }
    int sentCount() const { return sentCount_; }
    int receivedCount() const { return receivedCount_; }
    const std::string& lastError() const { return session_.LastError(); }
    const vlmp::Session& session() const { return session_; }
    bool timerRunning() const { return session_.TimerRunning(); }
    // True from StartTransfer until the run has ended.
    bool active() const { return active_; }

private:
    enum class Posted : uint8_t { Advance, NextAccount };

    void BuildTasks(std::string_view account, TransferWhat what);
    bool TakesPart(const std::string& name, std::string_view wanted) const;
    int FindOrAddAccountEntry(const std::string& name);
    void Post(Posted message);
    void Pump();
    void HandleOutput(vlmp::SessionOutput& output);
    void HandleEvent(vlmp::SessionEvent& event);
    void Advance(bool nextAccount);
    void Dispatch(TSrvInfo& server, TTskInfo& task);
    void Finish();
    void End();
    // AbortRun; after a time-out the run's error is reported as its summary.
    void Abort(bool summary);
    TTskInfo* CurrentTask();
    TSrvInfo* CurrentServer();
    void FinishCurrentTask(bool success);
    // Checks and places a delivered file on the host's file worker, then
    // registers it in the Inbox (FileChecked).
    void FileMessage(vlmp::SessionEvent& event);
    void FileChecked(const Filing& filing);
    // Reads the file once on the host's file worker, so that the session's
    // reads while sending come from memory.
    void BeginSend(const std::string& file);
    // File work of this run is in flight: the run waits for it.
    void AwaitFileWork() { waiting_ = true; }
    // False when the run was aborted or replaced while the work was done.
    bool FileWorkDone(uint64_t run);
    // After file work: the next step, or the next account when the session closed meanwhile.
    void Resume();
    // The delivered message is not filed and stays on the server.
    void RefuseDelivery(const std::string& text);
    // The run failed in a way no session reported: a failure line and the last error.
    void NoteFailure(const std::string& text);
    // Commits the Inbox filings of one account in the background; the
    // current remove task goes on when that is done.
    void BeginCommit(const std::string& account);
    // The files are flushed (or not): the Inbox index is written next.
    void CommitDone(const std::string& account, bool flushed);
    void CommitFailed(const std::string& account);
    // Commits the Inbox filings of every account at once.
    void CommitFiled();
    void Emit(vlmp::ReportKind kind, std::string text);

    TransferHost& host_;
    const TAccountList& accounts_;
    MailStore& store_;
    TProxy proxy_;
    vlmp::Session session_;

    TaskView view_;
    std::vector<TSrvInfo> servers_; // in the order of their account entries
    RunState runState_ = RunState::Idle;
    int cursor_ = -1;      // current account; -1 none, servers_.size() past the last
    int currentTask_ = -1; // index into the current account's tasks
    bool abort_ = false;
    bool active_ = false;
    int sentCount_ = -1;
    int receivedCount_ = -1;
    std::vector<std::string> subjects_; // spans runs until ResetNewMailCounts
    std::deque<Posted> posted_;
    std::vector<std::string> uncommitted_; // accounts with filings not yet durable
    bool waiting_ = false;            // file work (a commit, a filing, a read) is in flight
    bool nextAccountWaiting_ = false; // the session closed meanwhile
    bool sessionFailed_ = false;      // the current session reported its own failure
    uint64_t run_ = 0; // counts runs, so a late commit result of an old run is dropped
    bool pumping_ = false;
};

} // namespace velmar
