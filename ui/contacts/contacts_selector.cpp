/*
 * Runs the dialog that picks one contact card or a list of message recipients. The choice itself
 * lives in `session_`: a widget handler passes the user's action to it, then redraws the widgets
 * from it through ShowTree, ShowRecipients and ShowState. Tree items carry their node id as item
 * data, which is how a click finds its way back to a session node. Build has to run before the
 * tree is loaded and shown, since those steps write into the widgets. On Accept the session's
 * result goes to the callback given to Select, after the dialog has closed.
 */
#include "ui/contacts/contacts_selector.h"

#include "ui/app/app_state.h"
#include "ui/common/icons.h"
#include "ui/common/prompts.h"
#include "ui/common/text.h"
#include "ui/contacts/card_editor.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <functional>

namespace velmar::ui {

namespace {

// Item data role holding the ContactsTree node id as qulonglong. ShowTree writes it; the
// selection, icon and search-for-current code read it back with toULongLong.
constexpr int kNodeRole = Qt::UserRole + 1;

QPushButton* Button(const QString& text, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    // Push buttons in a QDialog are auto-default, so Enter in the find field would also press one
    // of them. With this off, Enter only reaches the returnPressed connection made in Build.
    b->setAutoDefault(false);
    return b;
}

// 0x00BBGGRR as stored.
QColor EntryColor(int32_t c)
{
    // Red is the low byte: 0x000080FF gives red 255, green 128, blue 0. The top byte is masked
    // away.
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

} // namespace

// Returns as soon as the dialog is shown; the answer comes later through `chosen`. The dialog
// deletes itself on closing, so the returned pointer must not be used after that.
ContactsSelector* ContactsSelector::Select(AppState& app, QWidget* parent, ContactsSelection::Mode mode, Chosen chosen,
                                           Prompts* prompts)
{
    // The dialog keeps a reference to the Prompts, not a copy, so one passed in has to outlive it.
    auto* w = new ContactsSelector(app, parent, mode, std::move(chosen), prompts ? *prompts : DefaultPrompts());
    w->open();
    return w;
}

ContactsSelector::ContactsSelector(AppState& app, QWidget* parent, ContactsSelection::Mode mode, Chosen chosen,
                                   Prompts& prompts)
    : QDialog(parent), app_(app), prompts_(prompts), session_(mode, app.contacts()), chosen_(std::move(chosen))
{
    setObjectName(QStringLiteral("ContactsSelector"));
    setWindowTitle(QStringLiteral("Contacts"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Must precede the first ShowTree and ShowState, which use the widgets made here without
    // checking for null.
    Build();
    // A card added or saved in another window meanwhile shows here too.
    session_.changed = [this] {
        ShowTree();
        ShowState();
    };
    // Loading and filling the tree run on the UI thread, so the wait cursor covers both.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    session_.LoadAll();
    ShowTree();
    QApplication::restoreOverrideCursor();
    // ShowTree blocks the tree's signals, so the buttons and the selection field do not follow by
    // themselves and are set here.
    ShowState();
}

// Creates the widgets and connects them. The mode decides whether the recipients side is shown and
// whether a double click adds an entry.
void ContactsSelector::Build()
{
    const bool addressees = session_.mode() == ContactsSelection::Mode::Addressees;
    auto* top = new QHBoxLayout(this);

    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Type name, e-mail or select from list"), this));
    auto* findRow = new QHBoxLayout;
    find_ = new QLineEdit(this);
    find_->setObjectName(QStringLiteral("FindField"));
    findBt_ = Button(QStringLiteral("Find"), QStringLiteral("FindBt"), this);
    allBt_ = Button(QStringLiteral("All"), QStringLiteral("AllBt"), this);
    findRow->addWidget(find_, 1);
    findRow->addWidget(findBt_);
    findRow->addWidget(allBt_);
    left->addLayout(findRow);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("ContactsTree"));
    tree_->setHeaderHidden(true);
    tree_->setStyleSheet(QStringLiteral("QTreeWidget::item:selected { background: #ADD8E6; }"));
    left->addWidget(tree_, 1);
    auto* selRow = new QHBoxLayout;
    selectionField_ = new QLineEdit(this);
    selectionField_->setObjectName(QStringLiteral("SelectionField"));
    selectionField_->setReadOnly(true);
    view_ = Button(QStringLiteral("View"), QStringLiteral("ViewBt"), this);
    selRow->addWidget(selectionField_, 1);
    selRow->addWidget(view_);
    left->addLayout(selRow);
    auto* buttons = new QHBoxLayout;
    accept_ = Button(QStringLiteral("Accept"), QStringLiteral("AcceptBt"), this);
    cancel_ = Button(QStringLiteral("Cancel"), QStringLiteral("CancelBt"), this);
    buttons->addStretch(1);
    buttons->addWidget(accept_);
    buttons->addWidget(cancel_);
    left->addLayout(buttons);
    top->addLayout(left, 1);

    recipientsPart_ = new QWidget(this);
    auto* right = new QVBoxLayout(recipientsPart_);
    right->setContentsMargins(0, 0, 0, 0);
    recipientsLabel_ = new QLabel(QStringLiteral("Message recipients"), recipientsPart_);
    recipientsLabel_->setObjectName(QStringLiteral("RecipientsLabel"));
    right->addWidget(recipientsLabel_);
    recipients_ = new QListWidget(recipientsPart_);
    recipients_->setObjectName(QStringLiteral("Recipients"));
    right->addWidget(recipients_, 1);
    auto* rb = new QHBoxLayout;
    add_ = Button(QStringLiteral("Add"), QStringLiteral("AddBt"), recipientsPart_);
    remove_ = Button(QStringLiteral("Remove"), QStringLiteral("RemoveBt"), recipientsPart_);
    rb->addWidget(add_);
    rb->addWidget(remove_);
    right->addLayout(rb);
    top->addWidget(recipientsPart_, 1);
    recipientsPart_->setEnabled(addressees);
    // At 270 pixels the card mode has no room for the recipients.
    recipientsPart_->setVisible(addressees);
    resize(session_.clientWidth(), 420);

    // Fires on each edit, including a clear() from code, which is why the All handler blocks it.
    connect(find_, &QLineEdit::textChanged, this, [this](const QString& t) {
        session_.FindTextChanged(U8(t));
        ShowTree();
        ShowState();
    });
    // click() does nothing on a disabled button, so Enter obeys the same findEnabled state as the
    // mouse.
    connect(find_, &QLineEdit::returnPressed, findBt_, &QPushButton::click);
    connect(findBt_, &QPushButton::clicked, this, [this] {
        if (find_->text().isEmpty())
            return;
        session_.Find(U8(find_->text()));
        ShowTree();
        ShowState();
    });
    connect(allBt_, &QPushButton::clicked, this, [this] {
        {
            // Without the blocker, clear() would emit textChanged and run a find-text change and a
            // redraw before All() has its turn.
            const QSignalBlocker block(find_);
            find_->clear();
        }
        session_.All();
        ShowTree();
        ShowState();
    });
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // No current item is passed on as kRoot, the value that stands for "nothing selected"
        // throughout this dialog.
        session_.Select(item ? item->data(0, kNodeRole).toULongLong() : ContactsTree::kRoot);
        ShowState();
    });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (session_.mode() == ContactsSelection::Mode::Addressees)
            AddSelected();
    });
    // Swaps a folder's picture as it opens or closes. Address lines and cards keep theirs. The two
    // connections below each hold a copy of this lambda, since the local one is gone when Build
    // returns.
    auto folderIcon = [this](QTreeWidgetItem* item, bool open) {
        const ContactsTree::NodeId id = item->data(0, kNodeRole).toULongLong();
        const ContactsTree::Node* node = session_.tree().Find(id);
        if (node && !session_.IsAddressNode(id) && node->Info.Kind == kContactFolder)
            item->setIcon(0, style()->standardIcon(open ? QStyle::SP_DirOpenIcon : QStyle::SP_DirClosedIcon));
    };
    connect(tree_, &QTreeWidget::itemExpanded, this, [folderIcon](QTreeWidgetItem* i) { folderIcon(i, true); });
    connect(tree_, &QTreeWidget::itemCollapsed, this, [folderIcon](QTreeWidgetItem* i) { folderIcon(i, false); });
    // A scroll area gets its mouse presses on the viewport, so eventFilter has to watch that and
    // not the tree itself.
    tree_->viewport()->installEventFilter(this);
    connect(view_, &QPushButton::clicked, this, [this] {
        const std::string id = session_.ViewCardId();
        if (!id.empty())
            CardEditor::OpenCardId(app_, this, id, true, &prompts_);
    });
    connect(add_, &QPushButton::clicked, this, &ContactsSelector::AddSelected);
    connect(remove_, &QPushButton::clicked, this, [this] {
        const int row = recipients_->currentRow();
        if (row < 0)
            return;
        // Remove answers with the row to select next, or nothing, which becomes -1 and leaves no
        // row selected.
        const auto next = session_.Remove(static_cast<size_t>(row));
        ShowRecipients(next ? static_cast<int>(*next) : -1);
        ShowState();
    });
    connect(accept_, &QPushButton::clicked, this, &ContactsSelector::Accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// Rebuilds the whole tree from the session, depth first, and makes the session's selected node
// current again. Old items are deleted, so no QTreeWidgetItem pointer may be kept across a call.
void ContactsSelector::ShowTree()
{
    // clear() would otherwise report a null current item, and the handler would set the session's
    // selection to kRoot before it can be restored below.
    const QSignalBlocker block(tree_);
    tree_->clear();
    const ContactsTree& tree = session_.tree();
    // A std::function, because the lambda calls itself by name for the children.
    std::function<void(ContactsTree::NodeId, QTreeWidgetItem*)> add = [&](ContactsTree::NodeId parent,
                                                                          QTreeWidgetItem* into) {
        for (ContactsTree::NodeId id : tree.Children(parent)) {
            const ContactsTree::Node* node = tree.Find(id);
            // A null `into` marks the top level, whose items belong to the tree widget directly.
            auto* item = into ? new QTreeWidgetItem(into) : new QTreeWidgetItem(tree_);
            item->setText(0, Q(node->Caption));
            item->setData(0, kNodeRole, QVariant::fromValue<qulonglong>(id));
            if (session_.IsAddressNode(id)) {
                item->setIcon(0, GlyphIcon(Glyph::Card, session_.IsPreferredAddressNode(id) ? 1 : 0));
                item->setForeground(0, Qt::gray);
            } else {
                // New items start collapsed, so folders get the closed picture; the itemExpanded
                // handler changes it.
                item->setIcon(0, node->Info.Kind == kContactFolder ? style()->standardIcon(QStyle::SP_DirClosedIcon)
                                                                   : GlyphIcon(Glyph::Card, 1));
                item->setForeground(0, EntryColor(node->Info.Color));
            }
            add(id, item);
        }
    };
    add(ContactsTree::kRoot, nullptr);
    QTreeWidgetItem* current = nullptr;
    if (session_.selected() != ContactsTree::kRoot) {
        // Stops at the first match. If the selected node is not in the tree being shown, `current`
        // stays null and no item is highlighted.
        for (QTreeWidgetItemIterator it(tree_); *it && !current; ++it)
            if ((*it)->data(0, kNodeRole).toULongLong() == session_.selected())
                current = *it;
    }
    tree_->setCurrentItem(current);
}

// Refills the list from the session and selects row `select`. A value outside the new list, such
// as -1, leaves no row selected.
void ContactsSelector::ShowRecipients(int select)
{
    recipients_->clear();
    for (const TContInfo& r : session_.recipients())
        recipients_->addItem(Q(ContactsSelection::RecipientText(r)));
    if (select >= 0 && select < recipients_->count())
        recipients_->setCurrentRow(select);
}

// Copies the session's text and enabled flags into the widgets. No rule is decided here, so it has
// to be called after each change to the session.
void ContactsSelector::ShowState()
{
    selectionField_->setText(Q(session_.selectionText()));
    findBt_->setEnabled(session_.findEnabled());
    allBt_->setEnabled(session_.allEnabled());
    view_->setEnabled(session_.viewEnabled());
    add_->setEnabled(session_.addEnabled());
    remove_->setEnabled(session_.removeEnabled());
    accept_->setEnabled(session_.acceptEnabled());
}

void ContactsSelector::AddSelected()
{
    // A returned box means the entry was not added: its text is shown and the list stays as it is.
    if (const auto box = session_.Add()) {
        prompts_.Inform(this, Q(box->Caption), Q(box->Text), Q(box->Detail));
        return;
    }
    // The count is read before the list is refilled, so it is the index of a newly appended
    // recipient: with two shown, 2 selects the third.
    ShowRecipients(recipients_->count());
    ShowState();
}

void ContactsSelector::Accept()
{
    std::vector<std::string> result = session_.Accept();
    // accept() closes the dialog, which is then deleted because of WA_DeleteOnClose. With the
    // result and the callback in locals, the callback runs without touching any member.
    Chosen chosen = std::move(chosen_);
    accept();
    if (chosen)
        chosen(std::move(result));
}

// Lets a press on the empty part of the tree drop the selection. The event is passed on to the
// base class either way.
bool ContactsSelector::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tree_->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* me = static_cast<QMouseEvent*>(event);
        if (!tree_->itemAt(me->position().toPoint())) {
            tree_->setCurrentItem(nullptr);
            tree_->clearSelection();
            // setCurrentItem(nullptr) signals nothing when no item was current, yet the session
            // may still hold a selection, so it is told directly.
            session_.Select(ContactsTree::kRoot);
            ShowState();
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace velmar::ui
