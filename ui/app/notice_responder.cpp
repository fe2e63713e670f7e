/*
 * Answers HTTP requests on the loopback address from one byte array kept for the object's life.
 * Listen has to succeed before url() is of use, because the system picks the port. Serve then
 * keeps each connection's progress on the socket itself, as the properties `head` (bytes so far)
 * and `answered`, so connections never mix. A connection gets one reply and is then closed.
 */
#include "ui/app/notice_responder.h"

#include "core/notice/notice.h"
#include "core/settings/data_paths.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace velmar::ui {

namespace {
// A request head of a browser-sized request at most; more is not one we serve.
constexpr qsizetype kMaxRequestHead = 8192;
} // namespace

NoticeResponder::NoticeResponder(QByteArray notice, QObject* parent)
    : QObject(parent), notice_(std::move(notice)), server_(new QTcpServer(this))
{
    connect(server_, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QTcpSocket* socket = server_->nextPendingConnection())
            Serve(socket);
    });
}

bool NoticeResponder::Listen() { return server_->listen(QHostAddress::LocalHost, 0); }

QUrl NoticeResponder::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/notice.ini").arg(server_->serverPort()));
}

QByteArray NoticeResponder::WelcomeNotice()
{
    return QByteArray("[Signature]\r\nName=") + QByteArray(kProductKey.data(), kProductKey.size()) +
           "\r\n[Updates]\r\nBuild=" + QByteArray(kClientBuild.data(), kClientBuild.size()) +
           "\r\n[Home]\r\nPopupMsg=Welcome to the demo! Once a day the program reads a short notice like this one "
           "from the service's web site.\r\n";
}

void NoticeResponder::Serve(QTcpSocket* socket)
{
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        if (socket->property("answered").toBool()) {
            socket->readAll();
            return;
        }
        // A request may arrive in pieces, such as `GET / HT` and later the rest, so bytes are
        // gathered until the blank line that ends the head.
        QByteArray head = socket->property("head").toByteArray() + socket->readAll();
        if (head.size() > kMaxRequestHead) {
            socket->abort();
            return;
        }
        socket->setProperty("head", head);
        if (!head.contains("\r\n\r\n"))
            return;
        // Set before the reply, so later bytes are drained and requests_ counts a connection once.
        socket->setProperty("answered", true);
        ++requests_;
        const bool get = head.startsWith("GET ");
        const QByteArray body = get ? notice_ : QByteArray();
        socket->write(QByteArray(get ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 405 Method Not Allowed\r\n") +
                      "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the written reply has been sent.
        socket->disconnectFromHost();
    });
}

} // namespace velmar::ui
