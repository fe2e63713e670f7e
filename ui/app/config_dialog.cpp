/*
 * Shows the program's settings in one modal dialog and writes them back at most once. The
 * constructor builds the controls, fills them from app_.Settings and from what the platform
 * functions report, and connects the signals last. Apply copies the controls back, saves and tells
 * the owner; done and closeEvent decide whether it runs, and applied_ is the latch they share. The
 * small helpers translate between stored values and Qt's: style bits to fonts, a stored period to
 * a list entry.
 */
#include "ui/app/config_dialog.h"
#include "ui/common/text.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace velmar::ui {

namespace {

constexpr int kMinuteChoices[] = {30, 45, 60, 120, 240};

// Style is a set of bits: 1 bold, 2 italic, 4 underline, 8 strike-out, so 5 gives bold and
// underlined. A size of 0 or less becomes 9 points, because QFont needs a positive size.
QFont ToQFont(const TBodyFont& f)
{
    QFont font(Q(f.Name), f.Size > 0 ? f.Size : 9);
    font.setBold(f.Style & 1);
    font.setItalic(f.Style & 2);
    font.setUnderline(f.Style & 4);
    font.setStrikeOut(f.Style & 8);
    return font;
}

void FromQFont(const QFont& font, TBodyFont& f)
{
    f.Name = U8(font.family());
    // pointSize() is -1 for a font sized in pixels; the stored size is then kept.
    if (font.pointSize() > 0)
        f.Size = font.pointSize();
    // Rebuilt from nothing, as the mirror of ToQFont: bold with strike-out gives 1 | 8 = 9. Other
    // bits that Style held before are dropped.
    f.Style = (font.bold() ? 1 : 0) | (font.italic() ? 2 : 0) | (font.underline() ? 4 : 0) | (font.strikeOut() ? 8 : 0);
}

// The "#" target leads nowhere. A QLabel does not open links itself by default, so a click only
// emits linkActivated, which the constructor connects. The text enters the markup unescaped, so it
// has to be free of HTML characters.
QLabel* Link(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(text), parent);
    l->setCursor(Qt::PointingHandCursor);
    return l;
}

} // namespace

int MinutesChoice(int stored)
{
    for (int m : kMinuteChoices)
        if (m == stored)
            return m;
    return 30;
}

