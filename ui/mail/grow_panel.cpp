/*
 * Animates the fixed height of a frame to open and close it. Open and Close flip open_ and restart
 * one shared animation, whose end then either calls onOpened or hides the frame and calls
 * onClosed.
 */
#include "ui/mail/grow_panel.h"

#include <QVariantAnimation>

namespace velmar::ui {

GrowPanel::GrowPanel(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    hide();
    animation_ = new QVariantAnimation(this);
    // Thirty steps of 4 pixels with pauses growing by a third of a
    // millisecond per step: about 155 ms in all.
    animation_->setDuration(155);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        setFixedHeight(v.toInt());
    });
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        if (open_) {
            if (onOpened)
                onOpened();
        } else {
            hide();
            if (onClosed)
                onClosed();
        }
    });
}

void GrowPanel::Open()
{
    if (open_)
        return;
    open_ = true;
    animation_->stop();
    setFixedHeight(kFrom);
    show();
    raise();
    animation_->setStartValue(kFrom);
    animation_->setEndValue(kTo);
    animation_->start();
}

void GrowPanel::Close()
{
    if (!open_)
        return;
    open_ = false;
    animation_->stop();
    // Closing halfway starts from the height reached: at 60 pixels it shrinks from 60, not 136.
    // The stopped growth emits no finished signal, so onOpened is not called for it.
    animation_->setStartValue(std::min(height(), kShrinkFrom));
    animation_->setEndValue(kShrinkTo);
    animation_->start();
}

} // namespace velmar::ui
