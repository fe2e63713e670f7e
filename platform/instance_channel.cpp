/*
 * Passes one line of text from a newly started program to the one already running on the same data
 * folder. Both sides derive the socket path from that folder; the sender writes a line, and the
 * server answers "ok" and emits request with the text.
 */
#include "platform/instance_channel.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

namespace velmar::platform {

namespace {

// Counted from the moment a connection is accepted; arriving bytes do not extend it.
constexpr int kReadTimeoutMs = 5000;

} // namespace

// The path is made canonical first, so that a symbolic link or a relative spelling of the same
// folder leads to the same socket. Sixteen hex digits of the hash keep the name short, as socket
// paths have a small length limit.
QString InstanceSocketPath(const std::filesystem::path& dataRoot)
{
    std::error_code ec;
    std::filesystem::path full = std::filesystem::weakly_canonical(dataRoot, ec);
    if (ec)
        full = std::filesystem::absolute(dataRoot, ec);
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(full.string()), QCryptographicHash::Sha256).toHex().left(16);
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir(dir).exists())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/velmar-mail-") + QString::fromLatin1(hash) + QStringLiteral(".sock");
}

InstanceServer::InstanceServer(const std::filesystem::path& dataRoot, QObject* parent)
    : QObject(parent), path_(InstanceSocketPath(dataRoot))
{
}

InstanceServer::~InstanceServer()
{
    if (server_)
        server_->close(); // removes the socket file
}

bool InstanceServer::Listen()
{
    if (server_)
        return server_->isListening();
    server_ = new QLocalServer(this);
    // Only this user may hand requests over.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crash would make listen fail. This would take a live server's file
    // too, so only the instance that owns the data folder may listen.
    QLocalServer::removeServer(path_);
    if (!server_->listen(path_))
        return false;
    connect(server_, &QLocalServer::newConnection, this, &InstanceServer::Accept);
    return true;
}

void InstanceServer::Accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A client that never finishes its line is dropped.
        QTimer::singleShot(kReadTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // More bytes can arrive after the line was handled; without this mark they could raise
            // a second request.
            if (socket->property("done").toBool())
                return;
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxHandOverBytes)
                    socket->abort();
                return;
            }
            // One more than the limit, for the newline: a text of exactly kMaxHandOverBytes still
            // fits. A longer line comes back without its newline and is dropped below.
            const QByteArray line = socket->readLine(kMaxHandOverBytes + 1);
            socket->setProperty("done", true);
            if (!line.endsWith('\n')) {
                socket->abort();
                return;
            }
            // Confirms that the line arrived, not that the request was carried out: request is
            // emitted only afterwards.
            socket->write("ok\n");
            socket->disconnectFromServer();
            emit request(QString::fromUtf8(line.chopped(1)));
        });
    }
}

bool SendToRunningInstance(const std::filesystem::path& dataRoot, const QString& text, int timeoutMs)
{
    QByteArray line = text.toUtf8();
    if (line.size() > kMaxHandOverBytes || line.contains('\n'))
        return false;
    line += '\n';
    // One time limit for all steps: of 1000 ms, a connect that takes 300 leaves 700 for writing
    // and the answer.
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // Blocking waits before the program's own loop runs: no events are handled meanwhile.
    socket.connectToServer(InstanceSocketPath(dataRoot));
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
        return false;
    socket.write(line);
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
        return false;
    QByteArray answer;
    // The answer may come in pieces, so reading goes on until a newline, 16 bytes or the deadline.
    while (!answer.contains('\n') && answer.size() < 16) {
        if (!socket.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0))))
            break;
        answer += socket.read(16);
    }
    return answer.startsWith("ok\n");
}

} // namespace velmar::platform
