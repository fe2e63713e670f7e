/*
 * Shows the accounts manager as a dialog with two stacked pages, an account list and a tabbed edit
 * panel, on top of an AccountsSession that holds the accounts, the selection, the entry being
 * edited and the account check. User input goes to the session first, and the widgets are then
 * filled and enabled from what the session reports. During a check, socket events go to the
 * session, and Apply carries out the actions it returns. Questions and file choosers answer
 * through callbacks, which hold a QPointer to the window and look at the state again, since both
 * may have changed meanwhile. While busy_ is set, actions that change accounts and closing are
 * refused.
 */
#include "ui/accounts/accounts_window.h"

#include "core/common/iso_time.h"
#include "core/workspace/account_file.h"
#include "ui/accounts/backup_window.h"
#include "ui/app/app_state.h"
#include "ui/common/prompts.h"
#include "ui/common/text.h"
#include "ui/contacts/card_editor.h"
#include "ui/contacts/contacts_selector.h"
#include "platform/vlmp_socket.h"

#include <QCloseEvent>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmar::ui {

namespace {

// Tab indexes in pages_; they must match the order of the addTab() calls in BuildEditPanel.
constexpr int kServerPage = 0;
constexpr int kPersonalPage = 1;

QString PlainCaption() { return QStringLiteral("Accounts manager"); }

// The parent owns the button. The object name makes it reachable through findChild() and style
// sheets.
QPushButton* Button(const QString& text, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    // Return in an edit field must not press a button behind the user's back.
    b->setAutoDefault(false);
    return b;
}

QLabel* Hint(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: gray;"));
    return l;
}

} // namespace

// QMessageBox has no security icons, so those kinds share the picture of their plain counterparts.
// The switch has no default, which lets the compiler warn about a kind added later; the last
// return covers values outside the enumeration.
QMessageBox::Icon BoxIcon(TAccountsBox::Icon icon)
{
    using I = TAccountsBox::Icon;
    switch (icon) {
    case I::Information:
    case I::SecurityInformation: return QMessageBox::Information;
    case I::Warning:
    case I::SecurityWarning: return QMessageBox::Warning;
    case I::Error:
    case I::SecurityError: return QMessageBox::Critical;
    case I::Question: return QMessageBox::Question;
    }
    return QMessageBox::Information;
}

namespace {

// The same mapping for the icon type of the account check, which is a separate enumeration.
QMessageBox::Icon CheckIcon(CheckBoxIcon icon)
{
    switch (icon) {
    case CheckBoxIcon::Information:
    case CheckBoxIcon::SecurityInformation: return QMessageBox::Information;
    case CheckBoxIcon::SecurityWarning: return QMessageBox::Warning;
    case CheckBoxIcon::Error:
    case CheckBoxIcon::SecurityError: return QMessageBox::Critical;
    }
    return QMessageBox::Information;
}

} // namespace

// Returns at once, as open() shows the dialog window-modal without waiting. The window deletes
// itself when closed, so a caller that keeps the pointer needs a QPointer. Without prompts, the
// default ones are used; they are held by reference and must outlive the window.
AccountsWindow* AccountsWindow::Open(AppState& app, const TPopups& links, QWidget* parent,
                                     std::function<void()> accountsChanged, Prompts* prompts)
{
    auto* w = new AccountsWindow(app, links, parent, std::move(accountsChanged), prompts ? *prompts : DefaultPrompts());
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->open();
    return w;
}

