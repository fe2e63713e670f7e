/*
 * Fetches a notice, evaluates it and walks the user through what it asks for. RequestCheck starts
 * the download, Downloaded queues the file in pending_, and Evaluate reads and deletes it before
 * ShowMessage, OpenPage and AskUpdate run in a chain, each box continuing from its answer
 * callback. stopped_ ends all of this: no new check starts and answers to open boxes are ignored.
 */
#include "ui/app/notice_check.h"

#include "core/common/file_util.h"
#include "core/notice/last_check_store.h"
#include "core/settings/data_paths.h"
#include "platform/notice_download.h"
#include "ui/common/text.h"

#include <QDate>
#include <QDesktopServices>
#include <QFile>
#include <QTextDocument>
#include <QTimer>

namespace velmar::ui {

// A text such as "<b>Hi</b>" appears with its tags visible instead of in bold.
QString PlainBoxText(const QString& text)
{
    // A message box guesses the format; a text it would take for markup is
    // handed over as markup that shows the plain characters.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

// Without a lastCheckFile the time of the last check lives only in memory. openUrl and today get
// working defaults here that an owner can replace.
NoticeCheck::NoticeCheck(QUrl url, std::optional<std::filesystem::path> lastCheckFile, QObject* parent)
    : QObject(parent), url_(std::move(url)), lastCheckFile_(std::move(lastCheckFile)), popups_(DefaultPopups()),
      download_(new platform::NoticeDownload(this))
{
    if (lastCheckFile_)
        popups_.LastCheck = ReadLastCheck(*lastCheckFile_);
    openUrl = [](const QUrl& page) { QDesktopServices::openUrl(page); };
    today = [] { return QDate::currentDate().toString(Qt::ISODate).toStdString(); };
    connect(download_, &platform::NoticeDownload::finished, this, &NoticeCheck::Downloaded);
}

NoticeCheck::~NoticeCheck() { StopNoticeCheck(); }

bool NoticeCheck::running() const { return download_->running(); }

// Even a forced check is refused after a stop, during a download, or while a finished file waits
// in pending_; forced only matters to NoticeCheckDue.
void NoticeCheck::RequestCheck(bool forced)
{
    // A notice address that is not a web page (a hand-edited setting) is never fetched.
    if (stopped_ || download_->running() || !pending_.isEmpty() || !IsWebAddress(url_.toString().toStdString()))
        return;
    if (!NoticeCheckDue(popups_, today(), forced))
        return;
    if (!download_->Start(url_))
        return;
    emit checkStarted();
}

// Final for this object, as none of these methods clears stopped_. Emptying pending_ also disarms
// a queued evaluation, which checks it before running, and the downloaded file is removed here
// because Evaluate will not do it.
void NoticeCheck::StopNoticeCheck()
{
    stopped_ = true;
    download_->Abort();
    if (!pending_.isEmpty())
        RemoveQuietly(std::filesystem::path(std::exchange(pending_, {}).toStdString()));
}

void NoticeCheck::Downloaded(bool done, const QString& file)
{
    if (!done) {
        emit checkEnded(false);
        return;
    }
    // Evaluated from the event loop, as a posted message would be.
    pending_ = file;
    // With this as context, Qt drops the call if the object is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (!pending_.isEmpty())
            Evaluate(std::exchange(pending_, {}));
    });
}

void NoticeCheck::Evaluate(const QString& file)
{
    // A file that cannot be opened leaves the text empty, and it is evaluated like any other; one
    // over kMaxNoticeBytes is cut there. The inner scope closes the file before it is deleted.
    std::string text;
    {
        QFile in(file);
        if (in.open(QIODevice::ReadOnly))
            text = in.read(static_cast<qint64>(kMaxNoticeBytes)).toStdString();
    }
    RemoveQuietly(std::filesystem::path(file.toStdString()));
    NoticeActions actions = EvaluateNotice(popups_, text, today());
    if (actions.storeLastCheck && lastCheckFile_)
        StoreLastCheck(*lastCheckFile_, popups_.LastCheck);
    // Sent before a box opens, so it marks the end of the evaluation, not of the user's answers.
    emit checkEnded(true);
    ShowMessage(std::move(actions));
}

// In order, each once the one before is done: message, page, question.
void NoticeCheck::ShowMessage(NoticeActions actions)
{
    if (actions.message.empty()) {
        OpenPage(std::move(actions));
        return;
    }
    const QString text = PlainBoxText(Q(actions.message));
    // The answer may arrive after this object is gone; the QPointer is null then and the chain
    // ends.
    QPointer<NoticeCheck> self(this);
    prompts_->Ask(window_, Q(kProductTitle), text, {}, QMessageBox::Ok, QMessageBox::NoButton,
                  QMessageBox::Information, [self, actions](QMessageBox::StandardButton) mutable {
                      if (self && !self->stopped_)
                          self->OpenPage(std::move(actions));
                  });
}

void NoticeCheck::OpenPage(NoticeActions actions)
{
    // A message without a page still goes on to the question.
    if (!actions.openUrl.empty())
        Open(actions.openUrl);
    AskUpdate(std::move(actions));
}

void NoticeCheck::AskUpdate(NoticeActions actions)
{
    if (actions.updateQuestion.empty())
        return;
    QPointer<NoticeCheck> self(this);
    prompts_->Ask(window_, Q(kProductTitle), PlainBoxText(Q(actions.updateQuestion)), {},
                  QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton, QMessageBox::Information,
                  [self, url = actions.updateUrl](QMessageBox::StandardButton answer) {
                      if (!self || self->stopped_ || answer != QMessageBox::Yes)
                          return;
                      // The page opens before the program is asked to close. An answer other than
                      // Yes does neither.
                      self->Open(url);
                      if (self->closeProgram)
                          self->closeProgram();
                  });
}

void NoticeCheck::Open(const std::string& url)
{
    // The notice only ever names web pages; anything else is not opened.
    if (!IsWebAddress(url))
        return;
    // StrictMode marks a malformed address invalid instead of repairing it, and the scheme is
    // tested again on the parsed result, the form that is really opened.
    const QUrl page(Q(url), QUrl::StrictMode);
    const QString scheme = page.scheme().toLower();
    if (page.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && openUrl)
        openUrl(page);
}

} // namespace velmar::ui
