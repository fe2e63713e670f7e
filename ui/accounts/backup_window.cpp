/*
 * Runs one archive job on a worker thread behind a window-modal dialog and reports how it went.
 * Start opens the dialog and queues Run, which starts the thread; progress, problems and the final
 * result come back as queued calls, so widgets are touched only on the window's thread. Finished
 * then passes through the optional question and the finishing step to Conclude, which shows the
 * outcome and enables OK. The atomic cancel flag is the state both threads share, and `working_`
 * keeps the window open until Conclude. Closing the dialog hands the outcome to the caller's
 * callback.
 */
#include "ui/accounts/backup_window.h"

#include "ui/common/prompts.h"
#include "ui/common/text.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace velmar::ui {

BackupWindow* BackupWindow::Start(QWidget* parent, Mode mode, Prompts& prompts, Work work, Finish finish,
                                  std::function<void(bool ok)> done, Around around)
{
    auto* w = new BackupWindow(parent, mode, prompts, std::move(work), std::move(finish), std::move(done),
                               std::move(around));
    // The window owns itself: it is deleted once closed, so a caller that keeps the returned
    // pointer needs a QPointer or must drop it in `done`.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->open();
    // The work starts once the window is up.
    QTimer::singleShot(0, w, [w] { w->Run(); });
    return w;
}

BackupWindow* BackupWindow::StartWhileBusy(QWidget* owner, bool& busy, std::function<void()> refresh, Mode mode,
                                           Prompts& prompts, Work work, Finish finish,
                                           std::function<void(bool ok)> done, Around around)
{
    busy = true;
    // Called after the flag is set, so the owner redraws its actions in the busy state.
    refresh();
    // `busy` is the owner's: touched again only while the owner lives.
    QPointer<QWidget> alive(owner);
    return Start(owner, mode, prompts, std::move(work), std::move(finish),
                 [alive, &busy, refresh = std::move(refresh), done = std::move(done)](bool ok) {
                     if (!alive)
                         return;
                     // Cleared before the two callbacks, so `refresh` sees the idle state and
                     // `done` may start another job.
                     busy = false;
                     refresh();
                     if (done)
                         done(ok);
                 },
                 std::move(around));
}

BackupWindow::BackupWindow(QWidget* parent, Mode mode, Prompts& prompts, Work work, Finish finish,
                           std::function<void(bool ok)> done, Around around)
    : QDialog(parent), mode_(mode), prompts_(prompts), work_(std::move(work)), finish_(std::move(finish)),
      around_(std::move(around)), done_(std::move(done))
{
    setObjectName(QStringLiteral("BackupWindow"));
    setWindowTitle(QStringLiteral("Backup"));
    auto* layout = new QVBoxLayout(this);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 1);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("BackupStatus"));
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("BackupOkBt"));
    ok_->setEnabled(false);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("BackupCancelBt"));
    cancel_->setEnabled(false);
    // Without this, Enter in the dialog could press one of the buttons.
    for (QPushButton* b : {ok_, cancel_})
        b->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addWidget(bar_);
    layout->addWidget(status_);
    layout->addLayout(buttons);
    setMinimumWidth(360);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(this, &QDialog::finished, this, [this] {
        // Emptying `done_` first makes the callback run at most once, even if the signal is
        // emitted again.
        if (auto done = std::exchange(done_, nullptr))
            done(succeeded_);
        // OK hides a dialog without a close event; the window still goes.
        if (testAttribute(Qt::WA_DeleteOnClose))
            deleteLater();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        cancelled_ = true;
        cancel_->setEnabled(false);
    });
}

BackupWindow::~BackupWindow()
{
    // Set before the wait: work that polls the flag can stop early, where otherwise the wait would
    // last for the whole job.
    cancelled_ = true;
    if (thread_)
        thread_->wait();
}

QString BackupWindow::statusText() const { return status_->text(); }

void BackupWindow::Run()
{
    // A second call during a run must not replace the thread that is still in use.
    if (working_ || thread_)
        return;
    working_ = true;
    status_->setStyleSheet({});
    status_->setText(QStringLiteral("please wait..."));
    cancel_->setEnabled(true);

    BackupCallbacks callbacks;
    QPointer<BackupWindow> self(this);
    callbacks.progress = [self](size_t done, size_t total) {
        QMetaObject::invokeMethod(
            self, [self, done, total] { self->Progress(done, total); }, Qt::QueuedConnection);
    };
    // Read directly on the worker thread, hence the atomic; a queued call could not give the work
    // an immediate answer.
    callbacks.cancelled = [this] { return cancelled_.load(); };
    callbacks.fileProblem = [self](std::string_view problem) {
        // The text is converted before queueing, because the view may point at memory that is gone
        // when the call runs.
        QMetaObject::invokeMethod(
            self, [self, text = Q(problem)] { self->Problem(text); }, Qt::QueuedConnection);
    };
    // The window outlives the thread (its destructor waits), so the work may
    // use `this`; the answer comes back through the event loop.
    thread_.reset(QThread::create([this, callbacks = std::move(callbacks)] {
        // Posted last from the same thread, so the progress and problem calls queued earlier are
        // delivered before Finished.
        Result<void> result = work_(callbacks);
        QMetaObject::invokeMethod(
            this, [this, result = std::move(result)]() mutable { Finished(std::move(result)); },
            Qt::QueuedConnection);
    }));
    thread_->setObjectName(QStringLiteral("backup"));
    thread_->start();
}

