/*
 * Builds the window's controls and wires their signals: BuildPanels makes the password prompt,
 * BuildCompose the writing form and BuildRead the reading form. They fill the member pointers that
 * the other methods use, so they have to run before anything shows state or handles input. A
 * signal goes to a slot or a short lambda, which often asks session_ to act and then ends in
 * ShowState. Widgets are children of the panel or area they sit in, so Qt deletes them with it.
 * Some inputs also pass their events to the window's event filter first.
 */
#include "ui/mail/mail_window.h"
#include "ui/mail/mail_window_parts.h"

#include "ui/app/app_state.h"
#include "ui/common/icons.h"
#include "core/common/address.h"
#include "core/mailbox/contacts_selection.h"
#include "ui/common/prompts.h"
#include "ui/common/text.h"
#include "ui/contacts/card_boxes.h"
#include "ui/contacts/contacts_selector.h"
#include "ui/mail/attachment_panel.h"
#include "ui/mail/grow_panel.h"
#include "ui/mail/structure_window.h"

#include <QButtonGroup>
#include <QCompleter>
#include <QPointer>
#include <QStringListModel>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar::ui {

namespace fs = std::filesystem;
using namespace mail_window_parts;

namespace {

} // namespace

// ---- building the controls ---------------------------------------------------

void MailWindow::BuildPanels()
{
    passwordPanel_ = new QFrame(this);
    // The member's type is wider than QFrame, so a cast is needed to set the frame; it holds
    // because the object was made as a QFrame just above.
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
    // An empty new field sends no textChanged, so Confirm is disabled by hand once; from then on
    // it follows the text, and a single space is enough to enable it.
    passwordConfirm_->setEnabled(false);
    connect(passwordField_, &QLineEdit::textChanged, this,
            [this](const QString& t) { passwordConfirm_->setEnabled(!t.isEmpty()); });
    connect(passwordConfirm_, &QPushButton::clicked, this, &MailWindow::ConfirmPassword);
    connect(passwordCancel_, &QPushButton::clicked, this, &MailWindow::CancelPassword);
    passwordField_->installEventFilter(this);
}

