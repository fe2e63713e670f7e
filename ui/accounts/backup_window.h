#pragma once
// The "Backup" progress window: one archive job (making or restoring) run
// on a worker thread as soon as the window is shown, with a progress bar, a
// status line and OK, which stays disabled until the work is over. Cancel
// stops the work between files or blocks.
#include "core/backup/backup_archive.h"
#include "core/common/result.h"

#include <QDialog>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;
class QThread;

namespace velmar::ui {

class Prompts;

class BackupWindow final : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Backup, Restore };
    // Runs on the worker thread; the callbacks report to this window.
    using Work = std::function<Result<void>(const BackupCallbacks& callbacks)>;
    // Runs on the window's thread after the work succeeded; its failure is
    // the result shown.
    using Finish = std::function<Result<void>()>;
    // Optional steps around `finish`, on the window's thread; each is given
    // this window to show its box over.
    struct Around {
        // After the work succeeded, before `finish`: answer(true) goes on,
        // answer(false) ends the work as cancelled without `finish`.
        std::function<void(QWidget* over, std::function<void(bool go)> answer)> confirm;
        // After `finish` succeeded.
        std::function<void(QWidget* over)> succeeded;
    };

    // Shows the window (window-modal) and starts the work; `done` is called
    // with the outcome when the window has closed.
    static BackupWindow* Start(QWidget* parent, Mode mode, Prompts& prompts, Work work, Finish finish,
                               std::function<void(bool ok)> done, Around around = {});
    // Start for a window whose own actions wait for this one: `busy` is set
    // and `refresh` called now; once this window has closed, and only if
    // `owner` is still there, `busy` is cleared, `refresh` called again and
    // then `done`.
    static BackupWindow* StartWhileBusy(QWidget* owner, bool& busy, std::function<void()> refresh, Mode mode,
                                        Prompts& prompts, Work work, Finish finish,
                                        std::function<void(bool ok)> done = {}, Around around = {});
    ~BackupWindow() override;

    bool working() const { return working_; }
    // The work has run and its result is shown.
    bool finished() const { return finished_; }
    bool succeeded() const { return succeeded_; }
    QString statusText() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    BackupWindow(QWidget* parent, Mode mode, Prompts& prompts, Work work, Finish finish,
                 std::function<void(bool ok)> done, Around around);
    void Run();
    void Progress(size_t done, size_t total);
    void Problem(const QString& text);
    void ShowNextProblem();
    void Finished(Result<void> result);
    // The outcome once the work and any question are over; `declined`: the
    // user said no to going on.
    void Conclude(Result<void> result, bool declined = false);

    Mode mode_;
    Prompts& prompts_;
    Work work_;
    Finish finish_;
    Around around_;
    std::function<void(bool)> done_;
    QProgressBar* bar_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::unique_ptr<QThread> thread_;
    std::atomic<bool> cancelled_{false};
    bool working_ = false;
    bool succeeded_ = false;
    bool finished_ = false;
    bool showingProblem_ = false;
    std::deque<QString> problems_;
};

// What a restore replaced, taken out of `staged` and deleted off the
// window's thread: removing many old files must not hold it up. A start
// after a kill removes what a cut-short delete left.
template <class Staged>
void DeleteOffThread(std::optional<Staged>& staged)
{
    // A thread of its own rather than Qt's pool: the hand-over is then one a
    // race detector sees (the pool's goes through uninstrumented Qt locks).
    std::thread([old = std::move(*staged)]() mutable { Staged gone(std::move(old)); }).detach();
    staged.reset();
}

} // namespace velmar::ui