void BackupWindow::Progress(size_t done, size_t total)
{
    // Sizes are clamped to what the bar's int can hold. With a total of 0, `max` is 0 and the
    // range becomes 0 to 1, which shows an empty bar; a range of 0 to 0 would show Qt's busy
    // animation.
    const int max = int(std::min<size_t>(total, INT32_MAX));
    if (bar_->maximum() != max)
        bar_->setRange(0, std::max(max, 1));
    bar_->setValue(int(std::min<size_t>(done, size_t(max))));
}

void BackupWindow::Problem(const QString& text)
{
    problems_.push_back(text);
    ShowNextProblem();
}

// One box at a time, in the order the files were met.
void BackupWindow::ShowNextProblem()
{
    // If three problems arrive while no box is open, the first is shown and the other two return
    // here and stay queued. Closing a box clears the flag and calls this again, until the queue is
    // empty.
    if (showingProblem_ || problems_.empty())
        return;
    showingProblem_ = true;
    const QString text = problems_.front();
    problems_.pop_front();
    prompts_.Warn(this, windowTitle(), text, {}, [this] {
        showingProblem_ = false;
        ShowNextProblem();
    });
}

void BackupWindow::Finished(Result<void> result)
{
    // This call was posted from inside the thread's function, which may still be returning.
    // Destroying a QThread that is running aborts the program, so it is joined first.
    if (thread_) {
        thread_->wait();
        thread_.reset();
    }
    if (result && around_.confirm) {
        // Still working while the question is open: closing the window stops
        // the work as Cancel does.
        cancel_->setEnabled(false);
        QPointer<BackupWindow> self(this);
        // Moved out of the member, so the question is put once; the answer may come long after
        // this function has returned, hence the guarded pointer.
        std::exchange(around_.confirm, nullptr)(this, [self](bool go) {
            if (!self)
                return;
            // Closing the window while the question is open sets the cancel flag, and that
            // outweighs a later yes: `finish_` is then not run.
            if (go && !self->cancelled_)
                self->Conclude(self->finish_ ? self->finish_() : Result<void>());
            else
                self->Conclude(Failure{std::string(kBackupCancelledText)}, true);
        });
        return;
    }
    // A failed job skips this step. If the job succeeded but `finish_` fails, that failure
    // replaces the success and is what the window shows.
    if (result && finish_)
        result = finish_();
    Conclude(std::move(result));
}

void BackupWindow::Conclude(Result<void> result, bool declined)
{
    // From here on closeEvent and reject let the window go.
    working_ = false;
    finished_ = true;
    // Kept for the `finished` handler, which passes it to the caller when the window closes.
    succeeded_ = result.ok();
    cancel_->setEnabled(false);
    ok_->setEnabled(true);
    bar_->setValue(0);
    if (succeeded_) {
        status_->setStyleSheet(QStringLiteral("color: green;"));
        status_->setText(Q(kBackupOkText));
        if (auto succeeded = std::exchange(around_.succeeded, nullptr))
            succeeded(this);
        return;
    }
    status_->setStyleSheet(QStringLiteral("color: red;"));
    status_->setText(Q(result.error()));
    ok_->setText(QStringLiteral("Close"));
    if (declined)
        return; // the user's own answer needs no box
    prompts_.Ask(this, mode_ == Mode::Backup ? QStringLiteral("Backup...") : QStringLiteral("Restore Backup..."),
                 QStringLiteral("Error occurred"), Q(result.error()), QMessageBox::Ok, QMessageBox::NoButton,
                 QMessageBox::Critical, {});
}

void BackupWindow::closeEvent(QCloseEvent* event)
{
    if (working_) {
        // Closing asks the work to stop; the window goes when it has.
        cancelled_ = true;
        cancel_->setEnabled(false);
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Esc arrives here without a close event, so the guard in closeEvent is needed here too. Once
// idle, both ways end in QDialog::reject, whose `finished` signal runs the callback.
void BackupWindow::reject()
{
    if (working_) {
        cancelled_ = true;
        cancel_->setEnabled(false);
        return;
    }
    QDialog::reject();
}

} // namespace velmar::ui
