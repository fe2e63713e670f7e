#include "ui/transfer/transfer_controller.h"

#include <QDateTime>
#include <QMetaObject>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace velmar::ui {

namespace {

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

class TransferController::QueuedIndexWriter final : public IndexWriter {
public:
    explicit QueuedIndexWriter(TransferController& owner) : owner_(owner) {}

    void Write(std::vector<IndexFile> files, std::function<void(size_t)> done) override
    {
        {
            std::lock_guard lock(mutex_);
            ++queued_;
        }
        owner_.worker_.start([this, files = std::move(files), done = std::move(done)]() mutable {
            if (owner_.onFileWork)
                owner_.onFileWork();
            const size_t written = WriteIndexFiles(files);
            {
                std::lock_guard lock(mutex_);
                --queued_;
                finished_.push_back([done = std::move(done), written] { done(written); });
            }
            idle_.notify_all();
            // Dropped when the controller is gone; it delivers what is left itself.
            QMetaObject::invokeMethod(&owner_, [this] { Deliver(); }, Qt::QueuedConnection);
        });
    }

    // A batch of the window's list operations, on the same worker so it
    // keeps its place among the writes; its progress comes back as events.
    void Run(IndexJob job, std::function<void()> done, JobProgress progress) override
    {
        {
            std::lock_guard lock(mutex_);
            ++queued_;
        }
        owner_.worker_.start([this, job = std::move(job), done = std::move(done),
                              progress = std::move(progress)]() mutable {
            job([this, &progress](int position) {
                if (progress)
                    QMetaObject::invokeMethod(
                        &owner_, [progress, position] { progress(position); }, Qt::QueuedConnection);
            });
            {
                std::lock_guard lock(mutex_);
                --queued_;
                finished_.push_back(std::move(done));
            }
            idle_.notify_all();
            QMetaObject::invokeMethod(&owner_, [this] { Deliver(); }, Qt::QueuedConnection);
        });
    }

    // The next slice of a batch being prepared, after the window's events.
    bool Later(std::function<void()> step) override
    {
        QTimer::singleShot(0, &owner_, std::move(step));
        return true;
    }

    void Drain() override
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return queued_ == 0; });
    }

    // The results of finished writes, in the order the writes were asked for.
    void Deliver()
    {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(mutex_);
                if (finished_.empty())
                    return;
                next = std::move(finished_.front());
                finished_.pop_front();
            }
            next();
        }
    }

private:
    TransferController& owner_;
    std::mutex mutex_;
    std::condition_variable idle_;
    int queued_ = 0;
    std::deque<std::function<void()>> finished_;
};

TransferController::TransferController(const TAccountList& accounts, MailStore& store, const TProxy& proxy,
                                       QObject* parent)
    : QObject(parent), store_(store), indexWriter_(std::make_unique<QueuedIndexWriter>(*this))
{
    worker_.setMaxThreadCount(1);
    worker_.setObjectName(QStringLiteral("transfer files"));
    platform::VlmpSocket::Handlers h;
    h.connected = [this](int code) { runner_->OnConnected(code); };
    h.received = [this](std::string_view bytes) { runner_->OnBytesReceived(bytes); };
    h.allSent = [this] { runner_->OnAllSent(); };
    h.closed = [this] { runner_->OnClosed(); };
    h.error = [this] { runner_->OnError(); };
    h.tick = [this] { runner_->Tick(); };
    socket_ = std::make_unique<platform::VlmpSocket>(std::move(h));
    runner_ = std::make_unique<TransferRunner>(static_cast<TransferHost&>(*this), accounts, store, proxy, SessionOptions());
    store_.SetIndexWriter(indexWriter_.get());
}

TransferController::~TransferController()
{
    // File work and index writes in flight finish first; the answers of file
    // work are dropped with this object.
    worker_.waitForDone();
    // Quietly: listeners are not told about a run that ends with the program.
    blockSignals(true);
    runner_->AbortRun();
    // The store learns how its queued writes went (a move whose target
    // index failed is put back), then writes at once again.
    indexWriter_->Deliver();
    store_.SetIndexWriter(nullptr);
    // The runner may still talk to the socket while it goes.
    runner_.reset();
    socket_.reset();
}

void TransferController::StartTransfer(bool show, const std::string& account, TransferWhat what)
{
    runner_->StartTransfer(show, account, what);
}

void TransferController::AbortRun() { runner_->AbortRun(); }

void TransferController::Connect(const vlmp::ConnectAction& action)
{
    if (!socket_->Connect(action.host, action.port, action.proxy)) {
        // Answer after the runner's current step has returned.
        QTimer::singleShot(0, this, [this] { runner_->OnConnectStartFailed(); });
    }
}

void TransferController::Send(std::string bytes) { socket_->Send(bytes); }

void TransferController::CloseSocket() { socket_->Close(); }

void TransferController::Report(const vlmp::Report& report)
{
    if (report.kind != vlmp::ReportKind::StatusOnly) {
        emit logLine(QString::fromStdString(report.text));
        if (report.kind == vlmp::ReportKind::LogOnly)
            emit statusText({});
    }
    if (report.kind != vlmp::ReportKind::LogOnly)
        emit statusText(QString::fromStdString(report.text));
}

void TransferController::RunFileWork(std::function<void()> work, std::function<void()> done)
{
    worker_.start([this, work = std::move(work), done = std::move(done)]() mutable {
        if (onFileWork)
            onFileWork();
        work();
        // Back on the GUI thread, where the store's indexes change; dropped
        // when the controller is gone by then.
        QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
    });
}

} // namespace velmar::ui
