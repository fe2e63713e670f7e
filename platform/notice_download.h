#pragma once
// The notice file over HTTP, on the event loop of the thread that owns it:
// the system's proxy (http_proxy and friends), an agent and a sender of our
// own, status 200 and a non-empty body of at most kMaxNoticeBytes. The body
// goes into a fresh temporary file, which is removed again unless the
// download is complete and usable.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdio>
#include <filesystem>

class QNetworkAccessManager;
class QNetworkReply;

namespace velmar::platform {

class NoticeDownload final : public QObject {
    Q_OBJECT
public:
    explicit NoticeDownload(QObject* parent = nullptr);
    ~NoticeDownload() override; // aborts a running download

    // False (and nothing started) while a download runs.
    bool Start(const QUrl& url);
    // Ends a running download without a finished signal; its file goes.
    void Abort();
    bool running() const { return reply_ != nullptr; }

    // Seconds without progress after which a download is given up.
    static constexpr int kTransferTimeoutMs = 60000;

signals:
    // `file` holds the whole body when `done`; empty otherwise.
    void finished(bool done, const QString& file);

private:
    void ReadBody();
    void Finished();
    // Closes the reply and the file; removes the file unless `keep`.
    void Clear(bool keep);

    QNetworkAccessManager* network_ = nullptr;
    QNetworkReply* reply_ = nullptr;
    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
    qint64 received_ = 0;
    bool refused_ = false; // too large, or the file could not be written
};

} // namespace velmar::platform
