#include "ui/mail/mail_window.h"

#include "core/common/iso_time.h"
#include "core/contacts/card.h"
#include "core/mailbox/attachment_files.h"
#include "core/mailbox/message_store.h"
#include "ui/app/app_state.h"
#include "ui/common/icons.h"
#include "ui/common/text.h"
#include "ui/mail/attachment_panel.h"
#include "ui/mail/body_pages.h"
#include "ui/mail/grow_panel.h"
#include "ui/mail/structure_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>
#include <system_error>

namespace velmar::ui {

namespace fs = std::filesystem;

// The entry's open-window mark names this while the window lives.
class MailWindow::Mark final : public MessageWindow {
public:
    explicit Mark(MailWindow* window) : window_(window) {}
    void BringForward() override
    {
        if (window_)
            window_->ShowInFront();
    }
    MailWindow* window() const { return window_; }

private:
    QPointer<MailWindow> window_;
};

// What the worker hands over; taken by the window on its own thread.
struct MailWindow::Pending {
    std::mutex lock;
    std::optional<BuiltMessage> built;
    std::optional<LoadedContent> content;
};

namespace {

constexpr int kMinWidth = 400, kMinHeight = 300;

QString AddContactHint() { return QStringLiteral("Adding a sender to your contacts comes with the contacts windows"); }

// Boxes the window shows go through the prompts it holds at that moment,
// also those the attachment panel asks.
class ForwardingPrompts final : public Prompts {
public:
    explicit ForwardingPrompts(Prompts* const* target) : target_(target) {}
    void Ask(QWidget* parent, const QString& caption, const QString& text, const QString& detail,
             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton, QMessageBox::Icon icon,
             Answer answered) override
    {
        (*target_)->Ask(parent, caption, text, detail, buttons, defaultButton, icon, std::move(answered));
    }
    void AskText(QWidget* parent, const QString& caption, const QString& label, const QString& text,
                 TextAnswer answered) override
    {
        (*target_)->AskText(parent, caption, label, text, std::move(answered));
    }

private:
    Prompts* const* target_;
};

QFont BodyFont(const TBodyFont& f)
{
    QFont font(Q(f.Name));
    if (f.Size > 0)
        font.setPointSize(f.Size);
    font.setBold(f.Style & 1);
    font.setItalic(f.Style & 2);
    font.setUnderline(f.Style & 4);
    font.setStrikeOut(f.Style & 8);
    return font;
}

QLabel* IconLabel(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setFixedSize(16, 16);
    return l;
}

// A hint's CR LF line breaks as the tooltip shows them.
QString Hint(const std::string& text) { return Q(text).replace(QLatin1String("\r\n"), QLatin1String("\n")); }

void SetIcon(QLabel* label, const QIcon& icon, const std::string& hint)
{
    label->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(16, 16));
    label->setToolTip(Hint(hint));
}

QRect AvailableScreen(const QWidget* w)
{
    if (QScreen* s = w->screen())
        return s->availableGeometry();
    if (QScreen* s = QGuiApplication::primaryScreen())
        return s->availableGeometry();
    return {0, 0, 1024, 768};
}

void Check(QToolButton* button, bool down)
{
    const QSignalBlocker block(button);
    button->setChecked(down);
}

} // namespace

// ---- opening ------------------------------------------------------------------

MailWindow* MailWindow::OpenNew(AppState& app, TFolderInfo* selected, const std::vector<std::string>& addressees,
                                const std::string& subject)
{
    auto* w = new MailWindow(app, MailMode::New, selected, {}, FollowUp::None);
    if (!addressees.empty() || !subject.empty()) {
        w->session_->AddAddressees(addressees);
        w->session_->SetSubject(subject);
    }
    w->ShowBodies();
    w->ShowSession();
    w->show();
    return w;
}

MailWindow* MailWindow::OpenEntry(AppState& app, TFolderInfo& folder, TFileInfo& entry, FollowUp followUp)
{
    if (std::shared_ptr<MessageWindow> open = entry.OpenWindow.Window()) {
        open->BringForward();
        auto* mark = dynamic_cast<Mark*>(open.get());
        return mark ? mark->window() : nullptr;
    }
    // Read before the window opens; a failure to save is told by the store.
    (void)app.store().MarkRead(folder, {&entry});
    const bool stored = folder.Owner == kClassDraft || folder.Owner == kClassOutbox;
    auto* w = new MailWindow(app, stored ? MailMode::Stored : MailMode::Read, &folder, entry.FilePath, followUp);
    entry.OpenWindow.Set(w->mark_);
    w->ShowSession();
    w->show();
    // The header is read once the opener is done, as a posted step.
    QTimer::singleShot(0, w, &MailWindow::ReadHeader);
    return w;
}

