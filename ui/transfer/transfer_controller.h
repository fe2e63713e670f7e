#pragma once
// Send / Receive for the whole program: owns the runner, its socket and the
// worker thread that does a run's file work. The toolbar, the tray, the
// automatic check and any window start runs here; any number of views listen
// to its signals, so closing one of them never ends or orphans a run.
#include "core/protocol/runner.h"
#include "platform/vlmp_socket.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <string>

namespace velmar::ui {

class TransferController final : public QObject, private TransferHost {
    Q_OBJECT
public:
    TransferController(const TAccountList& accounts, MailStore& store, const TProxy& proxy,
                       QObject* parent = nullptr);
    ~TransferController() override;

    // `account` empty for all accounts; `show` asks for the communication
    // window in front. A start during a run only does the asking.
    void StartTransfer(bool show, const std::string& account, TransferWhat what);
    void AbortRun();
    // The main window came back from the tray: a later notice starts afresh.
    void ResetNewMailCounts() { runner_->ResetNewMailCounts(); }
    // The proxy of the runs started from now on.
    void SetProxy(const TProxy& proxy) { runner_->SetProxy(proxy); }

    const TransferRunner& runner() const { return *runner_; }
    bool active() const { return runner_->active(); }

    // Whether the end of a run may show the new-mail notice (the main
    // window's popup); none: never.
    std::function<bool()> noticeWanted;
    // Called on the worker before each piece of file work, index writes
    // included (tests).
    std::function<void()> onFileWork;

signals:
    // With `show` the communication window comes to the front; otherwise it
    // is only created (hidden) when missing.
    void windowWanted(bool show);
    void runStarted();
    void logLine(const QString& text);
    // The transfer status (status bar, tray hint); empty clears the hint's line.
    void statusText(const QString& text);
    void progress(int percent); // -1 clears
    void speed(const QString& text);
    void abortEnabled(bool enabled);
    void tasksChanged();
    void automaticCheckRestart();
    void noticeCheckRequested();
    void newMailNotice(const QString& text);
    // Finished, nothing to do or aborted; runner().lastError() tells whether it failed.
    void runEnded();

private:
    // TransferHost
    void Connect(const vlmp::ConnectAction& action) override;
    void Send(std::string bytes) override;
    void CloseSocket() override;
    void ShowCommunicationWindow(bool show) override { emit windowWanted(show); }
    void Report(const vlmp::Report& report) override;
    void Progress(int percent) override { emit progress(percent); }
    void Speed(const std::string& text) override { emit speed(QString::fromStdString(text)); }
    void AbortEnabled(bool enabled) override { emit abortEnabled(enabled); }
    void TaskViewChanged() override { emit tasksChanged(); }
    void RestartAutomaticCheck() override { emit automaticCheckRestart(); }
    void RequestNoticeCheck() override { emit noticeCheckRequested(); }
    bool NewMailNoticeWanted() override { return noticeWanted && noticeWanted(); }
    void ShowNewMailNotice(const std::string& text) override { emit newMailNotice(QString::fromStdString(text)); }
    void RunStarted() override { emit runStarted(); }
    void RunEnded() override { emit runEnded(); }
    void RunFileWork(std::function<void()> work, std::function<void()> done) override;

    // Writes the store's index files on the worker, in order.
    class QueuedIndexWriter;

    // One thread: the run's file work and index writes are done in the
    // order they were asked for.
    QThreadPool worker_;
    MailStore& store_;
    std::unique_ptr<QueuedIndexWriter> indexWriter_;
    std::unique_ptr<platform::VlmpSocket> socket_;
    std::unique_ptr<TransferRunner> runner_;
};

} // namespace velmar::ui