// The session has to exist before the pages are built, because BuildBrowsing already reads the
// account page address from it and RefreshList reads the accounts.
AccountsWindow::AccountsWindow(AppState& app, const TPopups& links, QWidget* parent,
                               std::function<void()> accountsChanged, Prompts& prompts)
    : QDialog(parent), app_(app), prompts_(prompts), accountsChanged_(std::move(accountsChanged)),
      session_(std::make_unique<AccountsSession>(app, links)), chooseFile_(DesktopFileChooser)
{
    setObjectName(QStringLiteral("AccountsWindow"));
    setWindowTitle(QStringLiteral("Accounts manager"));

    // The handlers hold a bare this and use session_, so none may run once the window is being
    // destroyed. Each one hands its event to the session and passes the resulting actions to
    // Apply.
    platform::VlmpSocket::Handlers h;
    h.connected = [this](int code) { Apply(session_->CheckConnected(code)); };
    h.received = [this](std::string_view bytes) {
        Apply(session_->CheckData({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
    };
    h.closed = [this] { Apply(session_->CheckClosed()); };
    h.error = [this] { Apply(session_->CheckError()); };
    socket_ = std::make_unique<platform::VlmpSocket>(std::move(h));

    auto* layout = new QVBoxLayout(this);
    stack_ = new QStackedWidget(this);
    auto* browsing = new QWidget(stack_);
    auto* panel = new QWidget(stack_);
    BuildBrowsing(browsing);
    BuildEditPanel(panel);
    // The order gives the browsing page index 0 and the edit panel index 1, the numbers used by
    // ShowBrowsing and ShowEditPanel.
    stack_->addWidget(browsing);
    stack_->addWidget(panel);
    layout->addWidget(stack_);
    resize(520, 480);

    RefreshList();
    ShowBrowsing();
}

AccountsWindow::~AccountsWindow()
{
    // No event of the check may reach a session that is going.
    if (socket_)
        socket_->Close();
}

// ---- building ----------------------------------------------------------------

void AccountsWindow::BuildBrowsing(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    auto* intro = new QLabel(QStringLiteral("Set up new e-mail accounts by clicking Add.\nTo make changes, or remove an "
                                            "account, select it first and then press Edit or Remove."),
                             page);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* row = new QHBoxLayout;
    addBt_ = Button(QStringLiteral("Add"), QStringLiteral("AddBt"), page);
    editBt_ = Button(QStringLiteral("Edit"), QStringLiteral("EditBt"), page);
    removeBt_ = Button(QStringLiteral("Remove"), QStringLiteral("RemoveBt"), page);
    row->addWidget(addBt_);
    row->addWidget(editBt_);
    row->addWidget(removeBt_);
    row->addStretch();
    layout->addLayout(row);

    auto* middle = new QHBoxLayout;
    // Used as a flat list whose row number equals the account's index in the session. The check
    // box in column 0 stands for the account's Active flag.
    list_ = new QTreeWidget(page);
    list_->setObjectName(QStringLiteral("AccountList"));
    list_->setColumnCount(1);
    list_->setHeaderLabels({QStringLiteral("Account name")});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    middle->addWidget(list_, 1);
    auto* arrows = new QVBoxLayout;
    upBt_ = Button(QStringLiteral("\u25B2"), QStringLiteral("UpBt"), page);
    upBt_->setToolTip(QStringLiteral("Move up"));
    downBt_ = Button(QStringLiteral("\u25BC"), QStringLiteral("DownBt"), page);
    downBt_->setToolTip(QStringLiteral("Move down"));
    arrows->addStretch();
    arrows->addWidget(upBt_);
    arrows->addWidget(downBt_);
    arrows->addStretch();
    middle->addLayout(arrows);
    layout->addLayout(middle, 1);

    auto* moreRow = new QHBoxLayout;
    moreBt_ = Button(QStringLiteral("more options..."), QStringLiteral("MoreBt"), page);
    moreRow->addStretch();
    moreRow->addWidget(moreBt_);
    layout->addLayout(moreRow);
    // RefreshButtons enables the export and backup entries; import and restore stay enabled and
    // check the state in their handlers.
    moreMenu_ = new QMenu(this);
    moreMenu_->setObjectName(QStringLiteral("MoreMenu"));
    exportAction_ = moreMenu_->addAction(QStringLiteral("Export account configuration (select)..."));
    importAction_ = moreMenu_->addAction(QStringLiteral("Import account configuration..."));
    moreMenu_->addSeparator();
    backupAction_ = moreMenu_->addAction(QStringLiteral("Backup all account files and config..."));
    restoreAction_ = moreMenu_->addAction(QStringLiteral("Restore backup copy..."));

    auto* group = new QGroupBox(QStringLiteral("  Don't have a Velmar Mail account?  "), page);
    auto* groupLayout = new QVBoxLayout(group);
    createBt_ = Button(QStringLiteral("Create your free account now\nor modify your registration information"),
                       QStringLiteral("CreateAccountBt"), group);
    auto* url = new QLabel(Q(session_->accountPageUrl()), group);
    url->setObjectName(QStringLiteral("AccountPageLabel"));
    url->setStyleSheet(QStringLiteral("color: gray; font-size: 8pt;"));
    url->setTextInteractionFlags(Qt::TextSelectableByMouse);
    groupLayout->addWidget(createBt_);
    groupLayout->addWidget(url);
    layout->addWidget(group);

    // Connected only after all widgets exist, since the handlers reach RefreshButtons, which
    // touches widgets of both pages.
    connect(addBt_, &QPushButton::clicked, this, &AccountsWindow::AddClicked);
    connect(editBt_, &QPushButton::clicked, this, &AccountsWindow::EditClicked);
    connect(removeBt_, &QPushButton::clicked, this, &AccountsWindow::RemoveClicked);
    connect(upBt_, &QPushButton::clicked, this, [this] { Move(true); });
    connect(downBt_, &QPushButton::clicked, this, [this] { Move(false); });
    connect(moreBt_, &QPushButton::clicked, this, &AccountsWindow::ShowMoreMenu);
    connect(exportAction_, &QAction::triggered, this, &AccountsWindow::ExportAccount);
    connect(importAction_, &QAction::triggered, this, &AccountsWindow::ImportAccount);
    connect(backupAction_, &QAction::triggered, this, &AccountsWindow::FullBackup);
    connect(restoreAction_, &QAction::triggered, this, &AccountsWindow::FullRestore);
    connect(createBt_, &QPushButton::clicked, this, [this] {
        const std::string& url = session_->accountPageUrl();
        // The address comes from the session, so it goes to the desktop only if it passes as a web
        // address; anything else makes the click do nothing.
        if (IsWebAddress(url))
            QDesktopServices::openUrl(QUrl(Q(url)));
    });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        // RefreshList empties the list, which changes the selection. Without this check that would
        // overwrite the session's selection, which RefreshList is about to show again.
        if (refreshing_)
            return;
        const QList<QTreeWidgetItem*> items = list_->selectedItems();
        // No selected line becomes nullopt, which clears the selection in the session too.
        session_->Select(items.isEmpty() ? std::nullopt
                                         : std::optional<size_t>(size_t(list_->indexOfTopLevelItem(items.front()))));
        RefreshButtons();
    });
    connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) { ActiveChanged(item); });
    // A double click does not pass through the Edit button, so its disabled state gives no
    // protection; EditClicked tests the conditions itself.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { EditClicked(); });
}

// Creates the edit for one field and registers it in edits_, through which FillFields,
// RefreshButtons and the focus code find it. textEdited fires for typing but not for setText(), so
// filling a field from the session does not come back as user input. editingFinished fires on
// Return and on loss of focus and leads to Left. The form layout later gives the edit its final
// parent.
QLineEdit* AccountsWindow::AddEdit(AccountField field, const QString& objectName)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(objectName);
    edits_[field] = edit;
    connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) { Edited(field, text); });
    connect(edit, &QLineEdit::editingFinished, this, [this, field] { Left(field); });
    return edit;
}