void MailWindow::BuildCompose(QWidget* area)
{
    // Rows from the top: 0 the two choosers' buttons, 1 addressee panel, 2 account panel, 3
    // subject, 4 tools, 5 protection panel, 6 body, save and send buttons. A panel has a row of
    // its own, so opening it pushes down what lies below rather than covering it.
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(3);

    sendTo_ = new QToolButton(area);
    sendTo_->setText(QStringLiteral("Send to"));
    // Checkable, as the down state stands for the open panel and toggled opens or closes it.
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
        addressEdit_->setEnabled(false);
        addressDelete_->setEnabled(false);
        g->addWidget(addressField_, 0, 0);
        g->addWidget(addressAdd_, 0, 1);
        g->addWidget(addressList_, 1, 0, 3, 1);
        g->addWidget(addressEdit_, 1, 1);
        g->addWidget(addressDelete_, 2, 1);
        g->addWidget(addressContacts_, 3, 1);
        connect(addressField_, &QLineEdit::textChanged, this, [this](const QString& t) {
            // Parsed at each change, including texts set by EditAddress or the completer, so the
            // button and tooltip match whatever the field shows.
            const Result<TEma> parsed = ParseAddress(U8(t));
            addressAdd_->setEnabled(parsed.ok());
            // Why Add stays disabled, where the pointer rests.
            addressField_->setToolTip(parsed.ok() || t.trimmed().isEmpty() ? QString() : Q(parsed.error()));
        });
        // Enter does not depend on the Add button being enabled, so AddAddress can receive text
        // that did not parse; there the session's Refused outcome leaves it in the field.
        connect(addressField_, &QLineEdit::returnPressed, this, &MailWindow::AddAddress);
        connect(addressAdd_, &QPushButton::clicked, this, &MailWindow::AddAddress);
        connect(addressEdit_, &QPushButton::clicked, this, &MailWindow::EditAddress);
        connect(addressDelete_, &QPushButton::clicked, this, &MailWindow::DeleteAddress);
        connect(addressList_, &QListWidget::itemDoubleClicked, this, &MailWindow::EditAddress);
        // The row is -1 when nothing is current, for example in an emptied list; row 0 is a valid
        // choice.
        connect(addressList_, &QListWidget::currentRowChanged, this, [this](int row) {
            addressEdit_->setEnabled(row >= 0);
            addressDelete_->setEnabled(row >= 0);
        });
        connect(addressContacts_, &QPushButton::clicked, this, [this] {
            // The selection is delivered through a callback that may outlive this window, hence
            // the guarded pointer. An empty selection adds nothing and redraws nothing.
            QPointer<MailWindow> self(this);
            ContactsSelector::Select(app_, this, ContactsSelection::Mode::Addressees,
                                     [self](std::vector<std::string> addresses) {
                                         if (self && !addresses.empty())
                                             self->AddAddressees(addresses);
                                     }, prompts_);
        });
        // Typing offers the contacts' names and addresses; choosing one puts in its address.
        auto* completer = new QCompleter(new QStringListModel(addressField_), addressField_);
        // The model starts empty and is filled when the panel opens. Matching ignores case and
        // position: typing "sal" offers "Universal Sales".
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setFilterMode(Qt::MatchContains);
        addressField_->setCompleter(completer);
        // The choice replaces what was typed with its bare address. The field
        // puts the row as shown ("Name <address>") from its own connection,
        // which it makes on gaining the focus, after this one: once more then.
        connect(completer, qOverload<const QString&>(&QCompleter::activated), this, [this](const QString& chosen) {
            const std::optional<std::string> address = CheckedAddress(U8(chosen));
            if (!address)
                return;
            const QString text = Q(*address);
            addressField_->setText(text);
            // Runs once the event loop is reached again, after the field's own connection. The
            // comparison with the chosen row keeps anything typed in between, and using the field
            // as context drops the call if the field is deleted first.
            QTimer::singleShot(0, addressField_, [field = addressField_, chosen, text] {
                if (field->text() == chosen)
                    field->setText(text);
            });
        });
        addressField_->installEventFilter(this);
        addressList_->installEventFilter(this);
        // Mouse events of a list go to its viewport and key events to the list itself, so both
        // need the filter.
        addressList_->viewport()->installEventFilter(this);
    }
    addresseePanel_->onOpened = [this] {
        // Read anew at each opening, so contacts changed since the last time are offered. A
        // contact with a full name is shown as "Name <address>", one without as the bare address.
        QStringList offered;
        for (const TContactAddress& a : ContactAddresses(app_.Paths.ContactsDir))
            offered << (a.FullName.empty() ? Q(a.Address) : Q(a.FullName) + " <" + Q(a.Address) + ">");
        if (auto* model = qobject_cast<QStringListModel*>(addressField_->completer()->model()))
            model->setStringList(offered);
        addressField_->setFocus();
    };
    grid->addWidget(addresseePanel_, 1, 0, 1, 4);
    connect(sendTo_, &QToolButton::toggled, this, &MailWindow::SendToToggled);

    // Account chooser.
    chooserPanel_ = new GrowPanel(area);
    {
        auto* l = new QVBoxLayout(chooserPanel_);
        l->setContentsMargins(4, 4, 4, 4);
        chooserList_ = new QListWidget(chooserPanel_);
        l->addWidget(chooserList_);
        // filling_ keeps the code's own filling of the list from choosing an account, and an empty
        // name means no row is current. Otherwise the choice is made at once, while moving through
        // the rows; the redraw waits until AccountButtonToggled closes the panel.
        connect(chooserList_, &QListWidget::currentTextChanged, this, [this](const QString& name) {
            if (!filling_ && !name.isEmpty())
                session_->SelectAccount(U8(name));
        });
        // Unchecking the button fires toggled, so activating a row closes the panel along the same
        // path as pressing the button again.
        connect(chooserList_, &QListWidget::itemActivated, this, [this] { account_->setChecked(false); });
        chooserList_->installEventFilter(this);
    }
    chooserPanel_->onOpened = [this] { chooserList_->setFocus(); };
    grid->addWidget(chooserPanel_, 2, 0, 1, 4);
    connect(account_, &QToolButton::toggled, this, &MailWindow::AccountButtonToggled);

    grid->addWidget(new QLabel(QStringLiteral("Subject:"), area), 3, 0);
    subject_ = new QLineEdit(area);
    grid->addWidget(subject_, 3, 1, 1, 3);
    // textEdited comes only from the user's editing. With textChanged, a subject set by code would
    // be written back to the session as an edit.
    connect(subject_, &QLineEdit::textEdited, this, [this](const QString& t) {
        session_->SetSubject(U8(t));
        ShowState();
    });

    auto* tools = new QHBoxLayout;
    attach_ = new QToolButton(area);
    attach_->setText(QStringLiteral("Attach"));
    attach_->setCheckable(true);
    attachLabel_ = new QLabel(area);
    // Not checkable, unlike its neighbours: each click moves the priority on through CyclePriority
    // and no down state is kept.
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
    // Toggling only shows or hides the panel and leaves the attachments alone. attachments_ is not
    // made in this method; the lambda reads it when the button is toggled, so it must exist by
    // then.
    connect(attach_, &QToolButton::toggled, this, [this](bool down) { attachments_->setVisible(down); });
    connect(priority_, &QToolButton::clicked, this, &MailWindow::CyclePriority);
    connect(card_, &QToolButton::toggled, this, &MailWindow::SendCardToggled);
    connect(viewCard_, &QPushButton::clicked, this, [this] {
        if (!session_->CardViewable()) {
            Box(NoCardMessage(), QMessageBox::Information);
            return;
        }
        // No text, only the file: ShowCard then opens the stored card by its id.
        ShowCard({}, session_->CardFile());
    });
    connect(protect_, &QToolButton::toggled, this, &MailWindow::ProtectToggled);

    // Protection panel.
    protectPanel_ = new QFrame(area);
    static_cast<QFrame*>(protectPanel_)->setFrameShape(QFrame::StyledPanel);
    {
        auto* g = new QGridLayout(protectPanel_);
        protectMethods_ = new QListWidget(protectPanel_);
        // The one entry is there to be seen: ConfirmProtection reads the two passwords and the PDS
        // button, not this list.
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
        // Both must hold something, but need not agree: "abc" and "abd" enable Confirm too, and
        // the session's Mismatch outcome reports the difference when it is pressed.
        auto fieldsChanged = [this] {
            protectConfirm_->setEnabled(!protectFirst_->text().isEmpty() && !protectSecond_->text().isEmpty());
        };
        connect(protectFirst_, &QLineEdit::textChanged, this, fieldsChanged);
        connect(protectSecond_, &QLineEdit::textChanged, this, fieldsChanged);
        // setChecked does not emit clicked, so ProtectToggled and PdsChosen can select External
        // without running this. Clearing removes a password that PDS filled in; the fields are
        // enabled first because a disabled one cannot take the focus.
        connect(external_, &QRadioButton::clicked, this, [this] {
            protectFirst_->setEnabled(true);
            protectSecond_->setEnabled(true);
            protectFirst_->clear();
            protectSecond_->clear();
            protectFirst_->setFocus();
        });
        // clicked also fires on pressing the already chosen button, so choosing PDS again fetches
        // the password again.
        connect(pds_, &QRadioButton::clicked, this, &MailWindow::PdsChosen);
        connect(protectConfirm_, &QPushButton::clicked, this, &MailWindow::ConfirmProtection);
        connect(protectCancel_, &QPushButton::clicked, this, &MailWindow::CancelProtection);
        protectFirst_->installEventFilter(this);
        protectSecond_->installEventFilter(this);
    }
    // Hidden until ProtectToggled shows it; a hidden widget takes no room, so row 5 collapses.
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
    // Rows from the top: 0 sender, 1 addressees and date, 2 subject, 3 buttons. Column 5 of the
    // first two rows is left for the icons, and the subject runs underneath through it.
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(3);
    auto field = [area] {
        // Read-only rather than disabled, so that the text can still be selected and copied.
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
    grid->addWidget(readSubject_, 2, 1, 1, 5);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    auto* buttons = new QHBoxLayout;
    reply_ = new QPushButton(GlyphIcon(Glyph::Reply), QStringLiteral("Reply"), area);
    forward_ = new QPushButton(GlyphIcon(Glyph::Forward), QStringLiteral("Forward"), area);
    delete_ = new QPushButton(GlyphIcon(Glyph::Delete), QStringLiteral("Delete"), area);
    structure_ = new QPushButton(GlyphIcon(Glyph::Structure), QStringLiteral("Structure\ninformation"), area);
    showCard_ = new QPushButton(GlyphIcon(Glyph::Card, 1), QStringLiteral("Show card"), area);
    addContact_ = new QPushButton(GlyphIcon(Glyph::Contacts), QStringLiteral("Add this user to your contacts"), area);
    // These three, like the date button, start disabled and nothing in this method enables them;
    // that is left to the code that shows a message.
    addContact_->setEnabled(false);
    forward_->setEnabled(false);
    showCard_->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{reply_, forward_, delete_, structure_, showCard_, addContact_})
        buttons->addWidget(w);
    buttons->addStretch(1);
    grid->addLayout(buttons, 3, 0, 1, 6);
    // The four state icons in a square beside the fields, so the button row
    // keeps its whole captions at the default width.
    priorityIcon_ = IconLabel(area);
    statusIcon_ = IconLabel(area);
    pdsIcon_ = IconLabel(area);
    protectIcon_ = IconLabel(area);
    auto* icons = new QGridLayout;
    icons->addWidget(priorityIcon_, 0, 0);
    icons->addWidget(statusIcon_, 0, 1);
    icons->addWidget(pdsIcon_, 1, 0);
    icons->addWidget(protectIcon_, 1, 1);
    grid->addLayout(icons, 0, 5, 2, 1);

    connect(reply_, &QPushButton::clicked, this, &MailWindow::Reply);
    connect(forward_, &QPushButton::clicked, this, &MailWindow::Forward);
    connect(delete_, &QPushButton::clicked, this, &MailWindow::DeleteMessage);
    connect(structure_, &QPushButton::clicked, this, [this] {
        // PdsSources is given the address of app_.Accounts, not a copy, so app_ has to outlive
        // whatever uses it.
        StructureWindow::Show(this, session_->storedFile(), PdsSources{&app_.Accounts, app_.Paths.ContactsDir},
                              *prompts_);
    });
    connect(addContact_, &QPushButton::clicked, this, [this] {
        AddSenderToContacts(*prompts_, this, app_.contacts(), session_->head());
    });
    connect(showCard_, &QPushButton::clicked, this, [this] {
        // Text and no file, the reverse of the View button in BuildCompose: the card comes from
        // the message head, so ShowCard opens it as a carried one.
        if (session_->CarriesCard())
            ShowCard(session_->head().Card, {});
    });
    connect(dateButton_, &QToolButton::clicked, this, [this] {
        // Only the flag for the display is flipped and the session is left alone; a second click
        // brings back the first form.
        originalDate_ = !originalDate_;
        ShowDate();
    });
}

} // namespace velmar::ui
