/*
 * Shows a contact card in a tabbed dialog and, for a card bound to a stored contact, saves the
 * edits. The static openers load a CardForm in one of its modes and hand it to the editor, which
 * builds the widgets, fills them and follows the contacts store when it has a card id. User edits
 * go through FieldChanged, which marks the form changed; `filling_` keeps the code's own writes
 * from counting as edits. Closing a bound card goes through questions answered later, so the
 * callbacks hold a QPointer and test that the window still exists.
 */
#include "ui/contacts/card_editor.h"

#include "core/common/iso_time.h"
#include "core/common/locale_tables.h"
#include "core/mailbox/card_form.h"
#include "ui/app/app_state.h"
#include "ui/common/prompts.h"
#include "ui/common/text.h"
#include "ui/contacts/card_boxes.h"
#include "ui/contacts/card_photo.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace velmar::ui {

namespace {

QPushButton* Button(const QString& text, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    // Enter in a field must never press a button behind the user's back.
    b->setAutoDefault(false);
    return b;
}

QLineEdit* Edit(const QString& name, QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

// Card text keeps lines apart with CR LF, while Qt's text widgets work with a single LF.
QString FromCrLf(const std::string& text) { return Q(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }
std::string ToCrLf(const QString& text)
{
    // Carriage returns go first, so that existing pairs are not doubled: "a\r\nb" becomes "a\nb"
    // and then "a\r\nb" again, not "a\r\r\nb".
    QString t = text;
    return U8(t.remove('\r').replace('\n', QStringLiteral("\r\n")));
}

// Capitals are for the label; TakeFields turns the code back to lower case for the card.
QString CodeOfName(const QString& name)
{
    return Q(CountryCodeOf(U8(name))).toUpper();
}

} // namespace

// ---- opening ---------------------------------------------------------------------------

CardEditor* CardEditor::Open(AppState& app, QWidget* parent, CardEditorBinding binding, Prompts* prompts)
{
    // Without a stored entry there is nothing to bind to, and the caller gets null.
    const TContInfo* entry = app.contacts().CardEntry(binding.CardId);
    if (!entry)
        return nullptr;
    // A card already open in this application is brought forward instead of opened twice, and the
    // new binding is then dropped. Windows that are hidden or already on their way out are passed
    // over, since they cannot be handed back as an open editor.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* open = qobject_cast<CardEditor*>(w);
        if (open && &open->app_ == &app && open->form_->mode() == CardFormMode::Bound &&
            open->cardId_ == binding.CardId && !open->gone_ && !open->closeConfirmed_ && open->isVisible()) {
            open->BringToFront();
            return open;
        }
    }
    auto form = std::make_unique<CardForm>(CardFormMode::Bound, app.contacts());
    const auto box = form->LoadBound(*entry);
    // Copied before the call below, because the order in which arguments are evaluated is not
    // fixed and `binding` is moved from in the same call.
    std::string id = binding.CardId;
    auto* w = new CardEditor(app, parent, prompts ? *prompts : DefaultPrompts(), std::move(form), std::move(binding),
                             std::move(id));
    // Tells the binding's owner that the window is open and has no changes yet.
    w->MarkEntry();
    w->ShowSaved();
    w->show();
    // The box comes after show(), so that it has a visible window as its parent.
    if (box)
        w->ShowBox(*box);
    return w;
}

CardEditor* CardEditor::OpenCardId(AppState& app, QWidget* parent, const std::string& cardId, bool showPds,
                                   Prompts* prompts)
{
    // This view has no binding but does get the card id, so it follows changes in the contacts.
    // QDialog::open() shows it window-modal and returns at once. Save() refuses it, as its mode is
    // not Bound.
    auto form = std::make_unique<CardForm>(showPds ? CardFormMode::SelectorView : CardFormMode::ComposeView,
                                           app.contacts());
    const auto box = form->LoadCardId(cardId);
    auto* w = new CardEditor(app, parent, prompts ? *prompts : DefaultPrompts(), std::move(form), {}, cardId);
    w->open();
    if (box)
        w->ShowBox(*box);
    return w;
}

CardEditor* CardEditor::OpenCarried(AppState& app, QWidget* parent, const std::string& cardText, Prompts* prompts)
{
    // The card comes from the given text and has no id here, so the editor does not subscribe to
    // the contacts.
    auto form = std::make_unique<CardForm>(CardFormMode::Carried, app.contacts());
    const auto box = form->LoadCarried(cardText);
    auto* w = new CardEditor(app, parent, prompts ? *prompts : DefaultPrompts(), std::move(form), {}, {});
    w->open();
    if (box)
        w->ShowBox(*box);
    return w;
}

CardEditor::CardEditor(AppState& app, QWidget* parent, Prompts& prompts, std::unique_ptr<CardForm> form,
                       CardEditorBinding binding, std::string cardId)
    : QDialog(parent), app_(app), prompts_(prompts), form_(std::move(form)), binding_(std::move(binding)),
      cardId_(std::move(cardId))
{
    setObjectName(QStringLiteral("CardEditor"));
    setWindowTitle(QStringLiteral("Card"));
    // An accepted close also deletes the window, so whatever may run after one must not count on
    // `this`.
    setAttribute(Qt::WA_DeleteOnClose);
    if (!form_->layout().Modal)
        setWindowModality(Qt::NonModal);
    Build();
    // ShowCard writes into the widgets, so Build must have made them. Subscribing comes last,
    // because a change notice can call ShowCard too.
    ShowCard();
    if (!cardId_.empty())
        subscription_ = app_.contacts().Subscribe(*this);
}

CardEditor::~CardEditor() = default;

// The node is looked up by id each time and no pointer is kept, since the tree can change between
// two calls. Null means the card is no longer stored, or that the editor has no stored card.
const ContactsTree::Node* CardEditor::StoredNode() const
{
    ContactsStore& contacts = app_.contacts();
    const auto node = contacts.FindCard(cardId_);
    return node ? contacts.tree().Find(*node) : nullptr;
}

// Keeps the window in step with the store. A bound window closes when its card disappears, while a
// view without a binding keeps showing what it loaded. A change to the same card reloads the
// fields, provided that the user has not edited them.
void CardEditor::ContactsChanged(const TContactsChange& change)
{
    using K = TContactsChange::Kind;
    // Its own save tells what the window shows already.
    if (saving_ || gone_ || closeConfirmed_ || change.What == K::Added || change.What == K::Moved)
        return;
    ContactsStore& contacts = app_.contacts();
    const auto node = contacts.FindCard(cardId_);
    if (!node) {
        if (form_->mode() == CardFormMode::Bound)
            CloseForGone();
        return;
    }
    // The card was found above, so a removal concerns some other node, and so does a change with a
    // different node number. Kinds not named here fall through to the reload.
    if (change.What == K::Removed || (change.What == K::Changed && change.Node != *node))
        return;
    // Saved elsewhere (a carried card saved over it, a restore): shown anew
    // unless the user has changes here, which a save of theirs will keep.
    if (form_->changed())
        return;
    const TContInfo& entry = contacts.tree().Find(*node)->Info;
    const auto box = form_->mode() == CardFormMode::Bound ? form_->LoadBound(entry) : form_->LoadCardId(cardId_);
    // When loading has something to complain about, the fields stay as they are and no box
    // interrupts the user, who did not ask for this reload.
    if (box)
        return;
    ShowCard();
    ShowSaved();
}

// The two flags say that the window is open and whether it has unsaved changes. closeEvent sends
// the final false, false.
void CardEditor::MarkEntry()
{
    if (binding_.StateChanged)
        binding_.StateChanged(this, true, form_->changed());
}

void CardEditor::ShowSaved()
{
    // The label exists only when the layout has the Save strip.
    if (!lastSaved_)
        return;
    const ContactsTree::Node* node = StoredNode();
    // A missing node gives an empty text, and the label is then cleared instead of showing "Last
    // saved" with nothing after it.
    const std::string when = node ? IsoDisplayText(node->Info.Date, false) : std::string();
    lastSaved_->setText(when.empty() ? QString() : QStringLiteral("Last saved ") + Q(when));
}

void CardEditor::BringToFront()
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void CardEditor::CloseForGone()
{
    if (gone_)
        return;
    // Set before close(), because closeEvent accepts at once when it sees the flag and asks no
    // questions about a card that no longer exists. It also keeps a second notice from closing the
    // window again.
    gone_ = true;
    close();
}

// ---- building --------------------------------------------------------------------------

void CardEditor::Build()
{
    // The same pages are built for each mode, and the end of this method locks or hides what the
    // layout does not allow. The Save strip is the exception: without it save_ and lastSaved_ stay
    // null, which is why other methods test them.
    const TCardFormLayout& layout = form_->layout();
    auto* top = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("Pages"));
    top->addWidget(pages_);

