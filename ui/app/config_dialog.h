#pragma once
// "Configuration": start with the session, Send / Receive and notification
// settings, shortcuts, the body font and the SOCKS5 proxy. OK and the close
// box apply what the controls show; Cancel and Escape drop it (the autostart
// entry and the shortcuts change at once, as they are clicked).
#include "ui/app/app_state.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QDialogButtonBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

namespace velmar::ui {

class ConfigDialog final : public QDialog {
    Q_OBJECT
public:
    ConfigDialog(AppState& app, QWidget* parent = nullptr);

    // The owner's parts: sound test, notification test, after closing.
    std::function<void(int output)> playSound;
    std::function<void()> testNotification;
    std::function<void()> applied;

    QCheckBox* launchBox() const { return launch_; }
    QCheckBox* trayBox() const { return tray_; }
    QCheckBox* checkEveryBox() const { return checkEvery_; }
    QComboBox* minutesList() const { return minutes_; }
    QCheckBox* desktopShortcutBox() const { return desktop_; }
    QCheckBox* menuShortcutBox() const { return menu_; }
    QDialogButtonBox* buttons() const { return buttons_; }

    // Copies the controls into the settings and saves them (what closing does).
    void Apply();

protected:
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    AppState& app_;
    bool applied_ = false;
    QCheckBox* launch_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QCheckBox* tray_ = nullptr;
    QCheckBox* startup_ = nullptr;
    QCheckBox* checkEvery_ = nullptr;
    QComboBox* minutes_ = nullptr;
    QCheckBox* notify_ = nullptr;
    QCheckBox* sound_ = nullptr;
    QRadioButton* soundCard_ = nullptr;
    QRadioButton* speaker_ = nullptr;
    QCheckBox* desktop_ = nullptr;
    QCheckBox* menu_ = nullptr;
    QCheckBox* always_ = nullptr;
    QCheckBox* proxy_ = nullptr;
    QLineEdit* address_ = nullptr;
    QLineEdit* port_ = nullptr;
    QCheckBox* authenticate_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* password_ = nullptr;
};

// The minutes shown for a stored period: one of the five choices, else 30.
int MinutesChoice(int stored);

} // namespace velmar::ui
