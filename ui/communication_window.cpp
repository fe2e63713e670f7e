/*
 * Runs mail transfers behind a window and shows how they go. The runner asks for connections,
 * sends and closes through the host methods here; the socket answers through the handlers set in
 * the constructor, which call back into the runner. What the runner reports ends up in the log,
 * the bar, the error line and the task tree, and what concerns the rest of the program is passed
 * on to the owner. Closing the window during a run hides it, so that the run can finish.
 */
#include "ui/communication_window.h"

#include "ui/icons.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace velmar::ui {

namespace {

// The lambda reads the locale and the clock when it is called, not when the window is built, so a
// long run gets the current time in the user's short format.
vlmp::Session::Options SessionOptions()
{
    vlmp::Session::Options o;
    o.localDateTimeText = [] {
        const QLocale locale;
        const QDateTime now = QDateTime::currentDateTime();
        return (locale.toString(now.date(), QLocale::ShortFormat) + " " + locale.toString(now.time(), QLocale::ShortFormat))
            .toStdString();
    };
    return o;
}

} // namespace

QRect PlaceWindow(const QRect& last, const QSize& size, const QRect& anchor, const QRect& screen)
{
    QRect r = last.isValid() ? last : QRect(QPoint(0, 0), size);
    // Without a valid last place the rectangle starts at the origin and is centred on the anchor,
    // or on the screen when there is no valid anchor either.
    if (!last.isValid())
        r.moveCenter(anchor.isValid() ? anchor.center() : screen.center());
    // An invalid screen has a width or height of zero or less, and the shrinking below would take
    // the window down to that.
    if (!screen.isValid())
        return r;
    // Shrink before moving: once the window is no larger than the screen, the upper bound of the
    // clamps below cannot fall under the lower one, which std::clamp requires.
    r.setWidth(std::min(r.width(), screen.width()));
    r.setHeight(std::min(r.height(), screen.height()));
    // QRect::right() is left + width - 1, hence the + 1. On a screen from 0 to 1919 a window 520
    // wide may start at 1919 - 520 + 1 = 1400 at most, and then ends exactly at 1919.
    r.moveLeft(std::clamp(r.left(), screen.left(), screen.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), screen.top(), screen.bottom() - r.height() + 1));
    return r;
}

CommunicationWindow::CommunicationWindow(CommunicationOwner& owner, const TAccountList& accounts, MailStore& store,
                                         const TProxy& proxy, QWidget* parent)
    : QWidget(parent, Qt::Window), owner_(owner)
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

    // The handlers look up runner_ when they fire, so they can be set before the runner exists.
    // The runner is built last, when the widgets and the socket it reaches through this host are
    // in place.
    platform::VlmpSocket::Handlers h;
    h.connected = [this](int code) { runner_->OnConnected(code); };
    h.received = [this](std::string_view bytes) { runner_->OnBytesReceived(bytes); };
    h.allSent = [this] { runner_->OnAllSent(); };
    h.closed = [this] { runner_->OnClosed(); };
    h.error = [this] { runner_->OnError(); };
    h.tick = [this] { runner_->Tick(); };
    socket_ = std::make_unique<platform::VlmpSocket>(std::move(h));
    runner_ = std::make_unique<TransferRunner>(*this, accounts, store, proxy, SessionOptions());
    connect(abort_, &QPushButton::clicked, this, [this] { runner_->AbortRun(); });
}

CommunicationWindow::~CommunicationWindow()
{
    // The runner may still talk to the socket while it goes.
    runner_.reset();
    socket_.reset();
}

// Returns before the outcome is known: the runner hears it later, through the connected or error
// handler or through OnConnectStartFailed. The timer is tied to this window, so the answer is
// dropped if the window goes first.
void CommunicationWindow::Connect(const vlmp::ConnectAction& action)
{
    if (!socket_->Connect(action.host, action.port, action.proxy)) {
        // Answer after the runner's current step has returned.
        QTimer::singleShot(0, this, [this] { runner_->OnConnectStartFailed(); });
    }
}

void CommunicationWindow::Send(std::string bytes) { socket_->Send(bytes); }

void CommunicationWindow::CloseSocket() { socket_->Close(); }