    // Personal.
    auto* personal = new QWidget(pages_);
    auto* pg = new QGridLayout(personal);
    first_ = Edit(QStringLiteral("FirstName"), personal);
    middle_ = Edit(QStringLiteral("MiddleName"), personal);
    last_ = Edit(QStringLiteral("LastName"), personal);
    fullName_ = new QComboBox(personal);
    fullName_->setObjectName(QStringLiteral("FullName"));
    fullName_->setEditable(true);
    fullName_->setInsertPolicy(QComboBox::NoInsert);
    gender_ = new QComboBox(personal);
    gender_->setObjectName(QStringLiteral("Gender"));
    gender_->addItems({QStringLiteral("Unspecified"), QStringLiteral("Female"), QStringLiteral("Male")});
    title_ = Edit(QStringLiteral("PersonalTitle"), personal);
    pdsLabel_ = new QLabel(QStringLiteral("PDS:"), personal);
    pds_ = Edit(QStringLiteral("Pds"), personal);
    pds_->setMaxLength(64);
    pds_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    pdsCheck_ = Button(QStringLiteral("Check PDS Signature integrity"), QStringLiteral("PdsCheck"), personal);
    pdsCheck_->setEnabled(false);
    int row = 0;
    // Puts a label and its widget on the current row and moves on, so the order of the calls below
    // is the order on the page.
    auto labelled = [&](const QString& label, QWidget* w, int span = 2) {
        pg->addWidget(new QLabel(label, personal), row, 0);
        pg->addWidget(w, row++, 1, 1, span);
    };
    labelled(QStringLiteral("First name:"), first_);
    labelled(QStringLiteral("Middle name:"), middle_);
    labelled(QStringLiteral("Last name:"), last_);
    labelled(QStringLiteral("Full name:"), fullName_);
    labelled(QStringLiteral("Gender:"), gender_);
    labelled(QStringLiteral("Title:"), title_);
    pg->addWidget(pdsLabel_, row, 0);
    pg->addWidget(pds_, row, 1);
    pg->addWidget(pdsCheck_, row++, 2);

