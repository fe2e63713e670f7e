/*
 * Shows a small window for new mail that never takes the keyboard focus. ShowNewMailNotice starts
 * a fade and a timer that keeps the window in front, and the end of the fade calls onShown.
 * Hovering over the picture changes the opacity and shows the gathered notices. Park stops both
 * clocks and empties the text, so the same object can be shown again.
 */
#include "ui/main/notify_popup.h"

#include "ui/common/icons.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace velmar::ui {

NotifyPopup::NotifyPopup(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(74, 90);
    setStyleSheet(QStringLiteral("NotifyPopup { background: rgb(222, 236, 243); border: 1px solid rgb(120, 140, 170); }"));
    picture_ = new QLabel(this);
    picture_->setPixmap(LogoPixmap(48));
    picture_->setAlignment(Qt::AlignCenter);
    // The label receives the mouse events over the picture, so they reach this class only through
    // eventFilter.
    picture_->installEventFilter(this);
    auto* open = new QToolButton(this);
    open->setText(QStringLiteral("Open"));
    open->setAutoRaise(true);
    auto* close = new QToolButton(this);
    close->setText(QStringLiteral("x"));
    close->setAutoRaise(true);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(open);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(picture_, 1);
    layout->addLayout(buttons);
    // The callbacks are tested on each click, so they may be set after construction or left empty.
    connect(open, &QToolButton::clicked, this, [this] { if (onOpen) onOpen(); });
    connect(close, &QToolButton::clicked, this, [this] { if (onClose) onClose(); });

    front_ = new QTimer(this);
    // Other top-most windows can cover this one, so it is raised again every 5 seconds until Park.
    front_->setInterval(5000);
    connect(front_, &QTimer::timeout, this, &NotifyPopup::RaiseWithoutFocus);

    // 30 steps of 5 every 50 ms, as a linear animation.
    fade_ = new QVariantAnimation(this);
    // Halfway, at 750 ms, the alpha is about 77.
    fade_->setStartValue(5);
    fade_->setEndValue(150);
    fade_->setDuration(1500);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { SetAlpha(value.toInt()); });
    // Qt sends finished only when the animation reaches its end, not on stop(), so a restarted or
    // parked fade does not call onShown.
    connect(fade_, &QVariantAnimation::finished, this, [this] {
        if (isVisible() && onShown)
            onShown();
    });

    // Below the visible screen until a notice shows it.
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                          : QRect(0, 0, 1024, 768);
    // On the fallback screen right() is 1023 and bottom() is 767, which puts the top left corner
    // at 899, 577.
    move(screen.right() - width() - 50, screen.bottom() - height() - 100);
    SetAlpha(0);
}

// Alpha runs from 0 to 255 and is scaled to Qt's 0 to 1: 150 becomes about 0.59.
void NotifyPopup::SetAlpha(int alpha)
{
    alpha_ = alpha;
    setWindowOpacity(alpha / 255.0);
}

void NotifyPopup::RaiseWithoutFocus()
{
    if (isVisible())
        raise();
}

// Joins notices with a line break only when both sides have text: "a" then "b" gives "a\r\nb". The
// tooltip relies on this same separator.
void NotifyPopup::AppendNotice(const QString& text)
{
    if (!notice_.isEmpty() && !text.isEmpty())
        notice_ += QStringLiteral("\r\n");
    notice_ += text;
}

void NotifyPopup::ShowNewMailNotice()
{
    front_->start();
    show();
    RaiseWithoutFocus();
    // A notice during the fade starts it again; the sound comes once, at its end.
    fade_->stop();
    // Drops any earlier opacity, such as 220 from hovering, to the fade's own start value.
    SetAlpha(5);
    fade_->start();
}

bool NotifyPopup::fading() const { return fade_->state() == QAbstractAnimation::Running; }

void NotifyPopup::Park()
{
    // Stopped before hiding, so no later step can undo the zero alpha set below.
    fade_->stop();
    front_->stop();
    notice_.clear();
    QToolTip::hideText();
    hide();
    SetAlpha(0);
}

bool NotifyPopup::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == picture_) {
        switch (event->type()) {
        case QEvent::Enter:
            // While a fade is running, its next step overrides this value, and likewise the 150
            // set on leaving.
            SetAlpha(220);
            // The text is escaped before the line breaks become tags, so markup in a subject shows
            // as plain characters.
            QToolTip::showText(mapToGlobal(QPoint(0, 0)),
                               QStringLiteral("<b>New e-mail !!</b><br>") +
                                   notice_.toHtmlEscaped().replace(QStringLiteral("\r\n"), QStringLiteral("<br>")),
                               this);
            break;
        case QEvent::Leave:
            SetAlpha(150);
            QToolTip::hideText();
            break;
        case QEvent::MouseButtonPress: QToolTip::hideText(); break;
        case QEvent::MouseButtonDblClick:
            if (onClose)
                onClose();
            return true;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velmar::ui
