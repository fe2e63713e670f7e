#pragma once
// "Communication": the Send / Receive run's task tree, log, progress, speed
// and Abort. It only shows the runs of a TransferController, which outlives
// it: closing or hiding the window never ends a run.
#include "ui/transfer/transfer_controller.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace velmar::ui {

// Where a window of `size` opens: where the user left it (`last`, when
// valid), else centred on `anchor`; moved and shrunk to stay inside `screen`.
QRect PlaceWindow(const QRect& last, const QSize& size, const QRect& anchor, const QRect& screen);

class CommunicationWindow final : public QWidget {
    Q_OBJECT
public:
    explicit CommunicationWindow(TransferController& controller, QWidget* parent = nullptr);

    const TransferRunner& runner() const { return controller_.runner(); }
    QPlainTextEdit* log() const { return log_; }
    QTreeWidget* taskView() const { return tasks_; }
    // Shows the error a run ended on; hidden while a run ends well.
    QLabel* errorLine() const { return error_; }
    QLabel* percentLabel() const { return percent_; }

    // Shows the window (normal size) and brings it to the front.
    void ShowInFront();

signals:
    // Closed by the user with no run going; the window is done with.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ShowProgress(int percent);
    void ShowTasks();
    void RunStarted();
    void RunEnded();
    void LogContextMenu(const QPoint& pos);

    TransferController& controller_;
    QPushButton* abort_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* speed_ = nullptr;
    QLabel* error_ = nullptr;
    QTreeWidget* tasks_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
};

} // namespace velmar::ui
