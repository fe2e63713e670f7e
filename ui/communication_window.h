#pragma once
// "Communication": the Send / Receive run's task tree, log, progress, speed
// and Abort. It hosts the runner and the socket under it; the main window
// owns it and is told what concerns it through CommunicationOwner.
#include "core/protocol/runner.h"
#include "platform/vlmp_socket.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace velmar::ui {

// Where a window of `size` opens: where the user left it (`last`, when
// valid), else centred on `anchor`; moved and shrunk to stay inside `screen`.
QRect PlaceWindow(const QRect& last, const QSize& size, const QRect& anchor, const QRect& screen);

class CommunicationOwner {
public:
    virtual ~CommunicationOwner() = default;
    // The transfer status: the status bar and the first line of the tray hint.
    virtual void SetTransferStatus(const std::string& text) = 0;
    virtual void RestartAutomaticCheck() = 0;
    virtual bool NewMailNoticeWanted() = 0;
    virtual void ShowNewMailNotice(const std::string& text) = 0;
    virtual void CommunicationWindowClosed() = 0;
    virtual void TransferEnded() {}
};

class CommunicationWindow final : public QWidget, public TransferHost {
    Q_OBJECT
public:
    CommunicationWindow(CommunicationOwner& owner, const TAccountList& accounts, MailStore& store, const TProxy& proxy,
                        QWidget* parent = nullptr);
    ~CommunicationWindow() override;

    TransferRunner& runner() { return *runner_; }
    QPlainTextEdit* log() const { return log_; }
    QTreeWidget* taskView() const { return tasks_; }
    // Shows the error a run ended on; hidden while a run ends well.
    QLabel* errorLine() const { return error_; }
    QLabel* percentLabel() const { return percent_; }

    // TransferHost
    void Connect(const vlmp::ConnectAction& action) override;
    void Send(std::string bytes) override;
    void CloseSocket() override;
    void ShowCommunicationWindow(bool showWindow) override;
    void Report(const vlmp::Report& report) override;
    void Progress(int percent) override;
    void Speed(const std::string& text) override;
    void AbortEnabled(bool enabled) override;
    void TaskViewChanged() override;
    void RestartAutomaticCheck() override;
    bool NewMailNoticeWanted() override;
    void ShowNewMailNotice(const std::string& text) override;
    void RunStarted() override;
    void RunEnded() override;
    void RunBlocking(std::function<bool()> work, std::function<void(bool)> done) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void LogContextMenu(const QPoint& pos);

    CommunicationOwner& owner_;
    std::unique_ptr<platform::VlmpSocket> socket_;
    std::unique_ptr<TransferRunner> runner_;
    QPushButton* abort_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* speed_ = nullptr;
    QLabel* error_ = nullptr;
    QTreeWidget* tasks_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
};

} // namespace velmar::ui