MailWindow::MailWindow(AppState& app, MailMode mode, TFolderInfo* folder, fs::path file, FollowUp followUp)
    : QWidget(nullptr), app_(app)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setAcceptDrops(true);
    setWindowIcon(LogoIcon());

    MailContext ctx;
    ctx.Accounts = &app.Accounts;
    ctx.AccountsDir = app.Paths.AccountsDir;
    ctx.ContactsDir = app.Paths.ContactsDir;
    ctx.Store = &app.store();
    ctx.Pds = PdsSources{&app.Accounts, app.Paths.ContactsDir};
    const QLocale locale = QLocale::system();
    ctx.LanguageName = U8(QLocale::languageToString(locale.language()));
    ctx.CountryName = U8(QLocale::territoryToString(locale.territory()));
    ctx.Now = [] { return IsoStampNow(); };
    session_ = std::make_unique<MailSession>(std::move(ctx), mode, folder, std::move(file), followUp);
    tempDir_ = std::make_unique<PrivateTempDir>();
    mark_ = std::make_shared<Mark>(this);
    pending_ = std::make_shared<Pending>();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    wait_ = new QWidget(this);
    auto* waitRow = new QHBoxLayout(wait_);
    waitRow->setContentsMargins(0, 0, 0, 0);
    waitRow->addWidget(new QLabel(QStringLiteral("Please wait..."), wait_));
    progress_ = new QProgressBar(wait_);
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->hide();
    waitRow->addWidget(progress_, 1);
    wait_->hide();
    layout->addWidget(wait_);

    top_ = new QStackedWidget(this);
    compose_ = new QWidget(top_);
    read_ = new QWidget(top_);
    top_->addWidget(compose_);
    top_->addWidget(read_);
    // The top area keeps its height; the bodies and attachments share the rest.
    top_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(top_);

    BuildRead(read_);
    BuildPanels();
    BuildCompose(compose_);
    layout->addWidget(passwordPanel_);

    bodies_ = new BodyPages(this);
    bodies_->SetBodyFont(BodyFont(app.Settings.Font));
    bodies_->onTextChanged = [this](int index, const QString& text) {
        session_->SetBodyText(size_t(index), U8(text));
        ShowState();
    };
    bodies_->onCurrentChanged = [this](std::optional<int> index) {
        session_->SetActiveBody(index ? std::optional<size_t>(size_t(*index)) : std::nullopt);
    };
    bodies_->onFilesDropped = [this](const QStringList& paths) { AddFiles(paths); };
    layout->addWidget(bodies_, 2);

    auto* forwarding = new ForwardingPrompts(&prompts_);
    attachments_ = new AttachmentPanel(*forwarding, tempDir_->path(), this);
    // The forwarding prompts live as long as the panel.
    connect(attachments_, &QObject::destroyed, [forwarding] { delete forwarding; });
    attachments_->hide();
    connect(attachments_, &AttachmentPanel::addRequested, this, &MailWindow::AskAttachments);
    connect(attachments_, &AttachmentPanel::deleteRequested, this,
            [this](std::vector<size_t> rows) { DeleteAttachments(rows); });
    connect(attachments_, &AttachmentPanel::filesDropped, this, &MailWindow::AddFiles);
    connect(attachments_, &AttachmentPanel::tempFileMade, this,
            [this](const QString& path) { session_->AddTempFile(fs::path(path.toStdString())); });
    layout->addWidget(attachments_, 1);

    // Keys of the clients people know.
    auto shortcut = [this](QKeySequence keys, auto action) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_N), [this] {
        OpenNew(app_, session_->sourceFolder())->setPrompts(*prompts_);
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_R), [this] {
        if (session_->mode() == MailMode::Read && reply_->isEnabled())
            Reply();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_L), [this] {
        if (session_->mode() == MailMode::Read && forward_->isEnabled())
            Forward();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), [this] {
        if (session_->mode() != MailMode::Read && send_->isEnabled())
            Send();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), [this] {
        if (session_->mode() != MailMode::Read && send_->isEnabled())
            Send();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_S), [this] {
        if (session_->mode() != MailMode::Read && save_->isEnabled())
            Save();
    });

    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // Focus leaving a panel closes it, as its button going up does; a
        // window being activated only gives the focus back.
        if (!old)
            return;
        if (chooserPanel_->isOpen() && !(now && chooserPanel_->isAncestorOf(now)) && now != account_)
            account_->setChecked(false);
        if (addresseePanel_->isOpen() && !(now && addresseePanel_->isAncestorOf(now)) && now != sendTo_)
            sendTo_->setChecked(false);
    });

    PlaceOnScreen();
}

MailWindow::~MailWindow()
{
    if (busy_)
        QApplication::restoreOverrideCursor();
    // Children going away move the focus: nothing of this window is asked then.
    disconnect(focusWatch_);
    if (worker_.joinable())
        worker_.join();
    // A result the window never took: its files go now.
    std::lock_guard lock(pending_->lock);
    std::error_code ec;
    if (pending_->built)
        fs::remove(pending_->built->File, ec);
    if (pending_->content)
        for (const fs::path& p : pending_->content->TempFiles)
            fs::remove(p, ec);
    // The session deletes its temporary files; the private folder goes last.
    session_.reset();
    attachments_ = nullptr;
}

fs::path MailWindow::privateDir() const { return tempDir_->path(); }

void MailWindow::PlaceOnScreen()
{
    const TWindowGeometry& g = app_.Settings.Mail;
    const QRect screen = AvailableScreen(this);
    int w = std::max(kMinWidth, int(g.Width)), h = std::max(kMinHeight, int(g.Height));
    w = std::min(w, std::max(kMinWidth, screen.width()));
    h = std::min(h, std::max(kMinHeight, screen.height()));
    int x = std::clamp(int(g.Left), screen.left(), std::max(screen.left(), screen.right() + 1 - w));
    int y = std::clamp(int(g.Top), screen.top(), std::max(screen.top(), screen.bottom() + 1 - h));
    setMinimumSize(kMinWidth, kMinHeight);
    resize(w, h);
    move(x, y);
}

void MailWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (placed_)
        return;
    placed_ = true;
    // The frame is known now: the whole window goes where it can be seen.
    const QRect screen = AvailableScreen(this);
    const QRect frame = frameGeometry();
    const int extraW = frame.width() - width(), extraH = frame.height() - height();
    const int w = std::min(width(), std::max(kMinWidth, screen.width() - extraW));
    const int h = std::min(height(), std::max(kMinHeight, screen.height() - extraH));
    if (w != width() || h != height())
        resize(w, h);
    const int x = std::clamp(frame.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - (w + extraW)));
    const int y = std::clamp(frame.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - (h + extraH)));
    if (x != frame.x() || y != frame.y())
        move(x, y);
}

void MailWindow::ShowInFront()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

// ---- building the controls ---------------------------------------------------

void MailWindow::BuildPanels()
{
    passwordPanel_ = new QFrame(this);
    static_cast<QFrame*>(passwordPanel_)->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(passwordPanel_);
    row->addWidget(new QLabel(QStringLiteral("Enter password"), passwordPanel_));
    passwordField_ = new QLineEdit(passwordPanel_);
    passwordField_->setEchoMode(QLineEdit::Password);
    row->addWidget(passwordField_, 1);
    passwordConfirm_ = new QPushButton(QStringLiteral("Confirm"), passwordPanel_);
    passwordCancel_ = new QPushButton(QStringLiteral("Cancel"), passwordPanel_);
    row->addWidget(passwordConfirm_);
    row->addWidget(passwordCancel_);
    passwordPanel_->hide();
    passwordConfirm_->setEnabled(false);
    connect(passwordField_, &QLineEdit::textChanged, this,
            [this](const QString& t) { passwordConfirm_->setEnabled(!t.isEmpty()); });
    connect(passwordConfirm_, &QPushButton::clicked, this, &MailWindow::ConfirmPassword);
    connect(passwordCancel_, &QPushButton::clicked, this, &MailWindow::CancelPassword);
    passwordField_->installEventFilter(this);
}

