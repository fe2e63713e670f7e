#pragma once
// The main window's tray: the icon, its hint and its menu. Nothing shows
// where the desktop has no tray; the hint is kept all the same.
#include <QObject>
#include <QString>

#include <cstddef>

class QSystemTrayIcon;
class QWidget;

namespace velmar::ui {

class MainTray final : public QObject {
    Q_OBJECT
public:
    // A child of `window`, as its menu is.
    explicit MainTray(QWidget* window);

    // False where the desktop has no tray: nothing to show or hide then.
    bool available() const { return icon_ != nullptr; }
    bool isVisible() const;
    void Show();
    void Hide();

    // Line 1 or 2 below the title (any other line changes none), then the
    // hint again with the title and the unread count of every Inbox.
    void SetStatusLine(const QString& text, int line, const QString& title, size_t unread);
    QString hint() const { return hint_; }

signals:
    void restoreWanted();
    void composeWanted();
    void sendReceiveWanted();
    void exitWanted();

private:
    QSystemTrayIcon* icon_ = nullptr;
    QString lines_[2];
    QString hint_;
};

} // namespace velmar::ui