void AccountsWindow::BuildEditPanel(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    pages_ = new QTabWidget(page);
    pages_->setObjectName(QStringLiteral("EditPages"));

    // Server.
    auto* server = new QWidget(pages_);
    auto* form = new QFormLayout(server);
    QLineEdit* name = AddEdit(AccountField::AccName, QStringLiteral("AccNameEdit"));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    form->addRow(QStringLiteral("Account name"), name);
    form->addRow(Hint(QStringLiteral("Type the name by which you would like to refer to this account. For example: "
                                     "\"My account\"."),
                      server));
    form->addRow(QStringLiteral("Username"), AddEdit(AccountField::Username, QStringLiteral("UsernameEdit")));
    QLineEdit* password = AddEdit(AccountField::Password, QStringLiteral("PasswordEdit"));
    password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Password"), password);
    form->addRow(Hint(QStringLiteral("Type the Username and the Password that you selected when you created your "
                                     "account."),
                      server));
    form->addRow(QStringLiteral("VLMP server"), AddEdit(AccountField::Server, QStringLiteral("ServerEdit")));
    form->addRow(QStringLiteral("VLMP port"), AddEdit(AccountField::Port, QStringLiteral("PortEdit")));
    created_ = new QLabel(server);
    created_->setObjectName(QStringLiteral("CreatedLabel"));
    form->addRow(QStringLiteral("Creation date"), created_);
    auto* checkRow = new QHBoxLayout;
    checkBt_ = Button(QStringLiteral("Check account"), QStringLiteral("CheckBt"), server);
    // Shown only while a check runs; RefreshButtons switches its visibility.
    stopCheckBt_ = Button(QStringLiteral("Stop"), QStringLiteral("StopCheckBt"), server);
    stopCheckBt_->setToolTip(QStringLiteral("Stop checking the account"));
    status_ = new QLabel(server);
    status_->setObjectName(QStringLiteral("CheckStatus"));
    checkRow->addWidget(checkBt_);
    checkRow->addWidget(stopCheckBt_);
    checkRow->addWidget(status_, 1);
    form->addRow(checkRow);
    // Must be added before the Personal tab to keep index kServerPage.
    pages_->addTab(server, QStringLiteral("Server"));

    // Personal.
    auto* personal = new QWidget(pages_);
    auto* pl = new QVBoxLayout(personal);
    auto* main = new QGroupBox(QStringLiteral(" Main e-mail address "), personal);
    auto* mainForm = new QFormLayout(main);
    // The main address is shown in labels because it cannot be typed here; RefreshLabels takes
    // both texts from the session.
    mainEmail_ = new QLabel(main);
    mainEmail_->setObjectName(QStringLiteral("MainEmailLabel"));
    mainName_ = new QLabel(main);
    mainName_->setObjectName(QStringLiteral("MainNameLabel"));
    mainForm->addRow(QStringLiteral("E-mail"), mainEmail_);
    mainForm->addRow(QStringLiteral("Name"), mainName_);
    pl->addWidget(main);
    // Builds one e-mail and name pair. The prefix forms the object names: "Reply" gives
    // "ReplyEmailEdit" and "ReplyNameEdit".
    auto addressGroup = [&](const QString& title, AccountField email, AccountField nameField, const QString& prefix) {
        auto* g = new QGroupBox(title, personal);
        auto* f = new QFormLayout(g);
        f->addRow(QStringLiteral("E-mail"), AddEdit(email, prefix + QStringLiteral("EmailEdit")));
        f->addRow(QStringLiteral("Name"), AddEdit(nameField, prefix + QStringLiteral("NameEdit")));
        pl->addWidget(g);
    };
    addressGroup(QStringLiteral(" Reply to address "), AccountField::ReplyEmail, AccountField::ReplyName,
                 QStringLiteral("Reply"));
    addressGroup(QStringLiteral(" Return to address "), AccountField::ReturnEmail, AccountField::ReturnName,
                 QStringLiteral("Return"));
    auto* cardGroup = new QGroupBox(QStringLiteral(" Personal card "), personal);
    auto* cg = new QGridLayout(cardGroup);
    card_ = new QLabel(cardGroup);
    card_->setObjectName(QStringLiteral("CardLabel"));
    cg->addWidget(new QLabel(QStringLiteral("Current:"), cardGroup), 0, 0);
    cg->addWidget(card_, 0, 1, 1, 2);
    selectCardBt_ = Button(QStringLiteral("Select your card"), QStringLiteral("SelectCardBt"), cardGroup);
    viewCardBt_ = Button(QStringLiteral("View selected card"), QStringLiteral("ViewCardBt"), cardGroup);
    deselectCardBt_ = Button(QStringLiteral("Deselect current card"), QStringLiteral("DeselectCardBt"), cardGroup);
    cg->addWidget(selectCardBt_, 1, 0);
    cg->addWidget(viewCardBt_, 1, 1);
    cg->addWidget(deselectCardBt_, 1, 2);
    pl->addWidget(cardGroup);
    pl->addWidget(new QLabel(QStringLiteral("PDS - Persistent Digital Signature (64 character length)"), personal));
    auto* pdsRow = new QHBoxLayout;
    QLineEdit* pds = AddEdit(AccountField::Pds, QStringLiteral("PdsEdit"));
    // The edit stops taking characters at 64, the length named in the label above it.
    pds->setMaxLength(64);
    // A fixed-width font makes long signatures easier to compare by eye.
    pds->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    pdsCheckBt_ = Button(QStringLiteral("Check signature integrity"), QStringLiteral("PdsCheckBt"), personal);
    pdsRow->addWidget(pds, 1);
    pdsRow->addWidget(pdsCheckBt_);
    pl->addLayout(pdsRow);
    pl->addStretch();
    pages_->addTab(personal, QStringLiteral("Personal"));
    layout->addWidget(pages_, 1);

    auto* buttons = new QHBoxLayout;
    acceptBt_ = Button(QStringLiteral("Accept"), QStringLiteral("AcceptBt"), page);
    cancelBt_ = Button(QStringLiteral("Cancel"), QStringLiteral("CancelBt"), page);
    buttons->addStretch();
    buttons->addWidget(acceptBt_);
    buttons->addWidget(cancelBt_);
    layout->addLayout(buttons);

    connect(checkBt_, &QPushButton::clicked, this, &AccountsWindow::StartCheck);
    connect(stopCheckBt_, &QPushButton::clicked, this, &AccountsWindow::StopCheck);
    connect(pdsCheckBt_, &QPushButton::clicked, this, [this] { ShowBox(session_->CheckSignature()); });
    connect(selectCardBt_, &QPushButton::clicked, this, &AccountsWindow::SelectCardClicked);
    connect(viewCardBt_, &QPushButton::clicked, this, &AccountsWindow::ViewCardClicked);
    // Besides the card's label, the View and Deselect buttons depend on a card being selected,
    // hence both refreshes.
    connect(deselectCardBt_, &QPushButton::clicked, this, [this] {
        session_->DeselectCard();
        RefreshLabels();
        RefreshButtons();
    });
    // clicked() carries a bool, which does not fit AcceptClicked's callback parameter; the lambda
    // drops it and calls without a callback.
    connect(acceptBt_, &QPushButton::clicked, this, [this] { AcceptClicked(); });
    connect(cancelBt_, &QPushButton::clicked, this, &AccountsWindow::CancelClicked);
}

