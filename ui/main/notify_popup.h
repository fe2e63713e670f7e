#pragma once
// The new-mail popup: frameless, top-most, 74 x 90, fading in near the
// bottom right corner; a balloon with "New e-mail !!" and the subjects while
// the mouse is over its picture.
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;
class QToolButton;
class QVariantAnimation;

namespace velmar::ui {

class NotifyPopup final : public QWidget {
    Q_OBJECT
public:
    explicit NotifyPopup(QWidget* parent = nullptr);

    void AppendNotice(const QString& text);
    void SetNotice(const QString& text) { notice_ = text; }
    const QString& notice() const { return notice_; }
    // Shows at once and fades in to alpha 150 over 1.5 s; `onShown` (the
    // sound) follows the fade. Returns at once: the fade is an animation.
    void ShowNewMailNotice();
    bool fading() const;
    // Hidden and emptied, kept for later.
    void Park();
    int alpha() const { return alpha_; }

    std::function<void()> onOpen;   // open button: restore the main window
    std::function<void()> onClose;  // close button or double-click
    std::function<void()> onShown;  // after the fade-in: the sound

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetAlpha(int alpha);
    void RaiseWithoutFocus();

    QLabel* picture_ = nullptr;
    QTimer* front_ = nullptr;
    QVariantAnimation* fade_ = nullptr;
    QString notice_;
    int alpha_ = 0;
};

} // namespace velmar::ui