    addressField_ = Edit(QStringLiteral("AddressField"), personal);
    addressAdd_ = Button(QStringLiteral("Add e-mail address"), QStringLiteral("AddressAdd"), personal);
    addressAdd_->setEnabled(false);
    addresses_ = new QListWidget(personal);
    addresses_->setObjectName(QStringLiteral("Addresses"));
    addresses_->setStyleSheet(QStringLiteral("QListWidget::item:selected { background: #87CEEB; color: black; }"));
    addressEdit_ = Button(QStringLiteral("Edit"), QStringLiteral("AddressEdit"), personal);
    addressPreferred_ = Button(QStringLiteral("Set preferred"), QStringLiteral("AddressPreferred"), personal);
    addressDelete_ = Button(QStringLiteral("Delete"), QStringLiteral("AddressDelete"), personal);
    addressCopy_ = Button(QStringLiteral("Copy e-mail address to clipboard"), QStringLiteral("AddressCopy"), personal);
    for (QPushButton* b : {addressEdit_, addressPreferred_, addressDelete_, addressCopy_}) {
        // They act on the list's selection, so pressing one must not take the focus from it.
        b->setFocusPolicy(Qt::NoFocus);
        b->setEnabled(false);
    }
    pg->addWidget(new QLabel(QStringLiteral("E-mail:"), personal), row, 0);
    pg->addWidget(addressField_, row, 1);
    pg->addWidget(addressAdd_, row++, 2);
    // The list spans four rows so that the four buttons can stand beside it, one to a row; `row`
    // then moves on by the same four.
    pg->addWidget(addresses_, row, 1, 4, 1);
    pg->addWidget(addressEdit_, row, 2);
    pg->addWidget(addressPreferred_, row + 1, 2);
    pg->addWidget(addressDelete_, row + 2, 2);
    pg->addWidget(addressCopy_, row + 3, 2);
    row += 4;

    birthdayCheck_ = new QCheckBox(QStringLiteral("Birthday:"), personal);
    birthdayCheck_->setObjectName(QStringLiteral("BirthdayCheck"));
    birthday_ = new QDateEdit(QDate::currentDate(), personal);
    birthday_->setObjectName(QStringLiteral("Birthday"));
    birthday_->setCalendarPopup(true);
    birthday_->setEnabled(false);
    pg->addWidget(birthdayCheck_, row, 0);
    pg->addWidget(birthday_, row++, 1);

    photo_ = new QLabel(personal);
    photo_->setObjectName(QStringLiteral("Photo"));
    // The two extra pixels leave room for the frame's line on both sides, so the space inside
    // stays kPhotoSide square.
    photo_->setFixedSize(kPhotoSide + 2, kPhotoSide + 2);
    photo_->setFrameShape(QFrame::Box);
    photoAdd_ = Button(QStringLiteral("Add photo"), QStringLiteral("PhotoAdd"), personal);
    photoDelete_ = Button(QStringLiteral("Delete photo"), QStringLiteral("PhotoDelete"), personal);
    pg->addWidget(photo_, 0, 3, 4, 1, Qt::AlignTop | Qt::AlignHCenter);
    pg->addWidget(photoAdd_, 4, 3);
    pg->addWidget(photoDelete_, 5, 3);
    pg->setRowStretch(row, 1);
    pages_->addTab(personal, QStringLiteral("Personal"));