void MailWindow::BuildCompose(QWidget* area)
{
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(3);

    sendTo_ = new QToolButton(area);
    sendTo_->setText(QStringLiteral("Send to"));
    sendTo_->setCheckable(true);
    sendTo_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    sendTo_->setMinimumWidth(80);
    addresseeLabel_ = new QLabel(area);
    account_ = new QToolButton(area);
    account_->setText(QStringLiteral("Account"));
    account_->setCheckable(true);
    account_->setMinimumWidth(80);
    accountLabel_ = new QLabel(area);
    grid->addWidget(sendTo_, 0, 0);
    grid->addWidget(addresseeLabel_, 0, 1);
    grid->addWidget(account_, 0, 2);
    grid->addWidget(accountLabel_, 0, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    // Addressee panel.
    addresseePanel_ = new GrowPanel(area);
    {
        auto* g = new QGridLayout(addresseePanel_);
        g->setContentsMargins(4, 4, 4, 4);
        addressField_ = new QLineEdit(addresseePanel_);
        addressField_->setPlaceholderText(QStringLiteral("e-mail address"));
        addressAdd_ = new QPushButton(QStringLiteral("Add new address"), addresseePanel_);
        addressAdd_->setEnabled(false);
        addressList_ = new QListWidget(addresseePanel_);
        addressEdit_ = new QPushButton(QStringLiteral("Edit address"), addresseePanel_);
        addressDelete_ = new QPushButton(QStringLiteral("Delete address"), addresseePanel_);
        addressContacts_ = new QPushButton(QStringLiteral("Select addressees from your contact list"), addresseePanel_);
        addressContacts_->setEnabled(false);
        addressContacts_->setToolTip(QStringLiteral("Choosing from your contacts comes with the contacts windows"));
        addressEdit_->setEnabled(false);
        addressDelete_->setEnabled(false);
        g->addWidget(addressField_, 0, 0);
        g->addWidget(addressAdd_, 0, 1);
        g->addWidget(addressList_, 1, 0, 3, 1);
        g->addWidget(addressEdit_, 1, 1);
        g->addWidget(addressDelete_, 2, 1);
        g->addWidget(addressContacts_, 3, 1);
        connect(addressField_, &QLineEdit::textChanged, this, [this](const QString& t) {
            addressAdd_->setEnabled(CheckedAddress(U8(t)).has_value());
        });
        connect(addressField_, &QLineEdit::returnPressed, this, &MailWindow::AddAddress);
        connect(addressAdd_, &QPushButton::clicked, this, &MailWindow::AddAddress);
        connect(addressEdit_, &QPushButton::clicked, this, &MailWindow::EditAddress);
        connect(addressDelete_, &QPushButton::clicked, this, &MailWindow::DeleteAddress);
        connect(addressList_, &QListWidget::itemDoubleClicked, this, &MailWindow::EditAddress);
        connect(addressList_, &QListWidget::currentRowChanged, this, [this](int row) {
            addressEdit_->setEnabled(row >= 0);
            addressDelete_->setEnabled(row >= 0);
        });
        addressField_->installEventFilter(this);
        addressList_->installEventFilter(this);
        addressList_->viewport()->installEventFilter(this);
    }
    addresseePanel_->onOpened = [this] { addressField_->setFocus(); };
    grid->addWidget(addresseePanel_, 1, 0, 1, 4);
    connect(sendTo_, &QToolButton::toggled, this, &MailWindow::SendToToggled);

    // Account chooser.
    chooserPanel_ = new GrowPanel(area);
    {
        auto* l = new QVBoxLayout(chooserPanel_);
        l->setContentsMargins(4, 4, 4, 4);
        chooserList_ = new QListWidget(chooserPanel_);
        l->addWidget(chooserList_);
        connect(chooserList_, &QListWidget::currentTextChanged, this, [this](const QString& name) {
            if (!filling_ && !name.isEmpty())
                session_->SelectAccount(U8(name));
        });
        connect(chooserList_, &QListWidget::itemActivated, this, [this] { account_->setChecked(false); });
        chooserList_->installEventFilter(this);
    }
    chooserPanel_->onOpened = [this] { chooserList_->setFocus(); };
    grid->addWidget(chooserPanel_, 2, 0, 1, 4);
    connect(account_, &QToolButton::toggled, this, &MailWindow::AccountButtonToggled);

    grid->addWidget(new QLabel(QStringLiteral("Subject:"), area), 3, 0);
    subject_ = new QLineEdit(area);
    grid->addWidget(subject_, 3, 1, 1, 3);
    connect(subject_, &QLineEdit::textEdited, this, [this](const QString& t) {
        session_->SetSubject(U8(t));
        ShowState();
    });

    auto* tools = new QHBoxLayout;
    attach_ = new QToolButton(area);
    attach_->setText(QStringLiteral("Attach"));
    attach_->setCheckable(true);
    attachLabel_ = new QLabel(area);
    priority_ = new QToolButton(area);
    priority_->setText(QStringLiteral("Priority"));
    card_ = new QToolButton(area);
    card_->setText(QStringLiteral("Send your personal card"));
    card_->setCheckable(true);
    card_->setIcon(GlyphIcon(Glyph::Card, 1));
    card_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    cardLabel_ = new QLabel(area);
    viewCard_ = new QPushButton(QStringLiteral("View card content"), area);
    protect_ = new QToolButton(area);
    protect_->setText(QStringLiteral("Protect"));
    protect_->setToolTip(QStringLiteral("Encrypt message and attachments"));
    protect_->setCheckable(true);
    protect_->setIcon(GlyphIcon(Glyph::Lock, 1));
    protect_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    protectLabel_ = new QLabel(area);
    for (QWidget* w : std::initializer_list<QWidget*>{attach_, attachLabel_, priority_, card_, cardLabel_, viewCard_,
                                                      protect_, protectLabel_})
        tools->addWidget(w);
    tools->addStretch(1);
    grid->addLayout(tools, 4, 0, 1, 4);
    connect(attach_, &QToolButton::toggled, this, [this](bool down) { attachments_->setVisible(down); });
    connect(priority_, &QToolButton::clicked, this, &MailWindow::CyclePriority);
    connect(card_, &QToolButton::toggled, this, &MailWindow::SendCardToggled);
    connect(viewCard_, &QPushButton::clicked, this, [this] {
        if (!session_->CardViewable()) {
            Box(NoCardMessage(), QMessageBox::Information);
            return;
        }
        ShowCard({}, session_->CardFile());
    });
    connect(protect_, &QToolButton::toggled, this, &MailWindow::ProtectToggled);

    // Protection panel.
    protectPanel_ = new QFrame(area);
    static_cast<QFrame*>(protectPanel_)->setFrameShape(QFrame::StyledPanel);
    {
        auto* g = new QGridLayout(protectPanel_);
        protectMethods_ = new QListWidget(protectPanel_);
        protectMethods_->addItem(QStringLiteral("AES Advanced Encryption Standard"));
        protectMethods_->setCurrentRow(0);
        protectMethods_->setMaximumHeight(40);
        external_ = new QRadioButton(QStringLiteral("External"), protectPanel_);
        pds_ = new QRadioButton(QStringLiteral("PDS "), protectPanel_);
        auto* group = new QButtonGroup(protectPanel_);
        group->addButton(external_);
        group->addButton(pds_);
        protectFirst_ = new QLineEdit(protectPanel_);
        protectSecond_ = new QLineEdit(protectPanel_);
        protectFirst_->setEchoMode(QLineEdit::Password);
        protectSecond_->setEchoMode(QLineEdit::Password);
        protectConfirm_ = new QPushButton(QStringLiteral("Confirm"), protectPanel_);
        protectCancel_ = new QPushButton(QStringLiteral("Cancel"), protectPanel_);
        g->addWidget(protectMethods_, 0, 0, 2, 1);
        g->addWidget(external_, 0, 1);
        g->addWidget(pds_, 1, 1);
        g->addWidget(new QLabel(QStringLiteral("Password"), protectPanel_), 0, 2);
        g->addWidget(protectFirst_, 0, 3);
        g->addWidget(new QLabel(QStringLiteral("Confirm password"), protectPanel_), 1, 2);
        g->addWidget(protectSecond_, 1, 3);
        g->addWidget(protectConfirm_, 0, 4);
        g->addWidget(protectCancel_, 1, 4);
        auto fieldsChanged = [this] {
            protectConfirm_->setEnabled(!protectFirst_->text().isEmpty() && !protectSecond_->text().isEmpty());
        };
        connect(protectFirst_, &QLineEdit::textChanged, this, fieldsChanged);
        connect(protectSecond_, &QLineEdit::textChanged, this, fieldsChanged);
        connect(external_, &QRadioButton::clicked, this, [this] {
            protectFirst_->setEnabled(true);
            protectSecond_->setEnabled(true);
            protectFirst_->clear();
            protectSecond_->clear();
            protectFirst_->setFocus();
        });
        connect(pds_, &QRadioButton::clicked, this, &MailWindow::PdsChosen);
        connect(protectConfirm_, &QPushButton::clicked, this, &MailWindow::ConfirmProtection);
        connect(protectCancel_, &QPushButton::clicked, this, &MailWindow::CancelProtection);
        protectFirst_->installEventFilter(this);
        protectSecond_->installEventFilter(this);
    }
    protectPanel_->hide();
    grid->addWidget(protectPanel_, 5, 0, 1, 4);

    auto* buttons = new QHBoxLayout;
    addBody_ = new QPushButton(QStringLiteral("Add new body"), area);
    deleteBody_ = new QPushButton(QStringLiteral("Delete current body"), area);
    save_ = new QPushButton(QStringLiteral("Save"), area);
    save_->setToolTip(QStringLiteral("Save e-mail in draft folder (and close this window)"));
    send_ = new QPushButton(QStringLiteral("Send"), area);
    buttons->addWidget(addBody_);
    buttons->addWidget(deleteBody_);
    buttons->addStretch(1);
    buttons->addWidget(save_);
    buttons->addWidget(send_);
    grid->addLayout(buttons, 6, 0, 1, 4);
    connect(addBody_, &QPushButton::clicked, this, &MailWindow::AddBody);
    connect(deleteBody_, &QPushButton::clicked, this, &MailWindow::DeleteBody);
    connect(save_, &QPushButton::clicked, this, &MailWindow::Save);
    connect(send_, &QPushButton::clicked, this, &MailWindow::Send);
}

void MailWindow::BuildRead(QWidget* area)
{
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(3);
    auto field = [area] {
        auto* f = new QLineEdit(area);
        f->setReadOnly(true);
        return f;
    };
    from_ = field();
    name_ = field();
    to_ = new QComboBox(area);
    date_ = field();
    dateButton_ = new QToolButton(area);
    dateButton_->setText(QStringLiteral("..."));
    dateButton_->setEnabled(false);
    readSubject_ = field();
    grid->addWidget(new QLabel(QStringLiteral("From:"), area), 0, 0);
    grid->addWidget(from_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Name:"), area), 0, 2);
    grid->addWidget(name_, 0, 3, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("To:"), area), 1, 0);
    grid->addWidget(to_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Date:"), area), 1, 2);
    grid->addWidget(date_, 1, 3);
    grid->addWidget(dateButton_, 1, 4);
    grid->addWidget(new QLabel(QStringLiteral("Subject:"), area), 2, 0);
    grid->addWidget(readSubject_, 2, 1, 1, 4);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    auto* buttons = new QHBoxLayout;
    reply_ = new QPushButton(GlyphIcon(Glyph::Reply), QStringLiteral("Reply"), area);
    forward_ = new QPushButton(GlyphIcon(Glyph::Forward), QStringLiteral("Forward"), area);
    delete_ = new QPushButton(GlyphIcon(Glyph::Delete), QStringLiteral("Delete"), area);
    structure_ = new QPushButton(GlyphIcon(Glyph::Structure), QStringLiteral("Structure\ninformation"), area);
    showCard_ = new QPushButton(GlyphIcon(Glyph::Card, 1), QStringLiteral("Show card"), area);
    addContact_ = new QPushButton(GlyphIcon(Glyph::Contacts), QStringLiteral("Add this user to your contacts"), area);
    addContact_->setEnabled(false);
    addContact_->setToolTip(AddContactHint());
    forward_->setEnabled(false);
    showCard_->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{reply_, forward_, delete_, structure_, showCard_, addContact_})
        buttons->addWidget(w);
    buttons->addStretch(1);
    priorityIcon_ = IconLabel(area);
    statusIcon_ = IconLabel(area);
    pdsIcon_ = IconLabel(area);
    protectIcon_ = IconLabel(area);
    for (QWidget* w : std::initializer_list<QWidget*>{priorityIcon_, statusIcon_, pdsIcon_, protectIcon_})
        buttons->addWidget(w);
    grid->addLayout(buttons, 3, 0, 1, 5);

    connect(reply_, &QPushButton::clicked, this, &MailWindow::Reply);
    connect(forward_, &QPushButton::clicked, this, &MailWindow::Forward);
    connect(delete_, &QPushButton::clicked, this, &MailWindow::DeleteMessage);
    connect(structure_, &QPushButton::clicked, this, [this] {
        StructureWindow::Show(this, session_->storedFile(), PdsSources{&app_.Accounts, app_.Paths.ContactsDir},
                              *prompts_);
    });
    connect(showCard_, &QPushButton::clicked, this, [this] {
        if (session_->CarriesCard())
            ShowCard(session_->head().Card, {});
    });
    connect(dateButton_, &QToolButton::clicked, this, [this] {
        originalDate_ = !originalDate_;
        ShowDate();
    });
}

// ---- showing the session ------------------------------------------------------

void MailWindow::ShowSession()
{
    filling_ = true;
    const bool read = session_->mode() == MailMode::Read;
    top_->setCurrentWidget(read ? read_ : compose_);
    setWindowTitle(Q(session_->Caption()));

    chooserList_->clear();
    for (const std::string& name : session_->ChooserAccounts()) {
        chooserList_->addItem(Q(name));
        if (name == session_->account())
            chooserList_->setCurrentRow(chooserList_->count() - 1);
    }
    account_->setEnabled(session_->AccountButtonEnabled());
    if (subject_->text() != Q(session_->subject()))
        subject_->setText(Q(session_->subject()));
    Check(card_, session_->sendCard());
    Check(protect_, session_->protection().Protected);
    attachments_->SetReadMode(read);
    filling_ = false;
    ShowAddressees();
    ShowAttachments();
    if (read)
        ShowReadFields();
    ShowState();
}

void MailWindow::ShowState()
{
    const bool read = session_->mode() == MailMode::Read;
    setWindowTitle(Q(session_->Caption()));
    accountLabel_->setText(Q(session_->AccountLabel()));
    addresseeLabel_->setText(Q(session_->AddresseeLabel()));
    cardLabel_->setText(Q(session_->CardLabel()));
    viewCard_->setEnabled(session_->CardViewable());
    protectLabel_->setText(Q(session_->ProtectionLabel()));
    priority_->setToolTip(Hint(session_->PriorityHint()));
    priority_->setIcon(GlyphIcon(Glyph::Priority, int(session_->priority() == MailPriority::Low      ? 0
                                                      : session_->priority() == MailPriority::High ? 2
                                                                                                   : 1)));
    priority_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addBody_->setEnabled(session_->CanAddBody());
    deleteBody_->setEnabled(!session_->bodies().empty());
    save_->setEnabled(!read && !busy_ && session_->saveEnabled());
    send_->setEnabled(!read && !busy_ && session_->sendEnabled());
    forward_->setEnabled(!busy_ && session_->forwardEnabled());
}

void MailWindow::ShowAddressees()
{
    const int row = addressList_->currentRow();
    addressList_->clear();
    for (const std::string& a : session_->addressees())
        addressList_->addItem(Q(a));
    if (row >= 0 && row < addressList_->count())
        addressList_->setCurrentRow(row);
    addresseeLabel_->setText(Q(session_->AddresseeLabel()));
}

void MailWindow::ShowAttachments()
{
    attachments_->SetRows(session_->attachments());
    attachments_->SetInfo(Q(session_->AttachmentInfo()));
    attachLabel_->setText(Q(session_->AttachmentLabel()));
}

void MailWindow::ShowBodies()
{
    QStringList texts;
    for (const MailBody& b : session_->bodies())
        texts.push_back(Q(b.Text));
    bodies_->Reset(texts, session_->mode() == MailMode::Read);
    session_->SetActiveBody(bodies_->current() ? std::optional<size_t>(size_t(*bodies_->current())) : std::nullopt);
}

void MailWindow::ShowReadFields()
{
    const THead& h = session_->head();
    from_->setText(Q(h.From.Email));
    name_->setText(Q(h.From.Name));
    to_->clear();
    if (session_->headerRead())
        for (const std::string& item : session_->ToItems())
            to_->addItem(Q(item));
    readSubject_->setText(Q(h.Subject));
    showCard_->setEnabled(session_->CarriesCard());
    const int priority = session_->PriorityIcon();
    SetIcon(priorityIcon_, priority < 0 ? QIcon() : GlyphIcon(Glyph::Priority, priority), session_->PriorityIconHint());
    const int status = session_->StatusIcon();
    SetIcon(statusIcon_, status < 0 ? QIcon() : GlyphIcon(Glyph::Status, status), session_->StatusIconHint());
    if (session_->headerRead()) {
        const int pds = session_->PdsStatus();
        SetIcon(pdsIcon_, pds >= 0 && pds <= 4 ? PdsIcon(pds) : QIcon(), session_->PdsStatusHint());
    }
    ShowDate();
}

void MailWindow::ShowDate()
{
    const std::optional<TIsoTime> created = session_->headerRead() ? session_->Created() : std::nullopt;
    dateButton_->setEnabled(created.has_value());
    if (!created) {
        date_->clear();
        return;
    }
    if (originalDate_) {
        date_->setText(Q(session_->OriginalDateText()));
        dateButton_->setToolTip(QStringLiteral("Show in local date/time format"));
        return;
    }
    QString text;
    if (const auto c = DaysToCivil(IsoToLocal(*created)))
        text = QLocale().toString(QDateTime(QDate(c->year, c->month, c->day), QTime(c->hour, c->minute, c->second)),
                                  QLocale::ShortFormat);
    date_->setText(text);
    dateButton_->setToolTip(QStringLiteral("Show in original date/time format"));
}

void MailWindow::Box(const TMessageText& text, QMessageBox::Icon icon, std::function<void()> done)
{
    // Plain messages have no caption of their own: the window's title.
    prompts_->Warn(this, text.Caption.empty() ? windowTitle() : Q(text.Caption), Q(text.Text), Q(text.Detail),
                   std::move(done), icon);
}

void MailWindow::Boxes(std::vector<TMessageText> texts, QMessageBox::Icon icon, std::function<void()> done)
{
    if (texts.empty()) {
        if (done)
            done();
        return;
    }
    const TMessageText first = texts.front();
    texts.erase(texts.begin());
    QPointer<MailWindow> self(this);
    Box(first, icon, [self, texts = std::move(texts), icon, done = std::move(done)]() mutable {
        if (self)
            self->Boxes(std::move(texts), icon, std::move(done));
    });
}

// ---- account chooser and addressees -------------------------------------------

void MailWindow::AccountButtonToggled(bool down)
{
    if (down) {
        chooserPanel_->Open();
        // At once, not only after growing: focus moving elsewhere meanwhile
        // (the window being activated) would close the panel again.
        chooserList_->setFocus();
        return;
    }
    if (!chooserPanel_->isOpen())
        return;
    chooserPanel_->Close();
    if (QListWidgetItem* item = chooserList_->currentItem())
        session_->SelectAccount(U8(item->text()));
    session_->Changed();
    ShowState();
}

void MailWindow::SendToToggled(bool down)
{
    if (down) {
        addresseePanel_->Open();
        addressField_->setFocus();
        return;
    }
    if (!addresseePanel_->isOpen())
        return;
    if (!addressField_->text().trimmed().isEmpty())
        AddAddress();
    addresseePanel_->Close();
    addressField_->clear();
}

void MailWindow::AddAddress()
{
    const MailSession::AddOutcome outcome = session_->AddAddressee(U8(addressField_->text()));
    if (outcome == MailSession::AddOutcome::Refused)
        return;
    addressField_->clear();
    ShowAddressees();
    ShowState();
}

void MailWindow::EditAddress()
{
    const int row = addressList_->currentRow();
    if (row < 0)
        return;
    addressField_->setText(Q(session_->TakeAddressee(size_t(row))));
    ShowAddressees();
    ShowState();
    addressField_->setFocus();
}

void MailWindow::DeleteAddress()
{
    const int row = addressList_->currentRow();
    if (row < 0) {
        addressField_->clear();
        return;
    }
    const std::optional<size_t> next = session_->RemoveAddressee(size_t(row));
    ShowAddressees();
    ShowState();
    if (next)
        addressList_->setCurrentRow(int(*next));
    else
        addressField_->setFocus();
}

// ---- bodies, attachments, priority, card ----------------------------------------

void MailWindow::AddBody()
{
    if (!session_->AddBody())
        return;
    bodies_->AddPage();
    ShowState();
}

void MailWindow::DeleteBody()
{
    const std::optional<int> current = bodies_->current();
    if (!current)
        return;
    const std::optional<size_t> next = session_->DeleteBody(size_t(*current));
    bodies_->RemovePage(*current);
    if (next)
        bodies_->SetCurrent(int(*next));
    session_->SetActiveBody(bodies_->current() ? std::optional<size_t>(size_t(*bodies_->current())) : std::nullopt);
    ShowAttachments();
    ShowState();
}

void MailWindow::AskAttachments()
{
    auto* dialog = new QFileDialog(this, QString(), QString(), QStringLiteral("All files (*.*)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    connect(dialog, &QFileDialog::filesSelected, this, &MailWindow::AddFiles);
    dialog->open();
}

void MailWindow::AddFiles(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    for (const QString& p : paths)
        session_->AddAttachment(fs::path(p.toStdString()));
    ShowAttachments();
    if (!session_->attachments().empty()) {
        attachments_->show();
        Check(attach_, true);
    }
    ShowState();
}

void MailWindow::DeleteAttachments(const std::vector<size_t>& rows)
{
    if (rows.empty())
        return;
    const std::optional<size_t> next = session_->DeleteAttachments(rows);
    ShowAttachments();
    attachments_->SelectRow(next);
    ShowState();
}

void MailWindow::CyclePriority()
{
    session_->CyclePriority();
    ShowState();
}

void MailWindow::SendCardToggled(bool down)
{
    if (!session_->SetSendCard(down)) {
        Check(card_, false);
        Box(NoCardMessage(), QMessageBox::Information);
    }
    ShowState();
}

void MailWindow::ShowCard(const std::string& cardText, const fs::path& cardFile)
{
    TCar card;
    const int read = cardFile.empty() ? ReadCardText(cardText, card) : ReadCardFile(cardFile, card);
    if (read != kCardRead) {
        Box(NoCardMessage(), QMessageBox::Information);
        return;
    }
    // Read-only until the card editor comes: the card's document as text.
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Personal card"));
    auto* l = new QVBoxLayout(dialog);
    auto* text = new QPlainTextEdit(dialog);
    text->setReadOnly(true);
    text->setPlainText(Q(CardXmlText(card)));
    l->addWidget(text);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    l->addWidget(box);
    dialog->resize(480, 360);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

// ---- protection -----------------------------------------------------------------

void MailWindow::ProtectToggled(bool down)
{
    if (!down) {
        // Releasing the button acts as Cancel.
        CancelProtection();
        return;
    }
    external_->setChecked(true);
    pds_->setEnabled(session_->PdsChoiceEnabled());
    protectFirst_->clear();
    protectSecond_->clear();
    protectFirst_->setEnabled(true);
    protectSecond_->setEnabled(true);
    protectConfirm_->setEnabled(false);
    protectPanel_->show();
    protectFirst_->setFocus();
}

void MailWindow::PdsChosen()
{
    const SecretText password = session_->PdsChoicePassword();
    if (password.empty()) {
        external_->setChecked(true);
        Box(InvalidPdsMessage(), QMessageBox::Critical);
        return;
    }
    protectFirst_->setText(Q(password.str()));
    protectSecond_->setText(Q(password.str()));
    protectFirst_->setEnabled(false);
    protectSecond_->setEnabled(false);
}

void MailWindow::ConfirmProtection()
{
    std::string first = U8(protectFirst_->text());
    std::string second = U8(protectSecond_->text());
    const MailSession::ProtectOutcome outcome = session_->ConfirmProtection(first, second, pds_->isChecked());
    SecretText::Wipe(first);
    SecretText::Wipe(second);
    if (outcome == MailSession::ProtectOutcome::Nothing) {
        protectFirst_->setText(protectFirst_->text().trimmed());
        protectSecond_->setText(protectSecond_->text().trimmed());
        return;
    }
    protectFirst_->clear();
    protectSecond_->clear();
    protectPanel_->hide();
    Check(protect_, outcome == MailSession::ProtectOutcome::Protected);
    ShowState();
    if (outcome == MailSession::ProtectOutcome::Mismatch)
        Box(PasswordMismatchMessage(), QMessageBox::Warning);
}

void MailWindow::CancelProtection()
{
    session_->ResetProtection();
    protectFirst_->clear();
    protectSecond_->clear();
    protectPanel_->hide();
    Check(protect_, false);
    ShowState();
}

// ---- reading a stored message ---------------------------------------------------

void MailWindow::ReadHeader()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool read = session_->ReadHeader();
    QApplication::restoreOverrideCursor();
    ShowSession();
    if (!read)
        return;
    switch (session_->Protection()) {
    case MailSession::PasswordNeed::None:
    case MailSession::PasswordNeed::Known:
        LoadContent();
        break;
    case MailSession::PasswordNeed::Ask:
        top_->setEnabled(false);
        passwordField_->clear();
        passwordPanel_->show();
        passwordField_->setFocus();
        break;
    case MailSession::PasswordNeed::PdsNotFound:
        Box(PdsPasswordNotFoundMessage(), QMessageBox::Warning);
        break;
    case MailSession::PasswordNeed::Unknown:
        break;
    }
    SetIcon(protectIcon_, GlyphIcon(Glyph::Lock, session_->protection().Protected ? 1 : 0),
            session_->ProtectionHint());
    Check(protect_, session_->protection().Protected);
    ShowState();
}

void MailWindow::ConfirmPassword()
{
    std::string typed = U8(passwordField_->text());
    const bool given = session_->GivePassword(typed);
    SecretText::Wipe(typed);
    top_->setEnabled(true);
    passwordPanel_->hide();
    passwordField_->clear();
    if (given)
        LoadContent();
    else
        Box(PasswordNotProvidedMessage(), QMessageBox::Warning);
}

void MailWindow::CancelPassword()
{
    session_->CancelPassword();
    top_->setEnabled(true);
    passwordPanel_->hide();
    passwordField_->clear();
    ShowState();
}

void MailWindow::LoadContent()
{
    if (busy_)
        return;
    ContentRequest request = session_->MakeContentRequest();
    std::error_code ec;
    const uint64_t size = fs::file_size(request.File, ec);
    const bool large = !ec && size > kLargeAttachmentBytes;
    SetBusy(true, !ec && size > kWaitPanelBytes, large ? 1 : 0);
    worker_ = std::thread([this, request = std::move(request), pending = pending_]() mutable {
        LoadedContent content = velmar::LoadContent(request, [this](size_t done, size_t total) {
            QMetaObject::invokeMethod(this, [this, done, total] { Progress(done, total); }, Qt::QueuedConnection);
        });
        {
            std::lock_guard lock(pending->lock);
            pending->content = std::move(content);
        }
        QMetaObject::invokeMethod(
            this,
            [this, pending] {
                std::optional<LoadedContent> taken;
                {
                    std::lock_guard lock(pending->lock);
                    taken = std::exchange(pending->content, std::nullopt);
                }
                if (worker_.joinable())
                    worker_.join();
                if (taken)
                    ContentLoaded(std::move(*taken));
            },
            Qt::QueuedConnection);
    });
}

void MailWindow::ContentLoaded(LoadedContent content)
{
    SetBusy(false, false, 0);
    const bool failed = content.Result != kOpenOk;
    const TMessageText failure = content.Failure;
    session_->ApplyContent(std::move(content));
    ShowBodies();
    ShowSession();
    if (!session_->attachments().empty()) {
        attachments_->show();
        if (session_->mode() == MailMode::Stored)
            Check(attach_, true);
    }
    if (failed) {
        Box(failure, QMessageBox::Critical);
        return;
    }
    if (session_->mode() == MailMode::Read) {
        if (session_->followUp() == FollowUp::Reply)
            Reply();
        else if (session_->followUp() == FollowUp::Forward)
            Forward();
    }
}

// ---- reply, forward, delete ------------------------------------------------------

void MailWindow::ReleaseEntry()
{
    if (TFileInfo* entry = session_->SourceEntry())
        entry->OpenWindow.ClearFor(*mark_);
    // A fresh mark: no entry names this window any more.
    mark_ = std::make_shared<Mark>(this);
}

void MailWindow::Reply()
{
    if (busy_)
        return;
    if (session_->mode() == MailMode::Read)
        ReleaseEntry();
    passwordPanel_->hide();
    top_->setEnabled(true);
    session_->Reply();
    attachments_->hide();
    Check(attach_, false);
    ShowBodies();
    ShowSession();
    subject_->setFocus();
}

void MailWindow::Forward()
{
    if (busy_ || !session_->forwardEnabled())
        return;
    if (session_->mode() == MailMode::Read)
        ReleaseEntry();
    session_->Forward();
    ShowBodies();
    ShowSession();
    const bool rows = !session_->attachments().empty();
    attachments_->setVisible(rows);
    Check(attach_, rows);
    sendTo_->setChecked(true);
}

void MailWindow::DeleteMessage()
{
    if (busy_)
        return;
    QPointer<MailWindow> self(this);
    auto remove = [self] {
        if (!self)
            return;
        self->ReleaseEntry();
        const Result<void> done = self->session_->Delete();
        if (!done.ok()) {
            self->prompts_->Warn(self, QStringLiteral("Delete e-mail..."), Q(done.error()), {},
                                 [self] {
                                     if (self)
                                         self->close();
                                 },
                                 QMessageBox::Critical);
            return;
        }
        self->close();
    };
    if (!session_->DeleteAsks()) {
        remove();
        return;
    }
    const TMessageText q = DeleteQuestionMessage();
    prompts_->Ask(this, Q(q.Caption), Q(q.Text), Q(q.Detail), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                  QMessageBox::NoButton, QMessageBox::Question, [remove](QMessageBox::StandardButton b) {
                      if (b == QMessageBox::Yes)
                          remove();
                  });
}

// ---- save and send -----------------------------------------------------------------

void MailWindow::SaveOrSend(bool send)
{
    if (busy_ || session_->mode() == MailMode::Read)
        return;
    const MailSession::Check check = session_->CheckBefore(send);
    if (check != MailSession::Check::Ok) {
        QPointer<MailWindow> self(this);
        Box(session_->CheckMessage(check, send),
            check == MailSession::Check::ContentNotLoaded ? QMessageBox::Warning : QMessageBox::Information,
            [self, check] {
                if (!self)
                    return;
                switch (check) {
                case MailSession::Check::NoAccountSelected:
                    self->account_->setChecked(true);
                    break;
                case MailSession::Check::NoAddressee:
                    self->sendTo_->setChecked(true);
                    break;
                case MailSession::Check::NoSubject:
                    self->subject_->setFocus();
                    break;
                default:
                    break;
                }
            });
        return;
    }
    BuildRequest request = session_->MakeBuildRequest();
    uint64_t bytes = 0;
    for (const AttachmentRow& row : session_->attachments())
        bytes += row.Bytes;
    const bool large = session_->attachments().size() > kManyParts || bytes > kLargeAttachmentBytes;
    SetBusy(true, true, large ? 1 : 0);
    // What is being built is what gets placed: no edits meanwhile that a
    // successful Send would then close away.
    for (QWidget* part : std::initializer_list<QWidget*>{top_, bodies_, attachments_})
        part->setEnabled(false);
    worker_ = std::thread([this, send, request = std::move(request), pending = pending_]() mutable {
        BuiltMessage built = BuildMessage(std::move(request), [this](size_t done, size_t total) {
            QMetaObject::invokeMethod(this, [this, done, total] { Progress(done, total); }, Qt::QueuedConnection);
        });
        {
            std::lock_guard lock(pending->lock);
            pending->built = std::move(built);
        }
        QMetaObject::invokeMethod(
            this,
            [this, send, pending] {
                std::optional<BuiltMessage> taken;
                {
                    std::lock_guard lock(pending->lock);
                    taken = std::exchange(pending->built, std::nullopt);
                }
                if (worker_.joinable())
                    worker_.join();
                if (taken)
                    Built(std::move(*taken), send);
            },
            Qt::QueuedConnection);
    });
}

void MailWindow::Built(BuiltMessage built, bool send)
{
    SetBusy(false, false, 0);
    for (QWidget* part : std::initializer_list<QWidget*>{top_, bodies_, attachments_})
        part->setEnabled(true);
    std::error_code ec;
    if (!built.Ok || built.TooLarge) {
        if (!built.File.empty())
            fs::remove(built.File, ec);
        Boxes(built.Messages, QMessageBox::Critical, {});
        return;
    }
    const Result<fs::path> placed = session_->Place(built, send);
    if (!placed.ok()) {
        fs::remove(built.File, ec);
        std::vector<TMessageText> texts = built.Messages;
        texts.push_back({send ? "Send e-mail..." : "Save e-mail...", placed.error(), {}});
        Boxes(std::move(texts), QMessageBox::Critical, {});
        ShowState();
        return;
    }
    closeAllowed_ = true;
    ShowState();
    QPointer<MailWindow> self(this);
    Boxes(built.Messages, QMessageBox::Warning, [self] {
        if (self)
            self->close();
    });
}

void MailWindow::SetBusy(bool busy, bool wait, int partCount)
{
    busy_ = busy;
    if (busy) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        progress_->setRange(0, 1);
        progress_->setValue(0);
        progress_->setVisible(partCount > 0);
        wait_->setVisible(wait);
    } else {
        QApplication::restoreOverrideCursor();
        progress_->setValue(0);
        progress_->hide();
        wait_->hide();
    }
    ShowState();
}

void MailWindow::Progress(size_t done, size_t total)
{
    if (!busy_ || total == 0)
        return;
    if (total > kManyParts)
        progress_->show();
    progress_->setRange(0, int(std::min<size_t>(total, INT_MAX)));
    progress_->setValue(int(std::min(done, total)));
}

// ---- window events ------------------------------------------------------------------

void MailWindow::closeEvent(QCloseEvent* event)
{
    if (busy_) {
        // The worker finishes first; the window stays until then.
        event->ignore();
        return;
    }
    // A stored message whose content could not be read cannot be saved:
    // there is nothing to ask then.
    const bool savable = session_->mode() == MailMode::New ||
                         (session_->mode() == MailMode::Stored && session_->contentLoaded());
    if (savable && session_->saveEnabled() && !closeAllowed_) {
        event->ignore();
        const TMessageText q = CloseQuestionMessage();
        QPointer<MailWindow> self(this);
        prompts_->Ask(this, Q(q.Caption), Q(q.Text), Q(q.Detail),
                      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::NoButton,
                      QMessageBox::Question, [self](QMessageBox::StandardButton b) {
                          if (!self)
                              return;
                          if (b == QMessageBox::Yes) {
                              self->Save();
                          } else if (b == QMessageBox::No) {
                              self->closeAllowed_ = true;
                              // Closing from inside the answer: after it returns.
                              QTimer::singleShot(0, self, [self] {
                                  if (self)
                                      self->close();
                              });
                          }
                      });
        return;
    }
    if (TFileInfo* entry = session_->mode() == MailMode::New ? nullptr : session_->SourceEntry())
        entry->OpenWindow.ClearFor(*mark_);
    TWindowGeometry& g = app_.Settings.Mail;
    g.Left = x();
    g.Top = y();
    g.Width = width();
    g.Height = height();
    emit closing();
    event->accept();
}

void MailWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        session_->mode() == MailMode::Read) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MailWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MailWindow::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile());
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    AddFiles(paths);
}