// Keeps a reference to app, which must outlive the dialog. The order inside matters: setChecked
// emits toggled, so if the signals were connected before the filling, setting launch_ would
// already rewrite the autostart entry.
ConfigDialog::ConfigDialog(AppState& app, QWidget* parent) : QDialog(parent), app_(app)
{
    setWindowTitle(QStringLiteral("Configuration"));
    setModal(true);
    const TConfig& c = app_.Settings.Config;

    auto* startupGroup = new QGroupBox(QStringLiteral(" Startup "), this);
    launch_ = new QCheckBox(QStringLiteral("Launch application when I log in"), startupGroup);
    tray_ = new QCheckBox(QStringLiteral("Start application minimized to the tray icon"), startupGroup);
    auto* sl = new QVBoxLayout(startupGroup);
    sl->addWidget(launch_);
    sl->addWidget(tray_);

    auto* srGroup = new QGroupBox(QStringLiteral(" Send / Receive messages "), this);
    startup_ = new QCheckBox(QStringLiteral("Send and receive messages automatically at startup"), srGroup);
    checkEvery_ = new QCheckBox(QStringLiteral("Check for new messages every"), srGroup);
    minutes_ = new QComboBox(srGroup);
    // The number is stored as item data beside its label; findData below and currentData in Apply
    // work on that int.
    for (int m : kMinuteChoices)
        minutes_->addItem(QString::number(m), m);
    auto* every = new QHBoxLayout;
    every->addWidget(checkEvery_);
    every->addWidget(minutes_);
    every->addWidget(new QLabel(QStringLiteral("minutes"), srGroup));
    every->addStretch();
    auto* trayGroup = new QGroupBox(QStringLiteral(" If minimized to the tray icon "), srGroup);
    notify_ = new QCheckBox(QStringLiteral("Notify me when new messages arrive"), trayGroup);
    sound_ = new QCheckBox(QStringLiteral("Play sound when new messages arrive"), trayGroup);
    soundCard_ = new QRadioButton(QStringLiteral("use Sound Card"), trayGroup);
    speaker_ = new QRadioButton(QStringLiteral("use System beep"), trayGroup);
    auto* outputs = new QButtonGroup(this);
    outputs->addButton(soundCard_);
    outputs->addButton(speaker_);
    QLabel* notifyTest = Link(QStringLiteral("test"), trayGroup);
    QLabel* soundTest = Link(QStringLiteral("test"), trayGroup);
    auto* tg = new QGridLayout(trayGroup);
    tg->addWidget(notify_, 0, 0);
    tg->addWidget(notifyTest, 0, 1);
    tg->addWidget(sound_, 1, 0);
    tg->addWidget(soundTest, 1, 1);
    tg->addWidget(soundCard_, 2, 0);
    tg->addWidget(speaker_, 3, 0);
    auto* srl = new QVBoxLayout(srGroup);
    srl->addWidget(startup_);
    srl->addLayout(every);
    srl->addWidget(trayGroup);

    auto* miscGroup = new QGroupBox(QStringLiteral(" Miscellaneous "), this);
    desktop_ = new QCheckBox(QStringLiteral("Install \"Desktop\" shortcut"), miscGroup);
    menu_ = new QCheckBox(QStringLiteral("Install \"Start menu\" shortcut"), miscGroup);
    always_ = new QCheckBox(QStringLiteral("Always minimize the application to the tray icon"), miscGroup);
    auto* fontButton = new QPushButton(QStringLiteral("Aa"), miscGroup);
    auto* fontRow = new QHBoxLayout;
    fontRow->addWidget(fontButton);
    fontRow->addWidget(new QLabel(QStringLiteral("Change default font for e-mail bodies"), miscGroup));
    fontRow->addStretch();
    auto* ml = new QVBoxLayout(miscGroup);
    ml->addWidget(desktop_);
    ml->addWidget(menu_);
    ml->addWidget(always_);
    ml->addLayout(fontRow);

    auto* proxyGroup = new QGroupBox(QStringLiteral(" SOCKS5 proxy "), this);
    proxy_ = new QCheckBox(QStringLiteral("Use proxy"), proxyGroup);
    address_ = new QLineEdit(proxyGroup);
    port_ = new QLineEdit(proxyGroup);
    authenticate_ = new QCheckBox(QStringLiteral("Authenticate"), proxyGroup);
    username_ = new QLineEdit(proxyGroup);
    password_ = new QLineEdit(proxyGroup);
    password_->setEchoMode(QLineEdit::Password);
    auto* pl = new QFormLayout(proxyGroup);
    pl->addRow(proxy_);
    pl->addRow(QStringLiteral("Address"), address_);
    pl->addRow(QStringLiteral("Port"), port_);
    pl->addRow(authenticate_);
    pl->addRow(QStringLiteral("Username"), username_);
    pl->addRow(QStringLiteral("Password"), password_);

    // Two columns: Startup (row 0) above Send / Receive (rows 1-2) on the left, Miscellaneous
    // (rows 0-1) above the proxy (row 2) on the right. The buttons span both columns in row 3.
    auto* grid = new QGridLayout(this);
    grid->addWidget(startupGroup, 0, 0);
    grid->addWidget(srGroup, 1, 0, 2, 1);
    grid->addWidget(miscGroup, 0, 1, 2, 1);
    grid->addWidget(proxyGroup, 2, 1);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons_, 3, 0, 1, 2);

    // Fill from the settings. Startup: the autostart entry is the truth.
    const bool autostart = platform::AutostartEntryExists(app_.Places);
    // Corrects the setting in memory as soon as the dialog opens, however it is closed later. The
    // write goes through app_ because c is a const view of the same object.
    app_.Settings.Config.LaunchWithWindows = autostart;
    launch_->setChecked(autostart);
    tray_->setChecked(c.LaunchInTrayicon);
    // Start-up to the tray only has a meaning with autostart. A disabled box keeps its check mark,
    // and Apply still stores it.
    tray_->setEnabled(autostart);
    if (autostart) // written again with this executable's path
        platform::SetAutostartEntry(app_.Places, true, app_.Executable);
    startup_->setChecked(c.SendReceiveStartup);
    checkEvery_->setChecked(c.CheckEveryActive);
    // MinutesChoice returns a number that is in the list, so findData has a match. A stored 90
    // shows as 30, and Apply then stores 30; looking up 90 itself would give index -1 and an empty
    // selection.
    minutes_->setCurrentIndex(minutes_->findData(MinutesChoice(c.CheckEveryMinutes)));
    minutes_->setEnabled(c.CheckEveryActive);
    notify_->setChecked(c.NotifyWhenArrive);
    sound_->setChecked(c.NotifySound);
    // 1 is the sound card and 2 the system beep. With another stored value both buttons stay
    // clear, and Apply writes 0 unless one is picked.
    soundCard_->setChecked(c.SoundOutput == 1);
    speaker_->setChecked(c.SoundOutput == 2);
    // Both shortcut boxes show whether the shortcut exists now; Apply has no setting to store for
    // them.
    desktop_->setChecked(platform::ShortcutExists(app_.Places.DesktopDir));
    menu_->setChecked(platform::ShortcutExists(app_.Places.ApplicationsDir));
    always_->setChecked(c.AlwaysToTrayicon);
    proxy_->setChecked(c.Proxy.Enabled);
    address_->setText(Q(c.Proxy.Address));
    port_->setText(Q(c.Proxy.Port));
    authenticate_->setChecked(c.Proxy.Authenticate);
    username_->setText(Q(c.Proxy.Username));
    password_->setText(Q(c.Proxy.Password));

    // Actions while open. The autostart entry changes at once.
    connect(launch_, &QCheckBox::toggled, this, [this](bool on) {
        platform::SetAutostartEntry(app_.Places, on, app_.Executable);
        tray_->setEnabled(on);
    });
    // Shortcuts follow user clicks only (not the filling above).
    connect(desktop_, &QCheckBox::clicked, this,
            [this](bool on) { platform::SetShortcut(app_.Places.DesktopDir, on, app_.Executable); });
    connect(menu_, &QCheckBox::clicked, this,
            [this](bool on) { platform::SetShortcut(app_.Places.ApplicationsDir, on, app_.Executable); });
    // Only the list's availability follows the box; the chosen period survives switching the check
    // off and on.
    connect(checkEvery_, &QCheckBox::toggled, minutes_, &QWidget::setEnabled);
    connect(fontButton, &QPushButton::clicked, this, [this] {
        // Opened without a loop of its own; the choice arrives as a signal.
        auto* fonts = new QFontDialog(ToQFont(app_.Settings.Font), this);
        // No pointer to the font dialog is kept, so it deletes itself on closing. Otherwise each
        // click would leave one more hidden child until this dialog is destroyed.
        fonts->setAttribute(Qt::WA_DeleteOnClose);
        connect(fonts, &QFontDialog::fontSelected, this, [this](const QFont& font) { FromQFont(font, app_.Settings.Font); });
        fonts->open();
    });
    connect(soundTest, &QLabel::linkActivated, this, [this] {
        // Tests the output selected on screen, which may differ from the stored one; 0 means
        // neither button is checked.
        if (playSound)
            playSound(soundCard_->isChecked() ? 1 : speaker_->isChecked() ? 2 : 0);
    });
    connect(notifyTest, &QLabel::linkActivated, this, [this] {
        if (testNotification)
            testNotification();
    });
}