    // Home and Work.
    auto place = [&](Place& p, const QString& prefix, bool work) {
        // Called once for home_ and once for work_. The work page gets four more fields on top,
        // and the object names carry the prefix so that the two pages' widgets can be told apart.
        auto* page = new QWidget(pages_);
        auto* g = new QGridLayout(page);
        int r = 0;
        auto add = [&](const QString& label, QWidget* w) {
            g->addWidget(new QLabel(label, page), r, 0);
            g->addWidget(w, r++, 1, 1, 2);
        };
        if (work) {
            company_ = Edit(prefix + "Company", page);
            jobTitle_ = Edit(prefix + "JobTitle", page);
            department_ = Edit(prefix + "Department", page);
            office_ = Edit(prefix + "Office", page);
            add(QStringLiteral("Company:"), company_);
            add(QStringLiteral("Job title:"), jobTitle_);
            add(QStringLiteral("Department:"), department_);
            add(QStringLiteral("Office:"), office_);
        }
        p.Street = new QPlainTextEdit(page);
        p.Street->setObjectName(prefix + "Street");
        p.Street->setTabChangesFocus(true);
        p.Street->setMaximumHeight(60);
        p.City = Edit(prefix + "City", page);
        p.State = Edit(prefix + "State", page);
        p.PostalCode = Edit(prefix + "PostalCode", page);
        p.Country = new QComboBox(page);
        p.Country->setObjectName(prefix + "Country");
        p.Country->setEditable(true);
        p.Country->setInsertPolicy(QComboBox::NoInsert);
        for (const auto& c : CountryTable())
            p.Country->addItem(Q(c.first));
        // Adding items to an empty combo box selects the first one; -1 keeps a new card from
        // starting with a country nobody chose.
        p.Country->setCurrentIndex(-1);
        p.Code = new QLabel(page);
        p.Code->setObjectName(prefix + "CountryCode");
        p.Code->setMinimumWidth(24);
        p.Phone = Edit(prefix + "Phone", page);
        p.Fax = Edit(prefix + "Fax", page);
        p.Cell = Edit(prefix + "Cell", page);
        p.Website = Edit(prefix + "Website", page);
        p.Website->setText(QStringLiteral("http://"));
        p.Go = Button(QStringLiteral("Go..."), prefix + "Go", page);
        p.Go->setEnabled(false);
        add(QStringLiteral("Street:"), p.Street);
        add(QStringLiteral("City:"), p.City);
        add(QStringLiteral("State:"), p.State);
        add(QStringLiteral("Postal code:"), p.PostalCode);
        g->addWidget(new QLabel(QStringLiteral("Country:"), page), r, 0);
        g->addWidget(p.Country, r, 1);
        g->addWidget(p.Code, r++, 2);
        add(QStringLiteral("Phone:"), p.Phone);
        add(QStringLiteral("Fax:"), p.Fax);
        add(QStringLiteral("Cell:"), p.Cell);
        g->addWidget(new QLabel(QStringLiteral("Website:"), page), r, 0);
        g->addWidget(p.Website, r, 1);
        g->addWidget(p.Go, r++, 2);
        g->setRowStretch(r, 1);
        pages_->addTab(page, work ? QStringLiteral("Work") : QStringLiteral("Home"));

        // `p` refers to home_ or work_, which are members of the editor, so the lambdas can go on
        // using it after Build has returned.
        auto codeFromText = [this, &p](const QString& text) {
            // While ShowCard fills the page, the code label is set from the stored code, and a
            // lookup by name must not replace it.
            if (filling_)
                return;
            p.Code->setText(CodeOfName(text));
            FieldChanged();
        };
        connect(p.Country, &QComboBox::currentTextChanged, this, codeFromText);
        p.Country->installEventFilter(this);
        connect(p.Website, &QLineEdit::textEdited, this, [this, &p](const QString& t) {
            // No value means that the text does not decide the matter, and the button then keeps
            // its state.
            if (const auto go = WebsiteGoEnabled(U8(t)))
                p.Go->setEnabled(*go);
            FieldChanged();
        });
        connect(p.Go, &QPushButton::clicked, this, [&p] { QDesktopServices::openUrl(QUrl(p.Website->text())); });
    };
    place(home_, QStringLiteral("Home"), false);
    place(work_, QStringLiteral("Work"), true);

    auto* notesPage = new QWidget(pages_);
    auto* nl = new QVBoxLayout(notesPage);
    notes_ = new QPlainTextEdit(notesPage);
    notes_->setObjectName(QStringLiteral("Notes"));
    nl->addWidget(notes_);
    pages_->addTab(notesPage, QStringLiteral("Notes"));

    // Bottom strip.
    if (layout.SaveShown) {
        bottom_ = new QWidget(this);
        auto* bl = new QHBoxLayout(bottom_);
        bl->setContentsMargins(0, 0, 0, 0);
        save_ = Button(QStringLiteral("Save"), QStringLiteral("Save"), bottom_);
        lastSaved_ = new QLabel(bottom_);
        lastSaved_->setObjectName(QStringLiteral("LastSaved"));
        bl->addWidget(save_);
        bl->addWidget(lastSaved_, 1);
        bottom_->setFixedHeight(30);
        top->addWidget(bottom_);
        // One button serves two kinds of save: a bound card is written from the fields, a carried
        // card goes in as it arrived.
        connect(save_, &QPushButton::clicked, this, [this] {
            if (form_->mode() == CardFormMode::Bound)
                Save();
            else
                SaveCarried();
        });
    }

    // Change tracking.
    for (QLineEdit* e : findChildren<QLineEdit*>()) {
        // The address field is not part of the card until its text is added, and pds_ has its own
        // handler below. A combo box reports through its own signals, so the line edit inside it
        // is left out too.
        if (e == addressField_ || e == pds_ || qobject_cast<QComboBox*>(e->parent()))
            continue;
        connect(e, &QLineEdit::textEdited, this, &CardEditor::FieldChanged);
    }
    // These fields also rebuild the full name suggestions, on top of the change tracking connected
    // above.
    for (QLineEdit* e : {first_, middle_, last_})
        connect(e, &QLineEdit::textEdited, this, &CardEditor::NamesChanged);
    // This signal also fires when code changes the text, as ShowCard and NamesChanged do;
    // FieldChanged ignores it while filling_ is set.
    connect(fullName_, &QComboBox::currentTextChanged, this, &CardEditor::FieldChanged);
    connect(gender_, &QComboBox::currentIndexChanged, this, &CardEditor::FieldChanged);
    for (QPlainTextEdit* e : {home_.Street, work_.Street, notes_})
        connect(e, &QPlainTextEdit::textChanged, this, &CardEditor::FieldChanged);
    // textChanged, unlike textEdited, also fires for setText, so the check button is right after a
    // card is loaded as well as after typing.
    connect(pds_, &QLineEdit::textChanged, this, [this](const QString& t) {
        pdsCheck_->setEnabled(PdsCheckOffered(U8(t)));
        FieldChanged();
    });
    connect(pdsCheck_, &QPushButton::clicked, this, &CardEditor::CheckPds);
    // clicked is not emitted by setChecked, so loading a card with a birthday does not pull the
    // focus to the date.
    connect(birthdayCheck_, &QCheckBox::clicked, this, [this](bool on) {
        birthday_->setEnabled(on);
        if (on)
            birthday_->setFocus();
        FieldChanged();
    });
    connect(birthday_, &QDateEdit::dateChanged, this, &CardEditor::FieldChanged);

