#pragma once
// The daily notice check of the desktop program: starts a download when
// asked (forced at start-up, unforced after each Send / Receive run), one at
// a time; evaluates the file on this thread and shows what it asks for, once
// a day: the message as plain text, the page in the browser, the update
// question. Holds the service's links (TPopups) for the windows that show
// them.
#include "core/notice/notice.h"
#include "ui/common/prompts.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace velmar::platform {
class NoticeDownload;
}

namespace velmar::ui {

class NoticeCheck final : public QObject {
    Q_OBJECT
public:
    // `lastCheckFile` none: the date is kept for this run only.
    NoticeCheck(QUrl url, std::optional<std::filesystem::path> lastCheckFile, QObject* parent = nullptr);
    ~NoticeCheck() override; // StopNoticeCheck

    const TPopups& popups() const { return popups_; }
    TPopups& popups() { return popups_; }

    // Considers a check; `forced` ignores the date of the last one.
    void RequestCheck(bool forced);
    // At exit: a running download is aborted (its file goes) and a notice
    // not yet evaluated is dropped; nothing more starts afterwards.
    void StopNoticeCheck();
    bool running() const;

    // The window the boxes belong to; none: boxes of their own.
    void setWindow(QWidget* window) { window_ = window; }
    void setPrompts(Prompts& prompts) { prompts_ = &prompts; }
    // Opens a page (http and https only reach it). Default: the desktop's browser.
    std::function<void(const QUrl&)> openUrl;
    // Yes to the update question: the program closes as its own close does.
    std::function<void()> closeProgram;
    // Today's date as the text LastCheck holds. Default: the local date, ISO form.
    std::function<std::string()> today;

signals:
    void checkStarted();
    // A download ended; `evaluated` when its notice was read.
    void checkEnded(bool evaluated);

private:
    void Downloaded(bool done, const QString& file);
    void Evaluate(const QString& file);
    void ShowMessage(NoticeActions actions);
    void OpenPage(NoticeActions actions);
    void AskUpdate(NoticeActions actions);
    void Open(const std::string& url);

    QUrl url_;
    std::optional<std::filesystem::path> lastCheckFile_;
    TPopups popups_;
    platform::NoticeDownload* download_ = nullptr;
    QPointer<QWidget> window_;
    Prompts* prompts_ = &DefaultPrompts();
    QString pending_; // downloaded, waiting for its evaluation
    bool stopped_ = false;
};

// A text from outside as a message box shows it: exactly its characters,
// never read as markup.
QString PlainBoxText(const QString& text);

} // namespace velmar::ui
