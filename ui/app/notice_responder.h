#pragma once
// A tiny HTTP responder on 127.0.0.1 for the demo: every GET is answered
// with one notice file, so a newcomer sees the daily notice without any
// outside server.
#include <QByteArray>
#include <QObject>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

namespace velmar::ui {

class NoticeResponder final : public QObject {
    Q_OBJECT
public:
    explicit NoticeResponder(QByteArray notice, QObject* parent = nullptr);

    // Listens on a free port of 127.0.0.1.
    bool Listen();
    QUrl url() const;
    int requests() const { return requests_; }

    // The demo's notice: our signature and a one-line welcome.
    static QByteArray WelcomeNotice();

private:
    void Serve(QTcpSocket* socket);

    QByteArray notice_;
    QTcpServer* server_ = nullptr;
    int requests_ = 0;
};

} // namespace velmar::ui
