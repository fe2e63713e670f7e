/*
 * Displays a transfer run: progress, speed, tasks, the last error and a log. The controller's
 * signals drive the display, while the task list and the outcome are read from its runner when a
 * signal asks for a redraw. The Abort button goes back to the controller. Closing during a run
 * only hides the window, so it goes on receiving signals.
 */
#include "ui/transfer/communication_window.h"

#include "ui/common/icons.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace velmar::ui {

// Starts from the last geometry if valid, else from the size centred on the anchor or the screen,
// then fits the result into the screen. On a 1000 x 800 screen at 0, 0, a 300 x 200 window last at
// 900, 700 moves to 700, 600. An invalid screen skips the fitting.
QRect PlaceWindow(const QRect& last, const QSize& size, const QRect& anchor, const QRect& screen)
{
    QRect r = last.isValid() ? last : QRect(QPoint(0, 0), size);
    if (!last.isValid())
        r.moveCenter(anchor.isValid() ? anchor.center() : screen.center());
    if (!screen.isValid())
        return r;
    // Shrinking has to come before the clamping: a window wider than the screen would put the
    // upper limit below the lower one, which std::clamp does not allow.
    r.setWidth(std::min(r.width(), screen.width()));
    r.setHeight(std::min(r.height(), screen.height()));
    // QRect::right() is left + width - 1, hence the + 1, here and for the bottom.
    r.moveLeft(std::clamp(r.left(), screen.left(), screen.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), screen.top(), screen.bottom() - r.height() + 1));
    return r;
}