bool MailWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && watched == addressList_->viewport()) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!addressList_->itemAt(e->position().toPoint())) {
            addressField_->setFocus();
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    const bool esc = key->key() == Qt::Key_Escape;

    if (watched == addressField_ && esc) {
        if (!addressField_->text().isEmpty())
            addressField_->clear();
        else
            sendTo_->setChecked(false);
        return true;
    }
    if (watched == addressList_ && key->key() == Qt::Key_Delete) {
        DeleteAddress();
        return true;
    }
    if (watched == chooserList_ && esc) {
        account_->setChecked(false);
        return true;
    }
    if (watched == chooserList_ && enter) {
        account_->setChecked(false);
        return true;
    }
    if (watched == protectFirst_ || watched == protectSecond_) {
        if (esc) {
            CancelProtection();
            return true;
        }
        if (enter) {
            if (!protectFirst_->text().isEmpty() && !protectSecond_->text().isEmpty())
                ConfirmProtection();
            else
                (watched == protectFirst_ ? protectSecond_ : protectFirst_)->setFocus();
            return true;
        }
    }
    if (watched == passwordField_) {
        if (esc) {
            CancelPassword();
            return true;
        }
        if (enter) {
            if (!passwordField_->text().isEmpty())
                ConfirmPassword();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velmar::ui