// ---- showing the session -------------------------------------------------------

void AccountsWindow::RefreshList()
{
    // Clearing, checking and selecting lines all emit signals. The flag keeps their handlers from
    // writing a half-filled list back to the session, so it must be set before clear() and reset
    // only after the selection is restored.
    refreshing_ = true;
    list_->clear();
    for (size_t i = 0; i < session_->count(); ++i) {
        const TAccInfo& a = session_->account(i);
        auto* item = new QTreeWidgetItem(list_, {Q(a.AccName)});
        // This makes the check box clickable; a click then arrives as itemChanged in
        // ActiveChanged.
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, a.Active ? Qt::Checked : Qt::Unchecked);
        if (session_->needsPassword(i)) {
            item->setIcon(0, style()->standardIcon(QStyle::SP_MessageBoxWarning));
            item->setToolTip(0, QStringLiteral("No password is stored for this account: it will not connect until "
                                               "the password is entered with Edit."));
        }
    }
    // The new items know nothing of the old selection, so it is taken from the session, whose
    // index is also the row.
    if (const auto row = session_->selected()) {
        QTreeWidgetItem* item = list_->topLevelItem(int(*row));
        list_->setCurrentItem(item);
        item->setSelected(true);
    }
    refreshing_ = false;
    RefreshButtons();
}

// The one place that decides what can be pressed, always from the session's present state. Call it
// after any step that may change the session. Outside editing and busy_, the browsing buttons
// follow the session's own conditions as well.
void AccountsWindow::RefreshButtons()
{
    const bool browsing = !session_->editing() && !busy_;
    addBt_->setEnabled(browsing);
    editBt_->setEnabled(browsing && session_->editEnabled());
    removeBt_->setEnabled(browsing && session_->removeEnabled());
    upBt_->setEnabled(browsing && session_->upEnabled());
    downBt_->setEnabled(browsing && session_->downEnabled());
    moreBt_->setEnabled(browsing);
    // These two leave out the browsing condition: the menu opens from a button that is disabled
    // then, and their handlers test busy_ and editing again.
    exportAction_->setEnabled(session_->exportEnabled());
    backupAction_->setEnabled(session_->backupEnabled());

    const bool fields = session_->connectionFieldsEnabled();
    // The four connection fields are locked and released together. The lookup needs an edit for
    // each of them, so BuildEditPanel must have run before the first call.
    for (AccountField f : {AccountField::Username, AccountField::Password, AccountField::Server, AccountField::Port})
        edits_[f]->setEnabled(fields);
    checkBt_->setEnabled(session_->checkEnabled());
    stopCheckBt_->setVisible(session_->checkRunning());
    pdsCheckBt_->setEnabled(session_->pdsCheckEnabled());
    viewCardBt_->setEnabled(session_->cardSelected());
    deselectCardBt_->setEnabled(session_->cardSelected());
    acceptBt_->setEnabled(session_->acceptEnabled());
}

// Copies the session's texts into the edits, never the other way. A text that is already right is
// left alone, because setText() would move the cursor to the end and drop the undo history.
void AccountsWindow::FillFields()
{
    for (auto& [field, edit] : edits_) {
        const QString text = Q(session_->FieldText(field));
        if (edit->text() != text)
            edit->setText(text);
    }
    RefreshLabels();
}

namespace {

// The creation date as the writer's wall-clock time, in the user's short
// date and time formats (the offset is not shown).
QString CreatedText(const AccountsSession& session)
{
    const TIsoTime& created = session.fields().Created;
    // A date that could not be read has no usable Time, so the session's own text is shown
    // instead.
    if (!created.Valid)
        return Q(session.CreatedText());
    // Time counts days from 30 December 1899, with the time of day as the fraction. For 45000.75
    // the day is 45000, which is 15 March 2023, and 0.75 * 86400 gives 64800 seconds, or 18:00.
    // floor() keeps the fraction positive before the start date too: -0.25 becomes day -1 and
    // 18:00.
    const double days = std::floor(created.Time);
    const int seconds = int(std::lround((created.Time - days) * 86400.0));
    // Rounding can reach 86400 just before midnight, which addSecs() would wrap to 00:00 of the
    // same day. The cap makes it 23:59:59.
    const QDateTime when(QDate(1899, 12, 30).addDays(qint64(days)), QTime(0, 0).addSecs(std::min(seconds, 86399)));
    const QLocale locale;
    return locale.toString(when.date(), QLocale::ShortFormat) + " " + locale.toString(when.time(), QLocale::ShortFormat);
}

} // namespace

// Only the read-only texts. Steps that change no edit, such as choosing a card, call this alone
// and leave the fields as they are.
void AccountsWindow::RefreshLabels()
{
    created_->setText(CreatedText(*session_));
    mainEmail_->setText(Q(session_->MainEmailText()));
    mainName_->setText(Q(session_->MainNameText()));
    card_->setText(Q(session_->CardText()));
}

// Also the way back from the edit panel: the status of a finished check is cleared so it does not
// show up beside the next account. RefreshList updates the buttons as well.
void AccountsWindow::ShowBrowsing()
{
    stack_->setCurrentIndex(0);
    status_->clear();
    RefreshList();
}

