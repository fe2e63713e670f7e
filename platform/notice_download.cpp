/*
 * Fetches one URL at a time and streams the body into a temporary file. Start sends the request
 * and returns; the reply's signals then drive ReadBody as data arrives and Finished at the end. A
 * non-null reply_ marks a running download, and refused_ makes an early stop count as failure.
 * Finished and Abort both end in Clear, which resets reply, file and path together.
 */
#include "platform/notice_download.h"

#include "core/common/file_util.h"
#include "core/common/temp_file.h"
#include "core/notice/notice.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace velmar::platform {

namespace {

// The system configuration for this manager alone; the mail sockets keep
// the proxy of the program's own settings.
class SystemProxyFactory final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        return QNetworkProxyFactory::systemProxyForQuery(query);
    }
};

} // namespace

NoticeDownload::NoticeDownload(QObject* parent) : QObject(parent), network_(new QNetworkAccessManager(this))
{
    network_->setProxyFactory(new SystemProxyFactory); // the manager owns it
}

NoticeDownload::~NoticeDownload() { Abort(); }

bool NoticeDownload::Start(const QUrl& url)
{
    if (reply_)
        return false;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kNoticeUserAgent.data(), kNoticeUserAgent.size()));
    request.setRawHeader("From", QByteArray(kNoticeSender.data(), kNoticeSender.size()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(kTransferTimeoutMs);
    received_ = 0;
    refused_ = false;
    reply_ = network_->get(request);
    // Stops early when the declared length is too large; the header may be absent, so ReadBody
    // also counts what really arrives.
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > static_cast<qint64>(kMaxNoticeBytes)) {
            refused_ = true;
            reply_->abort(); // finished() follows
        }
    });
    connect(reply_, &QNetworkReply::readyRead, this, &NoticeDownload::ReadBody);
    connect(reply_, &QNetworkReply::finished, this, &NoticeDownload::Finished);
    return true;
}

void NoticeDownload::ReadBody()
{
    if (!reply_ || refused_)
        return;
    const QByteArray bytes = reply_->readAll();
    received_ += bytes.size();
    if (received_ > static_cast<qint64>(kMaxNoticeBytes)) {
        // Set before abort(), which can emit finished() inside the call: Finished then sees the
        // refusal and clears reply_, so reply_ must not be used afterwards.
        refused_ = true;
        reply_->abort();
        return;
    }
    // Only the body of an answer that can be used is kept.
    if (reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return;
    // A failure to open becomes a null file_, so it ends like a short write and no exception
    // leaves the slot.
    try {
        if (!file_)
            file_ = OpenFreshTempFile(path_);
    } catch (const std::exception&) {
        file_ = nullptr;
    }
    if (!file_ || std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file_) !=
                      static_cast<size_t>(bytes.size())) {
        refused_ = true;
        reply_->abort();
    }
}

void NoticeDownload::Finished()
{
    if (!reply_)
        return;
    // Collects bytes still unread. An empty 200 body creates a file here too, but received_ stays
    // 0, so Clear removes it.
    ReadBody();
    const bool done = !refused_ && reply_->error() == QNetworkReply::NoError &&
                      reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 &&
                      received_ > 0 && file_ && std::fflush(file_) == 0;
    // Copied first, since Clear empties path_; clearing before the signal lets a receiver call
    // Start at once.
    const QString file = done ? QString::fromStdString(path_.string()) : QString();
    Clear(done);
    emit finished(done, file);
}

void NoticeDownload::Abort()
{
    if (reply_)
        Clear(false);
}

void NoticeDownload::Clear(bool keep)
{
    if (reply_) {
        // With reply_ null and its signals disconnected, the abort below cannot re-enter Finished.
        // Deletion is deferred because this may run inside one of the reply's own signals.
        QNetworkReply* reply = std::exchange(reply_, nullptr);
        reply->disconnect(this);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
    if (file_) {
        std::fclose(std::exchange(file_, nullptr));
        if (!keep)
            RemoveQuietly(path_);
    }
    path_.clear();
}

} // namespace velmar::platform
