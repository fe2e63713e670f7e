#pragma once
// The two thin tool strips: the folder bar under the tree grows upwards
// when the mouse enters it, the floating utility panel widens sideways (to
// the left when it sits in the right half of the window) and can be dragged.
#include <QFrame>

#include <functional>

class QBoxLayout;
class QVariantAnimation;

namespace velmar::ui {

class SlidingPanel final : public QFrame {
public:
    enum class Direction { Up, Sideways };
    SlidingPanel(Direction direction, int collapsed, int expanded, QWidget* parent);

    void AddButton(QWidget* button);
    void Collapse();
    void Expand();
    bool expanded() const { return expanded_; }
    // Utility panel: called with the new top-left after a drag.
    std::function<void(const QPoint&)> onMoved;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Tab reaches the buttons: the strip opens at once while one of them
    // has the focus and closes when the focus leaves it.
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Animate(bool grow);
    void Apply(int size);
    bool FocusInside() const;

    Direction direction_;
    int collapsed_, expanded_Size_;
    bool expanded_ = false;
    int rightEdge_ = 0;
    QBoxLayout* layout_ = nullptr;
    QVariantAnimation* animation_ = nullptr;
    QPoint dragOffset_;
    bool dragging_ = false;
    bool backtabOut_ = false; // Shift+Tab left the first button: pass on
};

} // namespace velmar::ui