// The session must already be in editing when this is called, because the fields and the enabled
// states are read from it.
void AccountsWindow::ShowEditPanel(int page, QWidget* focus)
{
    FillFields();
    status_->clear();
    stack_->setCurrentIndex(1);
    pages_->setCurrentIndex(page);
    // Before setFocus(), since Qt gives no focus to a disabled widget and the edit may still be
    // disabled from the last time.
    RefreshButtons();
    if (focus)
        focus->setFocus();
}

void AccountsWindow::Changed()
{
    // The callback is optional, and calling an empty std::function would throw.
    if (accountsChanged_)
        accountsChanged_();
}

// ---- boxes -----------------------------------------------------------------------

void AccountsWindow::ShowBox(const TAccountsBox& box, std::function<void(QMessageBox::StandardButton)> answered)
{
    // Translates the session's box into a prompt; any choice other than the two below gets a
    // single OK button. The answer comes through the callback, so code after a call to ShowBox
    // must not assume that the box has been answered. The callback may be empty when the answer
    // does not matter.
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (box.Choice == TAccountsBox::Buttons::YesNo)
        buttons = QMessageBox::Yes | QMessageBox::No;
    else if (box.Choice == TAccountsBox::Buttons::YesNoCancel)
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    const QString caption = box.Plain ? PlainCaption() : Q(box.Text.Caption);
    prompts_.Ask(this, caption, Q(box.Text.Text), Q(box.Text.Detail), buttons, QMessageBox::NoButton,
                 BoxIcon(box.Kind), std::move(answered));
}

// The bold line is fixed and the reason goes into the detail text. Nothing waits for the answer.
void AccountsWindow::ShowFailure(const QString& caption, const std::string& reason)
{
    prompts_.Ask(this, caption, QStringLiteral("Error occurred"), Q(reason), QMessageBox::Ok, QMessageBox::NoButton,
                 QMessageBox::Critical, {});
}

// ---- browsing actions ------------------------------------------------------------

void AccountsWindow::AddClicked()
{
    // busy_ is tested first so that Add() does not run at all while a backup or restore is going
    // on.
    if (busy_ || !session_->Add())
        return;
    ShowEditPanel(kServerPage, edits_[AccountField::AccName]);
}

void AccountsWindow::EditClicked()
{
    if (busy_ || session_->editing() || !session_->selected())
        return;
    // Edit() loads the entry that ShowEditPanel then reads, so it comes first. The boxes it
    // returns are shown last and appear over the filled panel.
    const std::vector<TAccountsBox> boxes = session_->Edit();
    ShowEditPanel(kServerPage, edits_[AccountField::AccName]);
    for (const TAccountsBox& box : boxes)
        ShowBox(box);
}

// Asks first and removes in the answer. Because time passes in between, the account is remembered
// by name, not by row.
void AccountsWindow::RemoveClicked()
{
    const auto question = session_->RemoveQuestion();
    if (busy_ || !question)
        return;
    // A copy, because the record may have moved or gone by the time the box is answered.
    const std::string name = session_->account(*session_->selected()).AccName;
    QPointer<AccountsWindow> self(this);
    ShowBox(*question, [self, name](QMessageBox::StandardButton b) {
        // Editing may have begun while the box was open, and removing an account under an open
        // entry is refused.
        if (!self || b != QMessageBox::Yes || self->session_->editing())
            return;
        // The selection may have moved while the box was open.
        const auto row = self->session_->selected();
        if (!row || self->session_->account(*row).AccName != name)
            return;
        if (auto removed = self->session_->Remove(); !removed)
            self->ShowFailure(QStringLiteral("Account manager..."), removed.error());
        // The list is rebuilt after a failure too, so it shows what the session holds now.
        self->RefreshList();
        self->Changed();
    });
}

// Moves the selected account by one place. The list is rebuilt either way, and RefreshList puts
// the selection back on the line the session names; the owner is told only of a move that worked.
void AccountsWindow::Move(bool up)
{
    if (busy_ || session_->editing())
        return;
    auto moved = up ? session_->MoveUp() : session_->MoveDown();
    if (!moved)
        ShowFailure(QStringLiteral("Account manager..."), moved.error());
    RefreshList();
    if (moved)
        Changed();
}

// The signal does not say what changed in the item, so the item is ignored and all lines are
// compared. With boxes on, off and records on, on, only SetActive(1, false) is called.
void AccountsWindow::ActiveChanged(QTreeWidgetItem*)
{
    if (refreshing_)
        return;
    // Every line's check box against its record; each difference is saved.
    bool failed = false;
    // Bounded by both counts, so a list that is longer or shorter than the session's is not read
    // past its end.
    for (int i = 0; i < list_->topLevelItemCount() && size_t(i) < session_->count(); ++i) {
        const bool checked = list_->topLevelItem(i)->checkState(0) == Qt::Checked;
        if (checked == session_->account(size_t(i)).Active)
            continue;
        if (auto set = session_->SetActive(size_t(i), checked); !set) {
            failed = true;
            ShowFailure(QStringLiteral("Account manager..."), set.error());
        }
    }
    // Puts the check boxes back to the values in the session, as a refused change would otherwise
    // stay visible as if it had been saved.
    if (failed)
        RefreshList();
}

// The entries are brought up to date just before the menu appears, below the lower left corner of
// the button.
void AccountsWindow::ShowMoreMenu()
{
    RefreshButtons();
    moreMenu_->popup(moreBt_->mapToGlobal(QPoint(0, moreBt_->height())));
}