    connect(addressField_, &QLineEdit::textChanged, this,
            [this](const QString& t) { addressAdd_->setEnabled(CardForm::CanAddAddress(U8(t))); });
    connect(addressField_, &QLineEdit::returnPressed, this, &CardEditor::AddAddress);
    connect(addressAdd_, &QPushButton::clicked, this, &CardEditor::AddAddress);
    connect(addressEdit_, &QPushButton::clicked, this, &CardEditor::EditAddress);
    connect(addressPreferred_, &QPushButton::clicked, this, &CardEditor::SetPreferred);
    connect(addressDelete_, &QPushButton::clicked, this, &CardEditor::DeleteAddress);
    // The list stays enabled in a read-only card so that addresses can be copied, hence the test
    // here.
    connect(addresses_, &QListWidget::itemDoubleClicked, this, [this] {
        if (form_->layout().Editable)
            SetPreferred();
    });
    connect(addressCopy_, &QPushButton::clicked, this, [this] {
        if (QListWidgetItem* item = addresses_->currentItem())
            QApplication::clipboard()->setText(item->text());
    });
    connect(addresses_, &QListWidget::currentRowChanged, this, [this] { RefreshAddressButtons(); });
    // The list itself gets keys and focus changes, but mouse presses go to its viewport, so both
    // are watched.
    addresses_->installEventFilter(this);
    addresses_->viewport()->installEventFilter(this);
    addressField_->installEventFilter(this);

    connect(photoAdd_, &QPushButton::clicked, this, &CardEditor::AddPhoto);
    connect(photoDelete_, &QPushButton::clicked, this, &CardEditor::DeletePhoto);

    if (!layout.Editable) {
        // Nothing typed here could be kept: every text field is read-only.
        for (QLineEdit* e : findChildren<QLineEdit*>())
            e->setReadOnly(true);
        for (QPlainTextEdit* e : {home_.Street, work_.Street, notes_})
            e->setReadOnly(true);
        // Combo boxes and check boxes have no read-only state, so these are disabled instead.
        for (QWidget* w : std::initializer_list<QWidget*>{fullName_, gender_, addressField_, birthdayCheck_, birthday_,
                                                          home_.Country, work_.Country})
            w->setEnabled(false);
        for (QWidget* w : std::initializer_list<QWidget*>{addressAdd_, addressEdit_, addressPreferred_, addressDelete_,
                                                          photoAdd_, photoDelete_})
            w->hide();
    }
    // Hidden and not left out: ShowCard and TakeFields use these widgets whatever the layout
    // shows.
    if (!layout.PdsShown)
        for (QWidget* w : std::initializer_list<QWidget*>{pdsLabel_, pds_, pdsCheck_})
            w->hide();
    resize(560, layout.SaveShown ? 470 : 440);
}

// ---- showing and taking the card -------------------------------------------------------

void CardEditor::ShowCard()
{
    // The setters below fire change signals; filling_ keeps them from marking the card as edited.
    filling_ = true;
    const TCar& card = form_->card();
    // Starts from the placeholder, so that a reload of a card without a photo does not keep the
    // earlier picture.
    photo_->setPixmap(QPixmap::fromImage(NoImagePicture()));
    photoDelete_->setEnabled(false);
    if (card.Filled) {
        const TCarPers& p = card.Personal;
        first_->setText(Q(p.FirstName));
        middle_->setText(Q(p.MiddleName));
        last_->setText(Q(p.LastName));
        fullName_->clear();
        for (const std::string& s : FullNameSuggestions(p.FirstName, p.MiddleName, p.LastName))
            fullName_->addItem(Q(s));
        // Set after the suggestions, because adding the first item to an empty combo box puts that
        // item's text into the field.
        fullName_->setEditText(Q(p.FullName));
        pds_->setText(Q(p.PDS));
        // A stored gender that is not in the list leaves the choice as it was.
        if (const int g = gender_->findText(Q(p.Gender)); g >= 0)
            gender_->setCurrentIndex(g);
        title_->setText(Q(p.PersonalTitle));
        const auto birthday = BirthdayDate(p.Birthday);
        // Without a readable birthday the box is unticked and the picker merely starts at today;
        // TakeFields then stores an empty birthday, not today's date.
        birthdayCheck_->setChecked(birthday.has_value());
        birthday_->setDate(birthday ? QDate(birthday->year, birthday->month, birthday->day) : QDate::currentDate());
        // In a read-only layout Build has disabled the check box, and the picker must stay
        // disabled with it even when the card has a birthday.
        birthday_->setEnabled(birthdayCheck_->isEnabled() && birthdayCheck_->isChecked());
        if (const auto image = CardPhotoImage(p.Photo)) {
            photo_->setPixmap(QPixmap::fromImage(*image));
            photoDelete_->setEnabled(true);
        }
        // The source is a generic parameter so that one lambda serves both the home and the work
        // part of the card.
        auto showPlace = [](Place& pl, const auto& src) {
            pl.Street->setPlainText(FromCrLf(src.Street));
            pl.City->setText(Q(src.City));
            pl.State->setText(Q(src.State));
            pl.PostalCode->setText(Q(src.PostalCode));
            pl.Country->setEditText(Q(src.Country));
            pl.Code->setText(Q(CountryCodeLabel(src.CountryCode)));
            pl.Phone->setText(Q(src.Phone));
            pl.Fax->setText(Q(src.Fax));
            pl.Cell->setText(Q(src.Cell));
            pl.Website->setText(Q(src.Website));
            if (const auto go = WebsiteGoEnabled(src.Website))
                pl.Go->setEnabled(*go);
        };
        showPlace(home_, card.Home);
        showPlace(work_, card.Work);
        company_->setText(Q(card.Work.Company));
        jobTitle_->setText(Q(card.Work.JobTitle));
        department_->setText(Q(card.Work.Department));
        office_->setText(Q(card.Work.Office));
        notes_->setPlainText(FromCrLf(card.Notes));
    }
    // The first address is selected when there is one. Its buttons still wait until the list has
    // the focus.
    RefreshAddresses(form_->addresses().empty() ? -1 : 0);
    filling_ = false;
    // Loading is not an edit: the form starts unchanged, and the Save button then follows its
    // state.
    form_->SetChanged(false);
    if (save_)
        save_->setEnabled(form_->saveEnabled());
}

