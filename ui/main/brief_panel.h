#pragma once
// The brief panel under the message list: closed 26 pixels high with the
// message's marks, open 85 with the sender's card and the message's subject,
// date and sizes.
#include <QFrame>
#include <QImage>

#include <filesystem>

class QLabel;
class QToolButton;

namespace velmar {
struct TFileInfo;
}

namespace velmar::ui {

class BriefPanel final : public QFrame {
    Q_OBJECT
public:
    explicit BriefPanel(QWidget* parent = nullptr);

    bool isOpen() const { return open_; }
    QToolButton* toggleButton() const { return toggle_; }
    void Toggle();
    // The button works once the list is shown.
    void EnableToggle();
    // Shows `entry` (nullptr: nothing); the sender's card is read only while open.
    void Show(const TFileInfo* entry, const std::filesystem::path& contactsDir);

signals:
    // Opened or closed by its button; the window shows the selection again.
    void toggled();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The header picture (300 by 22) at the left, made again at each toggle.
    void RenewPicture();

    QImage picture_;
    QToolButton* toggle_ = nullptr;
    QLabel* photo_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* email_ = nullptr;
    QLabel* city_ = nullptr;
    QLabel* subject_ = nullptr;
    QLabel* date_ = nullptr;
    QLabel* sizes_ = nullptr;
    QLabel* icons_[5] = {}; // priority, status, PDS, protection, card
    bool open_ = false;
    bool hasData_ = false;
};

} // namespace velmar::ui