// Runs in two steps, the password question and then the file chooser. The account is exported by
// the name taken at the start, so a selection that moves meanwhile changes nothing.
void AccountsWindow::ExportAccount()
{
    const auto row = session_->selected();
    if (busy_ || session_->editing() || !row)
        return;
    const std::string name = session_->account(*row).AccName;
    QPointer<AccountsWindow> self(this);
    // The password would be in the file only obscured: the user decides.
    prompts_.Ask(this, QStringLiteral("Export account configuration..."),
                  QStringLiteral("Include the password of %1 in the file?").arg(Q(name)), Q(kObscuredPasswordNote),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No, QMessageBox::Question,
                  [self, name](QMessageBox::StandardButton answer) {
                      // Cancel ends the export, whereas No, the default button, goes on and writes
                      // the file without the password.
                      if (!self || answer == QMessageBox::Cancel)
                          return;
                      const bool withPassword = answer == QMessageBox::Yes;
                      // The first value is true where a file is to be written, here and in
                      // FullBackup; import and restore pass false. An account named "Home" is
                      // proposed as "Home.vla".
                      FileRequest request{true, QStringLiteral("Export account configuration"),
                                          QStringLiteral("Velmar Account Files (*.vla)"), QStringLiteral("vla"),
                                          Q(name + ".vla")};
                      // An empty path means that no file was chosen and ends the step quietly, as
                      // in the other choosers here.
                      self->chooseFile_(self.data(), request, [self, name, withPassword](const QString& path) {
                          if (!self || path.isEmpty())
                              return;
                          if (auto done = self->app_.ExportAccount(name, U8(path), withPassword); !done)
                              self->ShowFailure(QStringLiteral("Export account configuration..."), done.error());
                      });
                  });
}

void AccountsWindow::ImportAccount()
{
    if (busy_ || session_->editing())
        return;
    FileRequest request{false, QStringLiteral("Import account configuration"),
                        QStringLiteral("Velmar Account Files (*.vla)"), QStringLiteral("vla"), {}};
    QPointer<AccountsWindow> self(this);
    chooseFile_(this, request, [self](const QString& path) {
        // Editing may have begun while the chooser was open, and Reload() below would replace the
        // accounts under the open entry.
        if (!self || path.isEmpty() || self->session_->editing())
            return;
        auto imported = self->app_.ImportAccount(U8(path));
        if (!imported) {
            self->ShowFailure(QStringLiteral("Import account configuration..."), imported.error());
            return;
        }
        // The import goes through the app, so the session has to reload before its accounts
        // include the new one. The line to select is then found by the name the import reports.
        self->session_->Reload();
        for (size_t i = 0; i < self->session_->count(); ++i)
            if (self->session_->account(i).AccName == imported->name)
                self->session_->Select(i);
        self->RefreshList();
        self->Changed();
    });
}

// Picks the file, then hands the copying to BackupWindow, which reports progress through the
// callbacks and shares busy_ with this window.
void AccountsWindow::FullBackup()
{
    if (busy_ || session_->editing() || !session_->backupEnabled())
        return;
    const QDate today = QDate::currentDate();
    FileRequest request{true, QStringLiteral("Backup all account files and config"),
                        QStringLiteral("Velmar Backup Files (*.vlb)"), QStringLiteral("vlb"),
                        Q(ProposedBackupName(today.year(), today.month(), today.day()))};
    QPointer<AccountsWindow> self(this);
    chooseFile_(this, request, [self](const QString& path) {
        // Tested again because another backup or restore may have started while the chooser was
        // open.
        if (!self || path.isEmpty() || self->busy_)
            return;
        // The work function gets the workspace by reference and the path by value and does not
        // touch the window, which belongs to the GUI thread. The workspace must live until the
        // work has ended.
        Workspace& ws = self->app_;
        const std::filesystem::path file = U8(path);
        BackupWindow::StartWhileBusy(
            self, self->busy_, [self] { self->RefreshButtons(); }, BackupWindow::Mode::Backup, self->prompts_,
            [&ws, file](const BackupCallbacks& callbacks) -> Result<void> {
                // Reads the accounts directory only; nothing the GUI thread holds.
                auto made = ws.FullBackup(file, callbacks);
                // The shown result type carries no value, so only the error is passed on.
                if (!made)
                    return Failure{made.error()};
                return {};
            },
            {});
    });
}