// Copies the fields into the form's card before a save. Addresses and the photo are not read here,
// because their own methods change the form at once.
void CardEditor::TakeFields()
{
    TCar& card = form_->card();
    card.Filled = 1;
    TCarPers& p = card.Personal;
    p.FirstName = U8(first_->text());
    p.MiddleName = U8(middle_->text());
    p.LastName = U8(last_->text());
    p.FullName = U8(fullName_->currentText());
    p.PDS = U8(pds_->text());
    p.Gender = U8(gender_->currentText());
    p.PersonalTitle = U8(title_->text());
    const QDate d = birthday_->date();
    // The picker holds a date even when the box is unticked, so the tick decides whether it is
    // stored.
    p.Birthday = birthdayCheck_->isChecked() ? BirthdayText(d.year(), d.month(), d.day()) : std::string();
    auto takePlace = [](const Place& pl, auto& dst) {
        dst.Street = ToCrLf(pl.Street->toPlainText());
        dst.City = U8(pl.City->text());
        dst.State = U8(pl.State->text());
        dst.PostalCode = U8(pl.PostalCode->text());
        dst.Country = U8(pl.Country->currentText());
        dst.CountryCode = U8(pl.Code->text().toLower());
        dst.Phone = U8(pl.Phone->text());
        dst.Fax = U8(pl.Fax->text());
        dst.Cell = U8(pl.Cell->text());
        dst.Website = U8(pl.Website->text());
    };
    takePlace(home_, card.Home);
    takePlace(work_, card.Work);
    card.Work.Company = U8(company_->text());
    card.Work.JobTitle = U8(jobTitle_->text());
    card.Work.Department = U8(department_->text());
    card.Work.Office = U8(office_->text());
    card.Notes = ToCrLf(notes_->toPlainText());
}

// Called for each edit, but the binding is told just once, when the card goes from unchanged to
// changed. ShowCard and a save reach the owner by other ways.
void CardEditor::FieldChanged()
{
    if (filling_ || !form_->layout().Editable)
        return;
    const bool was = form_->changed();
    form_->SetChanged(true);
    if (save_)
        save_->setEnabled(form_->saveEnabled());
    if (!was)
        MarkEntry();
}

void CardEditor::NamesChanged()
{
    // Clearing the combo box would lose a full name the user typed, so the text is put back once
    // the suggestions are renewed. filling_ hides the steps in between, and the closing
    // FieldChanged counts the edit.
    const QString text = fullName_->currentText();
    filling_ = true;
    fullName_->clear();
    for (const std::string& s : FullNameSuggestions(U8(first_->text()), U8(middle_->text()), U8(last_->text())))
        fullName_->addItem(Q(s));
    fullName_->setEditText(text);
    filling_ = false;
    FieldChanged();
}

// ---- addresses -------------------------------------------------------------------------

void CardEditor::RefreshAddresses(int select)
{
    // Rebuilds the list so that row i is address i of the form; the methods below use the current
    // row as an index on that ground. A `select` outside the list leaves no row chosen.
    addresses_->clear();
    const auto& list = form_->addresses();
    for (size_t i = 0; i < list.size(); ++i) {
        auto* item = new QListWidgetItem(Q(list[i]), addresses_);
        item->setSizeHint(QSize(0, 18));
        if (form_->IsPreferred(i)) {
            QFont f = item->font();
            f.setBold(true);
            item->setFont(f);
            item->setForeground(QColor(0, 0, 128));
        } else {
            item->setForeground(Qt::black);
        }
    }
    if (select >= 0 && select < addresses_->count())
        addresses_->setCurrentRow(select);
    RefreshAddressButtons();
}

void CardEditor::RefreshAddressButtons()
{
    // The buttons act on a chosen row while the list has the focus. They take no focus themselves,
    // so clicking one does not switch it off first. Copying needs no right to edit.
    const bool on = addresses_->hasFocus() && addresses_->currentRow() >= 0;
    const bool editable = form_->layout().Editable;
    addressEdit_->setEnabled(on && editable);
    addressPreferred_->setEnabled(on && editable);
    addressDelete_->setEnabled(on && editable);
    addressCopy_->setEnabled(on);
}

