#include "ui/transfer/transfer_controller.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QTimer>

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

TransferController::TransferController(const TAccountList& accounts, MailStore& store, const TProxy& proxy,
                                       QObject* parent)
    : QObject(parent)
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
}

TransferController::~TransferController()
{
    // File work in flight finishes first; its answer is dropped with this object.
    worker_.waitForDone();
    // Quietly: listeners are not told about a run that ends with the program.
    blockSignals(true);
    runner_->AbortRun();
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