// A chain of steps, each started by the answer to the one before: the warning, the file chooser,
// unpacking on the worker, the question about damaged files, the swap on the GUI thread, the
// summary and closing the manager. Nothing is replaced before the swap, so stopping earlier leaves
// the accounts as they were.
void AccountsWindow::FullRestore()
{
    if (busy_ || session_->editing())
        return;
    QPointer<AccountsWindow> self(this);
    prompts_.Ask(
        this, QStringLiteral("Restore Backup..."), QStringLiteral("All existing files will be overridden..."),
        QStringLiteral("Are you sure you want to continue?"), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
        QMessageBox::NoButton, QMessageBox::Question, [self](QMessageBox::StandardButton b) {
            if (!self || b != QMessageBox::Yes)
                return;
            FileRequest request{false, QStringLiteral("Restore backup copy"),
                                QStringLiteral("Velmar Backup Files (*.vlb)"), QStringLiteral("vlb"), {}};
            self->chooseFile_(self, request, [self](const QString& path) {
                // The warning and the chooser both took time, so the conditions from the top are
                // tested once more.
                if (!self || path.isEmpty() || self->busy_ || self->session_->editing())
                    return;
                Workspace& ws = self->app_;
                const std::filesystem::path file = U8(path);
                // The archive is checked and unpacked beside the accounts on
                // the worker; the accounts are swapped on this thread, where
                // the account list and the folder tree live.
                auto staged = std::make_shared<std::optional<TStagedRestore>>();
                // The steps are separate callbacks, so they pass their results on through shared
                // optionals. The worker fills staged and the swap fills restored; each is read
                // only by a later step.
                auto restored = std::make_shared<std::optional<TFullRestoreSummary>>();
                // Taken as a pointer so that the boxes below work without the window; the prompts
                // must therefore outlive it.
                Prompts* prompts = &self->prompts_;
                BackupWindow::Around around;
                // Damaged files were left out of the stage: the user decides
                // whether the others replace the accounts.
                around.confirm = [prompts, staged](QWidget* over, std::function<void(bool)> answer) {
                    // The stage is read without a test, so this may run only after the worker has
                    // succeeded and filled it.
                    const auto question = AccountsSession::DamagedFilesQuestion((*staged)->summary());
                    // With no question to ask, the restore goes on directly.
                    if (!question) {
                        answer(true);
                        return;
                    }
                    prompts->Ask(over, Q(question->Text.Caption), Q(question->Text.Text), Q(question->Text.Detail),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No, BoxIcon(question->Kind),
                                 [staged, answer](QMessageBox::StandardButton b) {
                                     // A refused restore has no more use for the unpacked files.
                                     // They are handed to DeleteOffThread before the answer is
                                     // reported.
                                     if (b != QMessageBox::Yes)
                                         DeleteOffThread(*staged);
                                     answer(b == QMessageBox::Yes);
                                 });
                };
                around.succeeded = [prompts, restored](QWidget* over) {
                    const TAccountsBox box = AccountsSession::RestoredBox(**restored);
                    prompts->Ask(over, Q(box.Text.Caption), Q(box.Text.Text), Q(box.Text.Detail), QMessageBox::Ok,
                                 QMessageBox::NoButton, BoxIcon(box.Kind), {});
                };
                BackupWindow::StartWhileBusy(
                    self, self->busy_, [self] { self->RefreshButtons(); }, BackupWindow::Mode::Restore,
                    self->prompts_,
                    [&ws, file, staged](const BackupCallbacks& callbacks) -> Result<void> {
                        auto stage = ws.StageFullRestore(file, callbacks, DamagedFiles::Skip);
                        if (!stage)
                            return Failure{stage.error()};
                        // Moved into the shared optional, since the swap needs the stage after
                        // this function has returned.
                        staged->emplace(std::move(*stage));
                        return {};
                    },
                    [self, &ws, staged, restored]() -> Result<void> {
                        // Goes through ws and not through the window, so a restore that got this
                        // far is finished even if the window is gone.
                        auto finished = ws.FinishFullRestore(**staged);
                        DeleteOffThread(*staged);
                        if (self) {
                            // Done after a failed swap as well, because the session's list may no
                            // longer match the files. The session must reload before the list is
                            // drawn from it.
                            self->session_->Reload();
                            self->RefreshList();
                            self->Changed();
                        }
                        if (!finished)
                            return Failure{finished.error()};
                        // Filled only on success; the summary box reads it without a test.
                        restored->emplace(std::move(*finished));
                        return {};
                    },
                    [self](bool ok) {
                        // The restored accounts are in place: the manager's work is done.
                        if (ok && self)
                            self->CloseNow();
                    },
                    std::move(around));
            });
        });
}

// ---- edit panel actions ------------------------------------------------------------

void AccountsWindow::Edited(AccountField field, const QString& text)
{
    // The session may store the text in another form, so it is read back and shown if it differs.
    session_->SetField(field, U8(text));
    QLineEdit* edit = edits_[field];
    const QString shown = Q(session_->FieldText(field));
    if (edit->text() != shown) {
        // Lower case as typed: the cursor stays where it was.
        const int cursor = edit->cursorPosition();
        // setText() puts the cursor at the end. Typing "A" into the middle of "john" gives "joAhn"
        // with the cursor at 3; after the change to "joahn" it is set back to 3, or to the end if
        // the text has become shorter.
        edit->setText(shown);
        edit->setCursorPosition(std::min(cursor, int(shown.size())));
    }
    RefreshButtons();
}

void AccountsWindow::Left(AccountField field)
{
    // A box about this field takes the focus; that is no new leaving.
    if (askingAboutField_ || !session_->editing())
        return;
    // Leaving a field may change the entry, so all fields are filled again, not just this one.
    const auto box = session_->LeaveField(field);
    FillFields();
    RefreshButtons();
    if (!box)
        return;
    // Set before the box opens, because opening it moves the focus and fires editingFinished
    // again, which would stack a second box on the first.
    askingAboutField_ = true;
    QPointer<AccountsWindow> self(this);
    ShowBox(*box, [self, field](QMessageBox::StandardButton) {
        if (!self)
            return;
        // Reset before setFocus(), so that the next time the field is left it is checked normally.
        // If editing has ended meanwhile, the focus stays where it is.
        self->askingAboutField_ = false;
        if (self->session_->editing())
            self->edits_[field]->setFocus();
    });
}

// Tries to take the entry. A given callback hears the outcome once: directly if there is no box,
// otherwise after the box is answered, and not at all if the window has gone by then. closeEvent
// uses this to close only after success.
void AccountsWindow::AcceptClicked(std::function<void(bool)> accepted)
{
    if (!session_->editing()) {
        if (accepted)
            accepted(false);
        return;
    }
    // The connection of a running check is cut before the session is asked to take the entry.
    if (session_->checkRunning())
        socket_->Close();
    const AccountsSession::AcceptOutcome out = session_->Accept();
    // The name is shown as the session has it after Accept(), which may differ from what was
    // typed.
    edits_[AccountField::AccName]->setText(Q(session_->FieldText(AccountField::AccName)));
    if (out.Accepted) {
        ShowBrowsing();
        Changed();
    }
    // Keeps copies of the callback and the outcome, because the box may be answered after this
    // function has returned.
    auto after = [accepted, ok = out.Accepted] {
        if (accepted)
            accepted(ok);
    };
    if (!out.Box) {
        after();
        return;
    }
    if (!out.Accepted) {
        // The tab holding the refused field is brought to the front first, as a field on a hidden
        // tab cannot show the focus. The panel stays open for correction.
        pages_->setCurrentIndex(out.Page == AccountPage::Personal ? kPersonalPage : kServerPage);
        if (out.Focus)
            edits_[*out.Focus]->setFocus();
    }
    QPointer<AccountsWindow> self(this);
    ShowBox(*out.Box, [self, after](QMessageBox::StandardButton) {
        if (self)
            after();
    });
}