CommunicationWindow::CommunicationWindow(TransferController& controller, QWidget* parent)
    : QWidget(parent, Qt::Window), controller_(controller)
{
    setWindowTitle(QStringLiteral("Communication"));
    setWindowIcon(LogoIcon());
    resize(520, 420);

    abort_ = new QPushButton(QStringLiteral("Abort"), this);
    abort_->setEnabled(false);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    percent_ = new QLabel(QStringLiteral("0%"), this);
    speed_ = new QLabel(this);
    speed_->setMinimumWidth(90);
    error_ = new QLabel(this);
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setStyleSheet(QStringLiteral("QLabel { color: #b00000; font-weight: bold; }"));
    error_->hide();
    tasks_ = new QTreeWidget(this);
    tasks_->setHeaderHidden(true);
    // The user cannot fold or unfold accounts, so ShowTasks must leave them expanded.
    tasks_->setItemsExpandable(false);
    tasks_->setRootIsDecorated(false);
    log_ = new QPlainTextEdit(this);
    log_->setReadOnly(true);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    log_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(log_, &QWidget::customContextMenuRequested, this, &CommunicationWindow::LogContextMenu);

    auto* top = new QHBoxLayout;
    top->addWidget(progress_, 1);
    top->addWidget(percent_);
    top->addWidget(speed_);
    top->addWidget(abort_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(error_);
    layout->addWidget(tasks_, 2);
    layout->addWidget(log_, 3);

    connect(abort_, &QPushButton::clicked, &controller_, &TransferController::AbortRun);
    // Lines go straight into the widget, so the log holds what arrives while this window exists.
    connect(&controller_, &TransferController::logLine, log_, &QPlainTextEdit::appendPlainText);
    connect(&controller_, &TransferController::progress, this, &CommunicationWindow::ShowProgress);
    connect(&controller_, &TransferController::speed, speed_, &QLabel::setText);
    connect(&controller_, &TransferController::abortEnabled, abort_, &QPushButton::setEnabled);
    connect(&controller_, &TransferController::tasksChanged, this, &CommunicationWindow::ShowTasks);
    connect(&controller_, &TransferController::runStarted, this, &CommunicationWindow::RunStarted);
    connect(&controller_, &TransferController::runEnded, this, &CommunicationWindow::RunEnded);
    // Opened during a run: what the run has done so far.
    abort_->setEnabled(controller_.runner().session().AbortEnabled());
    ShowTasks();
}

// show() alone would leave a minimized window minimized, so it is restored first.
void CommunicationWindow::ShowInFront()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void CommunicationWindow::ShowProgress(int percent)
{
    // A negative percent means no progress to show, and resets both the bar and the label.
    if (percent < 0) {
        progress_->setValue(0);
        percent_->setText(QStringLiteral("0%"));
        return;
    }
    // QProgressBar ignores values beyond its range, so without the cap 140 would leave the bar at
    // its previous position.
    progress_->setValue(std::min(percent, 100));
    percent_->setText(QString::number(std::min(percent, 100)) + "%");
}

void CommunicationWindow::ShowTasks()
{
    // The view is small (one line per task); rebuilt as a whole.
    const TaskView& view = controller_.runner().view();
    tasks_->clear();
    // Holds the tree item of each view position, so that a child can find its parent's item. This
    // too needs parents to come before their children.
    std::vector<QTreeWidgetItem*> items(view.size(), nullptr);
    // An account shows red only when something of its run failed; parents
    // come before their entries, so one pass finds each entry's account.
    std::vector<size_t> accountOf(view.size(), 0);
    std::vector<bool> failed(view.size(), false);
    for (size_t i = 0; i < view.size(); ++i) {
        // An entry without a parent is its own account; others copy the answer from their parent,
        // at any depth. With parents -1, 0, 1, all three entries belong to account 0, and a
        // failure in the last one sets failed[0].
        accountOf[i] = view[i].Parent < 0 ? i : accountOf[static_cast<size_t>(view[i].Parent)];
        if (view[i].Mark == TaskMark::Failed)
            failed[accountOf[i]] = true;
    }
    // Indexed by the number of the TaskColour, so the order here must follow that enum, and a new
    // colour needs its own element.
    static const QColor colours[] = {QColor(Qt::red), QColor(0, 0, 128), QColor(Qt::black)};
    for (size_t i = 0; i < view.size(); ++i) {
        const TTaskEntry& e = view[i];
        QTreeWidgetItem* item = e.Parent < 0 ? new QTreeWidgetItem(tasks_) : new QTreeWidgetItem(items[e.Parent]);
        item->setText(0, QString::fromStdString(e.Caption));
        // failed is set only at account positions, so red is applied to an account with a failure
        // in it; any other red entry keeps the default text colour.
        if (e.Colour() != TaskColour::Red || failed[i])
            item->setForeground(0, colours[static_cast<int>(e.Colour())]);
        const QIcon mark = TaskMarkIcon(static_cast<int>(e.Mark));
        // A mark's picture takes the place of the task's own, which shows only while the mark has
        // none.
        item->setIcon(0, mark.isNull() ? TaskIcon(static_cast<int>(e.Icon)) : mark);
        item->setData(0, Qt::UserRole, static_cast<int>(e.Mark));
        items[i] = item;
    }
    // Freshly made items start folded, and every rebuild makes new ones.
    tasks_->expandAll();
}

// Removes the error and the progress of the previous run, which RunEnded left on display.
void CommunicationWindow::RunStarted()
{
    error_->clear();
    error_->hide();
    progress_->setValue(0);
    percent_->setText(QStringLiteral("0%"));
}

void CommunicationWindow::RunEnded()
{
    // A run that failed must not pass for a good one, even with the log scrolled away.
    const std::string& error = controller_.runner().lastError();
    // An error outranks the Finished state, so a run that finished with an error does not jump to
    // 100%. A run that ended otherwise, without an error, leaves the bar where it stopped.
    if (!error.empty()) {
        error_->setText(QStringLiteral("Last error: ") + QString::fromStdString(error));
        error_->show();
    } else if (controller_.runner().runState() == RunState::Finished) {
        // Each transfer's bar restarts at 0; the run as a whole is done.
        progress_->setValue(100);
        percent_->setText(QStringLiteral("100%"));
    }
}

void CommunicationWindow::closeEvent(QCloseEvent* event)
{
    // The closed signal is held back here, so its receivers hear of a close only when no run is
    // active.
    if (controller_.active()) {
        // A run goes on out of sight, and the window keeps its log.
        hide();
        event->ignore();
        return;
    }
    event->accept();
    emit closed();
}

void CommunicationWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange)
        tasks_->setToolTipDuration(isMinimized() ? 0 : -1);
    QWidget::changeEvent(event);
}

// Builds the menu for the log's present state: copying a selection and clearing need selected
// text, copying everything needs a log that is not empty.
void CommunicationWindow::LogContextMenu(const QPoint& pos)
{
    // Shown without a loop of its own; it goes once its choice has run.
    auto* menu = new QMenu(this);
    // deleteLater waits for the event loop, so the menu still exists while the chosen action runs.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    if (log_->textCursor().hasSelection()) {
        menu->addAction(QStringLiteral("Copy selection to clipboard"), log_, &QPlainTextEdit::copy);
        menu->addAction(QStringLiteral("Clear display"), log_, &QPlainTextEdit::clear);
    }
    if (!log_->document()->isEmpty())
        menu->addAction(QStringLiteral("Copy all to clipboard"), this, [this] {
            // QPlainTextEdit copies only its selection, so everything is selected for a moment and
            // then released; a selection the user had made is lost.
            log_->selectAll();
            log_->copy();
            QTextCursor c = log_->textCursor();
            c.clearSelection();
            log_->setTextCursor(c);
        });
    // A menu that is never shown never sends aboutToHide, so an empty one has to be deleted here.
    if (menu->isEmpty())
        menu->deleteLater();
    else
        menu->popup(log_->mapToGlobal(pos));
}

} // namespace velmar::ui