void CardEditor::AddAddress()
{
    if (!form_->layout().Editable)
        return;
    const auto added = form_->AddAddress(U8(addressField_->text()));
    // Text that cannot be an address stays in the field to be corrected. Text that could be one
    // but was not added is cleared, and the card is not marked as changed. Return in the field
    // gets here too, whatever the state of the button.
    if (!added && !CardForm::CanAddAddress(U8(addressField_->text())))
        return;
    addressField_->clear();
    if (added) {
        RefreshAddresses(static_cast<int>(*added));
        FieldChanged();
    }
}

void CardEditor::EditAddress()
{
    const int row = addresses_->currentRow();
    if (row < 0 || !form_->layout().Editable)
        return;
    // Editing takes the address out of the form and puts it into the entry field; it returns to
    // the list when it is added again. Taking it out first leaves no old copy beside the corrected
    // one.
    const std::string address = form_->TakeAddress(static_cast<size_t>(row));
    RefreshAddresses();
    addressField_->setText(Q(address));
    addressField_->setFocus();
    FieldChanged();
}

void CardEditor::SetPreferred()
{
    const int row = addresses_->currentRow();
    if (row < 0 || !form_->layout().Editable)
        return;
    // The form names the row to select afterwards, and the list is redrawn to show the new
    // preferred address in bold.
    if (const auto select = form_->SetPreferred(static_cast<size_t>(row)))
        RefreshAddresses(static_cast<int>(*select));
    FieldChanged();
}

void CardEditor::DeleteAddress()
{
    if (!form_->layout().Editable)
        return;
    const int row = addresses_->currentRow();
    // With no row chosen, Delete clears the entry field and the card stays as it is.
    if (row < 0) {
        addressField_->clear();
        return;
    }
    const auto select = form_->DeleteAddress(static_cast<size_t>(row));
    RefreshAddresses(select ? static_cast<int>(*select) : -1);
    // When no row is left to select, the focus goes to the entry field, ready for a new address.
    if (!select)
        addressField_->setFocus();
    FieldChanged();
}

// ---- photo -----------------------------------------------------------------------------

void CardEditor::AddPhoto()
{
    auto* dialog = new QFileDialog(this, QStringLiteral("Add photo"), QString(),
                                   QStringLiteral("All (*.jpg *.jpeg *.bmp);;JPEG Image File (*.jpg);;"
                                                  "JPEG Image File (*.jpeg);;Bitmaps (*.bmp)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // open() returns at once and the file is chosen later, so the slot tests that the editor still
    // exists.
    QPointer<CardEditor> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& file) {
        if (self)
            self->AddPhotoFile(file);
    });
    dialog->open();
}

// Returns false, with nothing changed, when the card is read-only, the file does not load as a
// picture, or its encoding comes out empty.
bool CardEditor::AddPhotoFile(const QString& path)
{
    if (!form_->layout().Editable)
        return false;
    const auto picture = LoadPhotoFile(path);
    if (!picture)
        return false;
    std::string lines = CardPhotoLines(*picture);
    if (lines.empty())
        return false;
    // Shown first, because the next line moves the text into the form.
    SetPhoto(lines);
    form_->SetPendingPhoto(std::move(lines));
    FieldChanged();
    return true;
}

void CardEditor::SetPhoto(const std::string& base64Lines)
{
    // The picture is decoded from the encoded lines, so the user sees what the card will hold and
    // not the original file. Lines that do not decode leave the present picture.
    if (const auto image = CardPhotoImage(base64Lines)) {
        photo_->setPixmap(QPixmap::fromImage(*image));
        photoDelete_->setEnabled(true);
    }
}

void CardEditor::DeletePhoto()
{
    photo_->setPixmap(QPixmap::fromImage(NoImagePicture()));
    form_->DeletePhoto();
    photoDelete_->setEnabled(false);
    FieldChanged();
}

// ---- PDS, saving -----------------------------------------------------------------------

void CardEditor::CheckPds() { ShowBox(PdsCheckBox(U8(pds_->text()))); }

// `done`, when given, hears whether the card was saved; closeEvent relies on this to go on or to
// stay open. A card that is not bound, or no longer stored, answers false without touching
// anything.
void CardEditor::Save(std::function<void(bool)> done)
{
    if (form_->mode() != CardFormMode::Bound || !StoredNode()) {
        if (done)
            done(false);
        return;
    }
    TakeFields();
    // The store reports the save back to this window while it runs, and ContactsChanged must not
    // reload the fields then.
    saving_ = true;
    const auto out = form_->SaveBound(cardId_, IsoStampNow());
    saving_ = false;
    if (out.PdsInvalid) {
        // The PDS field is on the first page, which may not be the one in view, so that page is
        // opened before the field gets the focus.
        pages_->setCurrentIndex(0);
        pds_->setFocus();
    }
    if (out.Box) {
        // A box means that the save did not go through. `done` waits for the answer, so a close in
        // progress is not decided while the box is still up.
        QPointer<CardEditor> self(this);
        ShowBox(*out.Box, [self, done](int) {
            if (self && done)
                done(false);
        });
        return;
    }
    RefreshAddresses(addresses_->currentRow());
    ShowSaved();
    if (save_)
        save_->setEnabled(false);
    MarkEntry();
    if (done)
        done(true);
}