// Gives up the entry without a question; asking is left to closeEvent. The socket is closed while
// checkRunning() still describes the check.
void AccountsWindow::CancelClicked()
{
    if (session_->checkRunning())
        socket_->Close();
    session_->Cancel();
    ShowBrowsing();
}

void AccountsWindow::SelectCardClicked()
{
    if (!session_->editing())
        return;
    QPointer<AccountsWindow> self(this);
    // The selector answers later, so the callback tests again that an entry is open. An empty
    // choice changes nothing, and of several identifiers only the first counts.
    ContactsSelector::Select(app_, this, ContactsSelection::Mode::Card, [self](std::vector<std::string> chosen) {
        if (!self || !self->session_->editing() || chosen.empty())
            return;
        const std::string& id = chosen.front();
        const auto out = self->session_->SelectCard(id);
        // The card is shown at once, whether or not a question about its signature follows.
        self->RefreshLabels();
        self->RefreshButtons();
        if (!out.Question)
            return;
        self->ShowBox(*out.Question, [self](QMessageBox::StandardButton b) {
            if (!self || b != QMessageBox::Yes)
                return;
            self->session_->TakeCardPds();
            // The signature sits in an edit, so the fields must be filled again here; refreshing
            // the labels was enough for the card itself.
            self->FillFields();
            self->RefreshButtons();
        });
    }, &prompts_);
}

void AccountsWindow::ViewCardClicked()
{
    // The session answers with a box, which is shown instead of the card, or with a card to open
    // in the editor, or with neither, and then nothing happens.
    const auto view = session_->ViewCard();
    if (view.Box) {
        ShowBox(*view.Box);
        return;
    }
    if (view.Card)
        CardEditor::OpenCardId(app_, this, session_->fields().CardId, true, &prompts_);
}

// ---- account check ---------------------------------------------------------------------

void AccountsWindow::StartCheck()
{
    // The session needs to know whether the socket is already connected in order to choose its
    // first step.
    Apply(session_->CheckStart(socket_->IsConnected()));
}

void AccountsWindow::StopCheck() { Apply(session_->CheckCancel()); }

// Carries out one step of the check in a fixed order: connect, send, close, then the display, then
// the box. Every event of the check and both buttons end here, so the session decides and this
// function only acts.
void AccountsWindow::Apply(const AccountCheck::Actions& a)
{
    if (a.Connect) {
        // The check uses the entry as it stands in the panel, including changes that have not been
        // accepted yet.
        const TAccInfo& f = session_->fields();
        if (!socket_->Connect(f.VlmpServer, f.VlmpPort, app_.Settings.Config.Proxy)) {
            // Answered after this step has returned.
            QPointer<AccountsWindow> self(this);
            // A direct call would run a nested Apply in the middle of this one, and the remaining
            // actions of the older step would then follow the newer ones.
            QTimer::singleShot(0, this, [self] {
                if (self)
                    self->Apply(self->session_->CheckStartFailed());
            });
        }
    }
    // Sending comes before closing, so a step that asks for both still hands its last bytes to the
    // socket.
    if (!a.Send.empty())
        socket_->Send(a.Send);
    if (a.CloseSocket)
        socket_->Close();
    if (a.Status)
        status_->setText(Q(*a.Status));
    // A result may have changed the entry, so the fields are read from the session again.
    if (a.Result)
        FillFields();
    RefreshButtons();
    // Last, so that fields, status and buttons are already up to date behind the box.
    if (a.Box)
        prompts_.Ask(this, Q(a.Box->Text.Caption), Q(a.Box->Text.Text), Q(a.Box->Text.Detail), QMessageBox::Ok,
                     QMessageBox::NoButton, CheckIcon(a.Box->Icon), {});
}

// ---- closing ---------------------------------------------------------------------------

void AccountsWindow::CloseNow()
{
    // Asked from inside a box's answer or a close event: close once they are over.
    closing_ = true;
    // The timer fires once control is back in the event loop. closing_ lets that close() pass
    // without the question.
    QTimer::singleShot(0, this, [this] { close(); });
}

// A close request ends in one of three ways: refused while busy_, carried out at once when there
// is nothing to ask, or refused for now and repeated through CloseNow by the answer.
void AccountsWindow::closeEvent(QCloseEvent* event)
{
    if (busy_) {
        event->ignore();
        return;
    }
    // With closing_ set the question has been settled; asking again would keep the window from
    // ever closing after Yes or No.
    const auto question = closing_ ? std::nullopt : session_->CloseQuestion();
    if (!question) {
        if (session_->checkRunning())
            socket_->Close();
        session_->Cancel();
        // Must be set before the base call: QDialog::closeEvent calls the virtual reject(), which
        // would otherwise call close() again and come back here.
        closing_ = true;
        QDialog::closeEvent(event);
        return;
    }
    // The event cannot wait for the answer, so this close is refused and a new one follows if the
    // user agrees.
    event->ignore();
    QPointer<AccountsWindow> self(this);
    ShowBox(*question, [self](QMessageBox::StandardButton b) {
        if (!self)
            return;
        if (b == QMessageBox::Yes) {
            // Closes only when the entry was taken; a refused one stays to be corrected.
            self->AcceptClicked([self](bool accepted) {
                // The window may have gone while a box of AcceptClicked was open, so self is
                // tested again.
                if (self && accepted)
                    self->CloseNow();
            });
        } else if (b == QMessageBox::No) {
            // No discards the entry and closes. Cancel matches neither branch, so the window stays
            // open with the entry untouched.
            self->CancelClicked();
            self->CloseNow();
        }
    });
}

void AccountsWindow::reject()
{
    // Escape and the close box ask the same question.
    if (closing_) {
        // Reached from QDialog::closeEvent once closing is settled; the base version then hides
        // the dialog and reports the result.
        QDialog::reject();
        return;
    }
    // QDialog::reject() alone would hide the dialog without a close event and so skip the question
    // and the test of busy_.
    close();
}

} // namespace velmar::ui