// False leaves the window as it is and does not hide it.
void CommunicationWindow::ShowCommunicationWindow(bool showWindow)
{
    if (!showWindow)
        return;
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

// StatusOnly goes to the owner's status alone, LogOnly to the log alone while the status is
// cleared, and other kinds go to both.
void CommunicationWindow::Report(const vlmp::Report& report)
{
    if (report.kind != vlmp::ReportKind::StatusOnly) {
        log_->appendPlainText(QString::fromStdString(report.text));
        if (report.kind == vlmp::ReportKind::LogOnly)
            owner_.SetTransferStatus({});
    }
    if (report.kind != vlmp::ReportKind::LogOnly)
        owner_.SetTransferStatus(report.text);
}

// A negative percent resets the display, and values above 100 are capped: 130 shows a full bar and
// "100%".
void CommunicationWindow::Progress(int percent)
{
    if (percent < 0) {
        progress_->setValue(0);
        percent_->setText(QStringLiteral("0%"));
        return;
    }
    progress_->setValue(std::min(percent, 100));
    percent_->setText(QString::number(std::min(percent, 100)) + "%");
}

void CommunicationWindow::Speed(const std::string& text) { speed_->setText(QString::fromStdString(text)); }

void CommunicationWindow::AbortEnabled(bool enabled) { abort_->setEnabled(enabled); }

void CommunicationWindow::TaskViewChanged()
{
    // The view is small (one line per task); rebuilt as a whole.
    const TaskView& view = runner_->view();
    tasks_->clear();
    std::vector<QTreeWidgetItem*> items(view.size(), nullptr);
    // An account shows red only when something of its run failed; parents
    // come before their entries, so one pass finds each entry's account.
    std::vector<size_t> accountOf(view.size(), 0);
    std::vector<bool> failed(view.size(), false);
    for (size_t i = 0; i < view.size(); ++i) {
        // With an account at 0, a task at 1 under it and an entry at 2 under the task, accountOf
        // becomes 0, 0, 0, so a failure at 2 marks the account at 0.
        accountOf[i] = view[i].Parent < 0 ? i : accountOf[static_cast<size_t>(view[i].Parent)];
        if (view[i].Mark == TaskMark::Failed)
            failed[accountOf[i]] = true;
    }
    // Indexed by the value of TaskColour, so the order must follow that enum.
    static const QColor colours[] = {QColor(Qt::red), QColor(0, 0, 128), QColor(Qt::black)};
    for (size_t i = 0; i < view.size(); ++i) {
        const TTaskEntry& e = view[i];
        QTreeWidgetItem* item = e.Parent < 0 ? new QTreeWidgetItem(tasks_) : new QTreeWidgetItem(items[e.Parent]);
        item->setText(0, QString::fromStdString(e.Caption));
        // An account that would be red keeps the default text colour while nothing under it has
        // failed.
        if (e.Colour() != TaskColour::Red || failed[i])
            item->setForeground(0, colours[static_cast<int>(e.Colour())]);
        // The mark's icon wins; the entry's own icon is used when the mark has none.
        const QIcon mark = TaskMarkIcon(static_cast<int>(e.Mark));
        item->setIcon(0, mark.isNull() ? TaskIcon(static_cast<int>(e.Icon)) : mark);
        item->setData(0, Qt::UserRole, static_cast<int>(e.Mark));
        items[i] = item;
    }
    // The user cannot expand items in this tree, so a rebuild that left them collapsed would hide
    // the entries for good.
    tasks_->expandAll();
}

void CommunicationWindow::RestartAutomaticCheck() { owner_.RestartAutomaticCheck(); }

bool CommunicationWindow::NewMailNoticeWanted() { return owner_.NewMailNoticeWanted(); }

void CommunicationWindow::ShowNewMailNotice(const std::string& text) { owner_.ShowNewMailNotice(text); }

void CommunicationWindow::RunStarted()
{
    error_->clear();
    error_->hide();
    progress_->setValue(0);
    percent_->setText(QStringLiteral("0%"));
}

// An error takes precedence over a finished state. A run that ended with neither leaves the bar
// where it stood, and the owner is told in each case.
void CommunicationWindow::RunEnded()
{
    // A run that failed must not pass for a good one, even with the log scrolled away.
    const std::string& error = runner_->lastError();
    if (!error.empty()) {
        error_->setText(QStringLiteral("Last error: ") + QString::fromStdString(error));
        error_->show();
    } else if (runner_->runState() == RunState::Finished) {
        // Each transfer's bar restarts at 0; the run as a whole is done.
        progress_->setValue(100);
        percent_->setText(QStringLiteral("100%"));
    }
    owner_.TransferEnded();
}

// `work` runs on a pool thread and `done` on the GUI thread. The result is posted to the
// application object, and the window is tested there, on the thread that owns it. If the window
// has gone, `done` is dropped, though `work` has still run to its end.
void CommunicationWindow::RunBlocking(std::function<bool()> work, std::function<void(bool)> done)
{
    // Flushing a large received file can take long: never on the GUI thread.
    QPointer<CommunicationWindow> self(this);
    QThreadPool::globalInstance()->start([self, work = std::move(work), done = std::move(done)]() mutable {
        const bool ok = work();
        QMetaObject::invokeMethod(
            qApp,
            [self, done = std::move(done), ok] {
                if (self)
                    done(ok);
            },
            Qt::QueuedConnection);
    });
}

void CommunicationWindow::closeEvent(QCloseEvent* event)
{
    if (runner_->runState() == RunState::Running) {
        // A run goes on out of sight.
        hide();
        event->ignore();
        return;
    }
    owner_.SetTransferStatus({});
    event->accept();
    // The owner is told last; no member is touched after this call.
    owner_.CommunicationWindowClosed();
}

void CommunicationWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange)
        tasks_->setToolTipDuration(isMinimized() ? 0 : -1);
    QWidget::changeEvent(event);
}

void CommunicationWindow::LogContextMenu(const QPoint& pos)
{
    QMenu menu(this);
    if (log_->textCursor().hasSelection()) {
        menu.addAction(QStringLiteral("Copy selection to clipboard"), log_, &QPlainTextEdit::copy);
        menu.addAction(QStringLiteral("Clear display"), log_, &QPlainTextEdit::clear);
    }
    // Copying works on the selection, so the whole text is selected and then released again. A
    // selection the user had made is lost by this.
    if (!log_->document()->isEmpty())
        menu.addAction(QStringLiteral("Copy all to clipboard"), this, [this] {
            log_->selectAll();
            log_->copy();
            QTextCursor c = log_->textCursor();
            c.clearSelection();
            log_->setTextCursor(c);
        });
    // An empty log adds no entries, and then no menu opens.
    if (!menu.isEmpty())
        menu.exec(log_->mapToGlobal(pos));
}

} // namespace velmar::ui