// Works once per dialog. Later calls return at once, whether they come from the OK path, the close
// box or the owner, so the file is not saved twice and the callback does not run twice.
void ConfigDialog::Apply()
{
    if (applied_)
        return;
    // Set before the work starts, so a call that comes back in through the applied callback finds
    // nothing to do.
    applied_ = true;
    TConfig& c = app_.Settings.Config;
    c.LaunchWithWindows = launch_->isChecked();
    c.LaunchInTrayicon = tray_->isChecked();
    c.SendReceiveStartup = startup_->isChecked();
    c.CheckEveryActive = checkEvery_->isChecked();
    c.CheckEveryMinutes = minutes_->currentData().toInt();
    c.NotifyWhenArrive = notify_->isChecked();
    c.NotifySound = sound_->isChecked();
    c.SoundOutput = soundCard_->isChecked() ? 1 : speaker_->isChecked() ? 2 : 0;
    c.AlwaysToTrayicon = always_->isChecked();
    c.Proxy.Enabled = proxy_->isChecked();
    c.Proxy.Address = U8(address_->text());
    c.Proxy.Port = U8(port_->text());
    c.Proxy.Authenticate = authenticate_->isChecked();
    c.Proxy.Username = U8(username_->text());
    c.Proxy.Password = U8(password_->text());
    // The proxy password goes to the keyring, never into the settings file.
    if (app_.Passwords && !app_.Demo)
        StoreProxyPassword(app_.Settings, *app_.Passwords);
    SaveSettingsFile(app_.Settings, app_.Paths.SettingsFile);
    // Called last, when the settings in memory are updated and the save has been attempted.
    if (applied)
        applied();
}

// Apply has to come before the base class: QDialog::closeEvent rejects a visible dialog, which
// leads to done() with Rejected, and that would set the latch and drop what the controls show.
void ConfigDialog::closeEvent(QCloseEvent* event)
{
    Apply();
    QDialog::closeEvent(event);
}

// accept() and reject() both end here. Setting applied_ on the rejecting branch also stops a close
// event raised during closing from applying the values the user has just dropped.
void ConfigDialog::done(int result)
{
    // OK applies; Cancel and Escape leave the settings as they were (the
    // close box has applied already, in closeEvent).
    if (result == QDialog::Accepted)
        Apply();
    else
        applied_ = true;
    QDialog::done(result);
}

} // namespace velmar::ui
