#include "ui/common/sliding_panel.h"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QVariantAnimation>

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
}

void SlidingPanel::AddButton(QWidget* button)
{
    layout_->addWidget(button);
    button->setVisible(false);
}

void SlidingPanel::Apply(int size)
{
    if (direction_ == Direction::Up) {
        setFixedHeight(size);
    } else {
        const QWidget* p = parentWidget();
        const bool leftHalf = !p || rightEdge_ - collapsed_ < p->width() / 2;
        if (leftHalf)
            setGeometry(x(), y(), size, height());
        else
            setGeometry(rightEdge_ - size, y(), size, height());
    }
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
    if (!dragging_)
        Animate(false);
    QFrame::leaveEvent(event);
}

void SlidingPanel::mousePressEvent(QMouseEvent* event)
{
    if (direction_ == Direction::Sideways && event->button() == Qt::LeftButton) {
        dragging_ = true;
        dragOffset_ = event->position().toPoint();
    }
    QFrame::mousePressEvent(event);
}

void SlidingPanel::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_ && parentWidget()) {
        QPoint to = mapToParent(event->position().toPoint()) - dragOffset_;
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
        if (onMoved)
            onMoved(pos());
    }
    QFrame::mouseReleaseEvent(event);
}

} // namespace velmar::ui
