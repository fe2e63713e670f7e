/*
 * Wraps the system tray icon and passes its clicks and menu choices on as signals. icon_ stays
 * null without a system tray, so the methods that use it check it first, while the hint text is
 * composed either way.
 */
#include "ui/main/main_tray.h"

#include "ui/common/icons.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace velmar::ui {

MainTray::MainTray(QWidget* window) : QObject(window)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    icon_ = new QSystemTrayIcon(LogoIcon(), this);
    // The icon does not take ownership of its menu; the window, as parent, does.
    auto* menu = new QMenu(window);
    QAction* restore = menu->addAction(QStringLiteral("Restore"), this, &MainTray::restoreWanted);
    menu->setDefaultAction(restore);
    menu->addAction(QStringLiteral("Compose new message..."), this, &MainTray::composeWanted);
    menu->addAction(QStringLiteral("Send and receive now..."), this, &MainTray::sendReceiveWanted);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Close and exit"), this, &MainTray::exitWanted);
    icon_->setContextMenu(menu);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit restoreWanted();
    });
}

bool MainTray::isVisible() const { return icon_ && icon_->isVisible(); }

void MainTray::Show()
{
    if (icon_)
        icon_->show();
}

void MainTray::Hide()
{
    if (icon_)
        icon_->hide();
}

void MainTray::SetStatusLine(const QString& text, int line, const QString& title, size_t unread)
{
    if (line == 1 || line == 2)
        lines_[line - 1] = text;
    QString hint = title;
    for (const QString& l : lines_)
        if (!l.isEmpty())
            hint += QStringLiteral("\r\n") + l;
    // The unread count of every Inbox helps at a glance, after the status lines.
    if (unread)
        hint += QStringLiteral("\r\n(%1 unread)").arg(unread);
    hint += QStringLiteral("\r\nclick to restore...");
    hint_ = hint;
    // The stored hint keeps its "\r\n" breaks; the tool tip gets plain "\n".
    if (icon_)
        icon_->setToolTip(QString(hint).remove('\r'));
}

} // namespace velmar::ui
