#pragma once
// Pieces the mail window's source files share; not for use elsewhere.
#include "core/store/folder_index.h"
#include "ui/common/text.h"
#include "ui/mail/mail_window.h"

#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

#include <mutex>
#include <optional>

namespace velmar::ui {

// The entry's open-window mark names this while the window lives.
class MailWindow::Mark final : public MessageWindow {
public:
    explicit Mark(MailWindow* window) : window_(window) {}
    void BringForward() override
    {
        if (window_)
            window_->ShowInFront();
    }
    MailWindow* window() const { return window_; }

private:
    QPointer<MailWindow> window_;
};

// What the worker hands over; taken by the window on its own thread.
struct MailWindow::Pending {
    std::mutex lock;
    std::optional<BuiltMessage> built;
    std::optional<LoadedContent> content;
};

namespace mail_window_parts {

inline QLabel* IconLabel(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setFixedSize(16, 16);
    return l;
}

// A hint's CR LF line breaks as the tooltip shows them.
inline QString Hint(const std::string& text) { return Q(text).replace(QLatin1String("\r\n"), QLatin1String("\n")); }

inline void SetIcon(QLabel* label, const QIcon& icon, const std::string& hint)
{
    label->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(16, 16));
    label->setToolTip(Hint(hint));
}

// Sets a toggle without running what its toggling does.
inline void Check(QToolButton* button, bool down)
{
    const QSignalBlocker block(button);
    button->setChecked(down);
}

} // namespace mail_window_parts
} // namespace velmar::ui