void CardEditor::SaveCarried()
{
    // The card goes into the contacts as it arrived, not as the fields redraw it.
    const auto match = form_->CarriedMatch();
    QPointer<CardEditor> self(this);
    // Writes a new card when `existing` is empty, else saves over the contact it holds. It runs at
    // once or after the question below, hence the QPointer.
    auto write = [self](std::optional<TContInfo> existing) {
        if (!self)
            return;
        if (const auto box = self->form_->SaveCarried(existing, IsoStampNow())) {
            self->ShowBox(*box);
            return;
        }
        self->save_->setEnabled(false);
    };
    if (!match) {
        write(std::nullopt);
        return;
    }
    // The match is captured by value because the answer comes after this method has returned. An
    // answer other than Yes leaves the contacts as they are.
    ShowBox(CardForm::OverrideQuestion(*match), [write, match](int answer) {
        if (answer == QMessageBox::Yes)
            write(match);
    });
}

void CardEditor::ShowBox(const TCardBox& box, std::function<void(int)> answered)
{
    ShowCardBox(prompts_, this, box, [answered = std::move(answered)](QMessageBox::StandardButton b) {
        if (answered)
            answered(b);
    });
}

// ---- closing and keys ------------------------------------------------------------------

void CardEditor::closeEvent(QCloseEvent* event)
{
    // A close that needs no question is accepted here. Otherwise the event is refused and the
    // questions run in order: unsaved changes first, then a contact still without a name.
    // FinishClose then closes the window a second time, and that event takes the short way.
    const ContactsTree::Node* node = StoredNode();
    if (form_->mode() != CardFormMode::Bound || gone_ || closeConfirmed_ || !node) {
        if (binding_.StateChanged)
            std::exchange(binding_.StateChanged, {})(this, false, false);
        event->accept();
        return;
    }
    event->ignore();
    QPointer<CardEditor> self(this);
    // Runs once unsaved changes are settled, since saving may have given the contact a name.
    auto unnamedCheck = [self] {
        if (!self)
            return;
        const ContactsTree::Node* n = self->StoredNode();
        // A contact with a name, or one that has disappeared meanwhile, needs no further question.
        if (!n || !CardForm::CaptionIsUnnamed(n->Caption)) {
            self->FinishClose({});
            return;
        }
        self->ShowBox(CardForm::UnnamedQuestion(), [self](int answer) {
            if (!self || answer != QMessageBox::Yes)
                return;
            // The id and the callback are copied out, so the deletion does not depend on the
            // window's members. An answer other than Yes has returned above and leaves the window
            // open.
            self->FinishClose([remove = self->binding_.DeleteContact, id = self->cardId_] {
                if (remove)
                    remove(id);
            });
        });
    };
    if (!form_->saveEnabled()) {
        unnamedCheck();
        return;
    }
    ShowBox(CardForm::UnsavedQuestion(), [self, unnamedCheck](int answer) {
        if (!self)
            return;
        // No goes on without saving. Yes goes on when the save succeeded; after a failed one the
        // window stays open with its fields. Cancel does neither, so the window stays as well.
        if (answer == QMessageBox::No)
            unnamedCheck();
        else if (answer == QMessageBox::Yes)
            self->Save([unnamedCheck](bool saved) {
                if (saved)
                    unnamedCheck();
            });
    });
}

void CardEditor::FinishClose(std::function<void()> after)
{
    // The answer may come while the first close is still running, which
    // refuses a second one: close from the event loop instead.
    closeConfirmed_ = true;
    QPointer<CardEditor> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, after = std::move(after)] {
            if (self)
                self->close();
            // Runs after the close, so a contact is deleted when its editor is already shut.
            // Deletion of the window itself is deferred by Qt, so it does not happen inside
            // close().
            if (after)
                after();
        },
        Qt::QueuedConnection);
}

void CardEditor::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // QDialog answers Escape with reject(), which hides the dialog without a close event and
        // so would skip the questions about unsaved changes.
        close();
        return;
    }
    // Return and Enter belong to the field that has them, never to a default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}

bool CardEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == addressField_ && event->type() == QEvent::KeyPress) {
        // The first Escape clears a half-typed address and is swallowed here. With the field
        // empty, the next one passes on to the dialog and closes it.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !addressField_->text().isEmpty()) {
            addressField_->clear();
            return true;
        }
    }
    if (watched == addresses_) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
            DeleteAddress();
            return true;
        }
        if (event->type() == QEvent::FocusIn)
            RefreshAddressButtons();
        if (event->type() == QEvent::FocusOut) {
            // The selection goes with the focus, so the address buttons do not stay enabled for a
            // row the user has left.
            addresses_->setCurrentRow(-1);
            addresses_->clearSelection();
            RefreshAddressButtons();
        }
    }
    if (watched == addresses_->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* me = static_cast<QMouseEvent*>(event);
        // A click below the last address goes to the entry field and is swallowed, so that the
        // list does not take the focus back. The position is relative to the viewport, as itemAt
        // expects.
        if (!addresses_->itemAt(me->position().toPoint()) && form_->layout().Editable) {
            addressField_->setFocus();
            return true;
        }
    }
    for (Place* p : {&home_, &work_})
        if (watched == p->Country && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Enter takes the full name of the current list entry in place of what stands in the
            // field. The change of text also renews the country code through the handler set in
            // Build. With no current entry the key passes on.
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && p->Country->currentIndex() >= 0) {
                p->Country->setEditText(p->Country->itemText(p->Country->currentIndex()));
                if (QLineEdit* e = p->Country->lineEdit())
                    e->selectAll();
                return true;
            }
        }
    return QDialog::eventFilter(watched, event);
}

} // namespace velmar::ui
