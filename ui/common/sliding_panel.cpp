/*
 * A frame that shows as a thin strip and grows to reveal its buttons when the pointer enters or
 * Tab reaches it. Animate sets the target and runs the animation, whose values pass through Apply,
 * the one place that sets the size and shows or hides the buttons. `expanded_` is the state aimed
 * at, while `expanded_Size_` is the full extent in pixels. Pointer, focus and drag each can hold
 * the panel open, so the handlers check the others before closing it. A sideways panel can also be
 * dragged within its parent.
 */
#include "ui/common/sliding_panel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QVariantAnimation>

#include <utility>
#include <vector>

namespace velmar::ui {

SlidingPanel::SlidingPanel(Direction direction, int collapsed, int expanded, QWidget* parent)
    : QFrame(parent), direction_(direction), collapsed_(collapsed), expanded_Size_(expanded)
{
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    layout_ = new QBoxLayout(direction == Direction::Up ? QBoxLayout::LeftToRight : QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(1, 1, 1, 1);
    layout_->setSpacing(1);
    animation_ = new QVariantAnimation(this);
    // Ten (folder bar) or twenty-five (utility panel) steps of a few ms each.
    animation_->setDuration(direction == Direction::Up ? 110 : 325);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { Apply(v.toInt()); });
    if (direction_ == Direction::Up)
        setFixedHeight(collapsed_);
    else
        resize(collapsed_, 30);
    // The hidden buttons are out of the Tab chain; the strip stands in for them.
    setFocusPolicy(Qt::TabFocus);
    // Closes the panel when the focus moves from inside to outside, unless the pointer is over it
    // or a drag is under way.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (old && isAncestorOf(old) && !(now && isAncestorOf(now)) && !underMouse() && !dragging_)
            Animate(false);
    });
}

void SlidingPanel::AddButton(QWidget* button)
{
    layout_->addWidget(button);
    // Hidden until Apply reaches nearly full size; the filter lets the panel see how the focus
    // leaves the button.
    button->setVisible(false);
    button->installEventFilter(this);
}

bool SlidingPanel::FocusInside() const
{
    const QWidget* f = QApplication::focusWidget();
    return f && isAncestorOf(f);
}

bool SlidingPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Remembers a Shift+Tab out of a button. If the focus lands on another button the flag is
    // cleared; if it lands on the strip, focusInEvent finds it still set.
    if (event->type() == QEvent::FocusIn)
        backtabOut_ = false;
    else if (event->type() == QEvent::FocusOut)
        backtabOut_ = static_cast<QFocusEvent*>(event)->reason() == Qt::BacktabFocusReason;
    return QFrame::eventFilter(watched, event);
}

void SlidingPanel::focusInEvent(QFocusEvent* event)
{
    QFrame::focusInEvent(event);
    const bool back = event->reason() == Qt::BacktabFocusReason;
    std::vector<QWidget*> buttons;
    for (int i = 0; i < layout_->count(); ++i)
        if (QWidget* w = layout_->itemAt(i)->widget(); w && w->isEnabled() && w->focusPolicy() & Qt::TabFocus)
            buttons.push_back(w);
    // After a Shift+Tab from the first button the strip must pass the focus on, or it would reopen
    // and trap the user. With no usable button it is passed on as well.
    if (std::exchange(backtabOut_, false) || buttons.empty()) {
        back ? focusPreviousChild() : focusNextChild();
        return;
    }
    // Open now, not after the animation: a hidden button cannot take the focus.
    animation_->stop();
    if (direction_ == Direction::Sideways && !expanded_)
        rightEdge_ = x() + width();
    expanded_ = true;
    Apply(expanded_Size_);
    raise();
    (back ? buttons.back() : buttons.front())->setFocus(event->reason());
}

void SlidingPanel::Apply(int size)
{
    if (direction_ == Direction::Up) {
        setFixedHeight(size);
    } else {
        const QWidget* p = parentWidget();
        // In the left half the panel keeps its left edge, otherwise its right one. In a parent 800
        // wide, a strip of 20 with its right edge at 800 compares 780 with 400, so at size 200 it
        // starts at x = 600.
        const bool leftHalf = !p || rightEdge_ - collapsed_ < p->width() / 2;
        if (leftHalf)
            setGeometry(x(), y(), size, height());
        else
            setGeometry(rightEdge_ - size, y(), size, height());
    }
    // Two pixels of tolerance: at a full size of 100 the buttons show from 98 on, and they vanish
    // as soon as shrinking passes that.
    const bool showButtons = size >= expanded_Size_ - 2;
    for (int i = 0; i < layout_->count(); ++i)
        if (QWidget* w = layout_->itemAt(i)->widget())
            w->setVisible(showButtons);
}

void SlidingPanel::Animate(bool grow)
{
    if (grow == expanded_)
        return;
    expanded_ = grow;
    if (direction_ == Direction::Sideways && grow)
        rightEdge_ = x() + width();
    animation_->stop();
    // Starting from the present size lets a half-finished move turn round without a jump.
    const int now = direction_ == Direction::Up ? height() : width();
    animation_->setStartValue(now);
    animation_->setEndValue(grow ? expanded_Size_ : collapsed_);
    animation_->start();
}

void SlidingPanel::Collapse() { Animate(false); }

void SlidingPanel::Expand() { Animate(true); }

void SlidingPanel::enterEvent(QEnterEvent* event)
{
    if (!dragging_)
        Animate(true);
    QFrame::enterEvent(event);
}

void SlidingPanel::leaveEvent(QEvent* event)
{
    // Focus inside keeps the panel open after the pointer has gone; the focusChanged handler
    // closes it later.
    if (!dragging_ && !FocusInside())
        Animate(false);
    QFrame::leaveEvent(event);
}

void SlidingPanel::mousePressEvent(QMouseEvent* event)
{
    if (direction_ == Direction::Sideways && event->button() == Qt::LeftButton) {
        dragging_ = true;
        // The grip point within the panel, subtracted on each move so the panel does not jump to
        // the pointer.
        dragOffset_ = event->position().toPoint();
    }
    QFrame::mousePressEvent(event);
}

void SlidingPanel::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_ && parentWidget()) {
        QPoint to = mapToParent(event->position().toPoint()) - dragOffset_;
        // The inner max covers a parent smaller than the panel: 100 - 120 would give an upper
        // bound below 0, which std::clamp does not allow.
        to.setX(std::clamp(to.x(), 0, std::max(0, parentWidget()->width() - width())));
        to.setY(std::clamp(to.y(), 0, std::max(0, parentWidget()->height() - height())));
        move(to);
    }
    QFrame::mouseMoveEvent(event);
}

void SlidingPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (dragging_) {
        dragging_ = false;
        // Reports the position after a plain click too, since the press alone starts a drag.
        if (onMoved)
            onMoved(pos());
    }
    QFrame::mouseReleaseEvent(event);
}

} // namespace velmar::ui
