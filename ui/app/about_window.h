#pragma once
// The About window: the program's name, version and build, the libraries it
// runs with, and the service's links (home page, protocol page, donation
// page, the service's address and the support address). One at a time; it
// frees itself when closed.
#include "core/notice/notice.h"

#include <QDialog>
#include <QUrl>

#include <functional>
#include <string>

class QLabel;

namespace velmar::ui {

class AboutWindow final : public QDialog {
    Q_OBJECT
public:
    // The links are taken as they are now.
    explicit AboutWindow(const TPopups& popups, QWidget* parent = nullptr);

    // Opens a web page (only http and https ones reach it) or the support
    // address as a mailto: link. Default: the desktop's handlers.
    std::function<void(const QUrl&)> openUrl;
    // A new message to the service's address. None: a mailto: link
    // through openUrl.
    std::function<void(const std::string& address)> composeTo;

    // What a click on a link does: "home", "protocol", "donate", "service",
    // "support".
    void ActivateLink(const QString& link);
    QLabel* linksLabel() const { return links_; }
    QLabel* versionsLabel() const { return versions_; }

    // The open window comes to the front, or a new one opens.
    static AboutWindow* ShowFor(const TPopups& popups, QWidget* parent);

private:
    void OpenWeb(const std::string& url);
    void OpenMail(const std::string& address);

    TPopups popups_;
    QLabel* links_ = nullptr;
    QLabel* versions_ = nullptr;
};

// "0.9 Beta" and "009000".
inline constexpr const char* kDisplayVersion = "0.9 Beta";

} // namespace velmar::ui
