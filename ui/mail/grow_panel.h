#pragma once
// A panel that drops down over the window's top area: it grows from a thin
// strip to its full height when opened and shrinks back before it hides.
// The steps run from an animation, so the window keeps handling events.
#include <QFrame>

#include <functional>

class QVariantAnimation;

namespace velmar::ui {

class GrowPanel final : public QFrame {
public:
    explicit GrowPanel(QWidget* parent);

    // Opening an open panel or closing a closed one does nothing.
    void Open();
    void Close();
    bool isOpen() const { return open_; }

    // After growing (to focus a field) and after hiding.
    std::function<void()> onOpened;
    std::function<void()> onClosed;

    static constexpr int kFrom = 24, kTo = 140;
    static constexpr int kShrinkFrom = 136, kShrinkTo = 20;

private:
    QVariantAnimation* animation_ = nullptr;
    bool open_ = false;
};

} // namespace velmar::ui
