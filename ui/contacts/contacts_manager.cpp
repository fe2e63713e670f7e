/*
 * Shows the contacts as a tree in a single window and turns clicks, keys, menu commands and drops
 * into calls on a session object that holds the tree, the selection and the search state. After a
 * change the window shows the session's message box or rebuilds the view from the session, so the
 * view is a picture of the session and not a second source. Open card editors are kept by card id
 * and report back through callbacks. File, colour and text choices continue in callbacks, which
 * first check that the window still exists. While a backup or restore runs, busy_ holds back the
 * editing commands and closing.
 */
#include "ui/contacts/contacts_manager.h"

#include "core/common/atomic_file.h"
#include "core/common/file_util.h"
#include "ui/accounts/backup_window.h"
#include "ui/app/app_state.h"
#include "ui/common/icons.h"
#include "ui/common/prompts.h"
#include "ui/common/sliding_panel.h"
#include "ui/common/text.h"
#include "ui/contacts/card_editor.h"
#include "ui/contacts/contacts_tree_model.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCollator>
#include <QColorDialog>
#include <QDate>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace velmar::ui {

namespace {

// Becomes null by itself when the window is destroyed, so the next Open makes a new one instead of
// raising a dead pointer.
QPointer<ContactsManager> g_instance;

// The tree view: drops and keys go to the window, clicks on empty space
// clear the selection.
class ContactsView final : public QTreeView {
public:
    using QTreeView::QTreeView;
    // Receives the dragged entry and the entry under the pointer; the second is empty for a drop
    // on free space.
    std::function<void(ContactsTree::NodeId, std::optional<ContactsTree::NodeId>)> dropped;
    // Returns true when the window has used the key; false leaves it to the tree view, which is
    // how the arrow keys still move.
    std::function<bool(int, Qt::KeyboardModifiers)> key;
    std::function<void()> clearedSelection;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (event->mimeData()->hasFormat(QString::fromLatin1(ContactsTreeModel::kMimeType)))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        // The base class runs first for its scrolling and drop indicator. It may also refuse the
        // position, so acceptance for contact entries is set after it and has the last word.
        QTreeView::dragMoveEvent(event);
        if (event->mimeData()->hasFormat(QString::fromLatin1(ContactsTreeModel::kMimeType)))
            event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override
    {
        const QByteArray data = event->mimeData()->data(QString::fromLatin1(ContactsTreeModel::kMimeType));
        bool ok = false;
        // The drag carries the entry's id as decimal text. Data that is not a number leaves `ok`
        // false and the drop ends without calling the window.
        const auto dragged = ContactsTree::NodeId(data.toULongLong(&ok));
        // The window moves the entry itself; the view must not remove a row.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        // The base class's dropEvent is not called, so the view has to be taken out of its
        // dragging state here.
        setState(NoState);
        if (!ok || !dropped)
            return;
        const QModelIndex at = indexAt(event->position().toPoint());
        std::optional<ContactsTree::NodeId> target;
        if (at.isValid())
            target = ContactsTreeModel::NodeOf(at);
        // After the drag has ended: the window may rebuild the model.
        QMetaObject::invokeMethod(this, [this, dragged, target] { dropped(dragged, target); }, Qt::QueuedConnection);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // During an in-place rename the keys stay with the view, so Delete or Escape does not run
        // a command on the entry whose name is being typed.
        if (state() != EditingState && key && key(event->key(), event->modifiers())) {
            event->accept();
            return;
        }
        QTreeView::keyPressEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // A press on free space drops the current index as well as the selection. The callback is
        // called in addition because currentChanged is not emitted when there was no current row
        // to begin with.
        if (!indexAt(event->position().toPoint()).isValid()) {
            clearSelection();
            setCurrentIndex({});
            if (clearedSelection)
                clearedSelection();
        }
        QTreeView::mousePressEvent(event);
    }
};

// Opens the dialog without blocking; it deletes itself when closed. Cancelling produces no call of
// `answer` at all, so callers must not wait for one to clean up.
void DefaultColorChooser(QWidget* parent, const QColor& initial, ContactsManager::ColorAnswer answer)
{
    auto* dialog = new QColorDialog(initial, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QColorDialog::colorSelected, dialog, [answer](const QColor& c) { answer(c); });
    dialog->open();
}

QMessageBox::Icon BoxIcon(TContactsBox::Icon icon)
{
    switch (icon) {
    case TContactsBox::Icon::Information: return QMessageBox::Information;
    case TContactsBox::Icon::Warning: return QMessageBox::Warning;
    case TContactsBox::Icon::Question: return QMessageBox::Question;
    }
    return QMessageBox::Information;
}

// The keys named in these texts are handled in ContactsManager::Key, so a changed key has to be
// changed in both places. A value outside the listed commands gives an empty text.
QString CommandText(ContactsCommand command)
{
    switch (command) {
    case ContactsCommand::OpenCard: return QStringLiteral("Open card (Double click)");
    case ContactsCommand::AddFolder: return QStringLiteral("Add folder (Ctrl+Ins key)");
    case ContactsCommand::AddCard: return QStringLiteral("Add card (Ins key)");
    case ContactsCommand::Rename: return QStringLiteral("Rename (F2 key)");
    case ContactsCommand::Color: return QStringLiteral("Color (F3 key)");
    case ContactsCommand::Delete: return QStringLiteral("Delete (Del key)");
    case ContactsCommand::Sort: return QStringLiteral("Sort");
    case ContactsCommand::Expand: return QStringLiteral("Expand folders");
    case ContactsCommand::Contract: return QStringLiteral("Contract folders");
    case ContactsCommand::CloseCard: return QStringLiteral("Close card (Escape key)");
    }
    return {};
}

// The style reads these pictures from image files; once per program is enough.
QIcon StyleIcon(QStyle::StandardPixmap which)
{
    // The map is never deleted, so its icons are not destroyed during static cleanup, when the
    // QApplication may already be gone. PanelGlyph does the same.
    static auto* icons = new std::map<QStyle::StandardPixmap, QIcon>;
    auto it = icons->find(which);
    if (it == icons->end())
        it = icons->emplace(which, QApplication::style()->standardIcon(which)).first;
    return it->second;
}

// Painted once for every window that opens.
QIcon PanelGlyph(Glyph glyph)
{
    static auto* icons = new std::map<Glyph, QIcon>;
    auto it = icons->find(glyph);
    if (it == icons->end())
        it = icons->emplace(glyph, GlyphIcon(glyph)).first;
    return it->second;
}

QToolButton* PanelButton(QWidget* parent, const QString& name, const QString& hint, const QIcon& icon)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setToolTip(hint);
    b->setIcon(icon);
    b->setAutoRaise(true);
    return b;
}

} // namespace

// One window at a time: a second call brings the existing one to the front and ignores the parent
// and prompts it was given. Closing deletes the window, which clears g_instance for the next call.
ContactsManager* ContactsManager::Open(AppState& app, QWidget* parent, Prompts* prompts)
{
    if (g_instance) {
        if (g_instance->isMinimized())
            g_instance->showNormal();
        g_instance->raise();
        g_instance->activateWindow();
        return g_instance;
    }
    auto* w = new ContactsManager(app, parent, prompts ? *prompts : DefaultPrompts());
    w->setAttribute(Qt::WA_DeleteOnClose);
    g_instance = w;
    w->show();
    return w;
}

ContactsManager* ContactsManager::Instance() { return g_instance; }

// The order matters here. Build needs the session because the tree model refers to it, and the
// `changed` hook is set after Build because it uses the model. Loading comes last, when there is a
// view to show the result.
ContactsManager::ContactsManager(AppState& app, QWidget* parent, Prompts& prompts)
    : QWidget(parent, Qt::Window), app_(app), prompts_(prompts), chooseFile_(DesktopFileChooser),
      chooseColor_(DefaultColorChooser)
{
    setObjectName(QStringLiteral("ContactsManager"));
    setWindowTitle(QStringLiteral("Contacts Manager"));
    // Captions compare as the user's language does, ignoring letter case.
    auto collator = std::make_shared<QCollator>();
    // The comparison function shares ownership of the collator, so it lives as long as any copy of
    // the function that the session keeps.
    collator->setCaseSensitivity(Qt::CaseInsensitive);
    session_ = std::make_unique<ContactsManagerSession>(
        app.contacts(), [collator](std::string_view a, std::string_view b) { return collator->compare(Q(a), Q(b)); });
    // An editor never outlives the card it shows.
    session_->releaseEditor = [this](const std::string& cardId, const void*) {
        // The entry leaves the map before the editor is closed, because closing can report through
        // StateChanged, which searches and erases in the same map. A card without an editor is
        // simply passed over.
        const auto it = editors_.find(cardId);
        if (it == editors_.end())
            return;
        QPointer<CardEditor> editor = it->second;
        editors_.erase(it);
        if (editor)
            editor->CloseForGone();
    };
    Build();
    // Another window or the store changed the contacts: shown as they are now.
    session_->changed = [this](std::optional<NodeId> only) {
        // With an id, one row is redrawn and folders, scrolling and selection stay as they are;
        // without one the whole view is read again.
        if (only)
            model_->Refresh(*only);
        else
            Rebuild();
    };
    // The outcome is kept until the view shows whatever the session holds, and a failure is
    // reported after that. An empty tree opens the bottom panel, so the buttons for a first folder
    // or card are in sight.
    const auto loaded = session_->Load();
    Rebuild();
    if (session_->tree().Empty())
        panel_->Expand();
    if (!loaded)
        prompts_.Warn(this, QStringLiteral("Open document..."), QStringLiteral("Error occurred"), Q(loaded.error()));
    resize(360, 480);
}

ContactsManager::~ContactsManager()
{
    // The editors, children of this window, go with it; nothing calls back here.
    session_->releaseEditor = {};
    // Both hooks are emptied before the session goes, since they capture this window and would
    // otherwise reach members that are being torn down.
    session_->changed = {};
    session_.reset();
}

void ContactsManager::Build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->setSpacing(3);

    auto* top = new QHBoxLayout;
    findEdit_ = new QLineEdit(this);
    findEdit_->setObjectName(QStringLiteral("FindEdit"));
    findBt_ = new QPushButton(QStringLiteral("Find"), this);
    findBt_->setObjectName(QStringLiteral("FindBt"));
    allBt_ = new QPushButton(QStringLiteral("All"), this);
    allBt_->setObjectName(QStringLiteral("AllBt"));
    for (QPushButton* b : {findBt_, allBt_})
        b->setAutoDefault(false);
    top->addWidget(findEdit_, 1);
    top->addWidget(findBt_);
    top->addWidget(allBt_);
    layout->addLayout(top);
    // textChanged also fires when the program sets the text, so code in this class that changes
    // the field blocks its signals first.
    connect(findEdit_, &QLineEdit::textChanged, this, &ContactsManager::FindTextEdited);
    connect(findEdit_, &QLineEdit::returnPressed, this, &ContactsManager::FindClicked);
    connect(findBt_, &QPushButton::clicked, this, &ContactsManager::FindClicked);
    connect(allBt_, &QPushButton::clicked, this, &ContactsManager::AllClicked);

    auto* view = new ContactsView(this);
    view_ = view;
    view_->setObjectName(QStringLiteral("ContactsTree"));
    // The model keeps working on the session it is given here. Its failed saves arrive as a signal
    // and end in the same message box as failures of the window's own commands.
    model_ = new ContactsTreeModel(*session_, this);
    connect(model_, &ContactsTreeModel::saveFailed, this,
            [this](const QString& text) { ShowBox(ContactsManagerSession::SaveFailedBox(U8(text))); });
    // Every row is one line of the same font with a picture of one size, so
    // the view measures one row instead of each of thousands.
    view_->setUniformRowHeights(true);
    view_->setModel(model_);
    view_->header()->hide();
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    // No click or key starts an edit by itself; in-place editing begins when Rename calls edit().
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setDragEnabled(true);
    view_->setAcceptDrops(true);
    view_->viewport()->setAcceptDrops(true);
    view_->setDropIndicatorShown(true);
    view_->setDragDropMode(QAbstractItemView::DragDrop);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(view_, 1);
    view->dropped = [this](NodeId dragged, std::optional<NodeId> target) { DropEntry(dragged, target); };
    view->key = [this](int key, Qt::KeyboardModifiers m) { return Key(key, m); };
    view->clearedSelection = [this] { SelectNode(std::nullopt); };
    // The selection model exists only once setModel has been called, so this connection has to
    // come after it. Index changes made by Rebuild are skipped: they would replace the session's
    // selection with a passing state of the view.
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (refreshing_)
                    return;
                session_->Select(current.isValid() ? std::optional<NodeId>(ContactsTreeModel::NodeOf(current))
                                                   : std::nullopt);
                RefreshButtons();
            });
    connect(view_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        // OpenCard works on the session's selection, so the clicked entry is selected first. For a
        // folder OpenCard returns without doing anything, and the view's own expanding on double
        // click remains.
        session_->Select(ContactsTreeModel::NodeOf(index));
        OpenCard();
    });
    // The session remembers which folders are open, and Rebuild restores them from there. Without
    // the guard, the folders Rebuild opens would be written back while it is still walking the
    // session's list.
    auto expandedChanged = [this](const QModelIndex& index, bool expanded) {
        if (refreshing_)
            return;
        const NodeId node = ContactsTreeModel::NodeOf(index);
        session_->SetExpanded(node, expanded);
        model_->Refresh(node);
    };
    connect(view_, &QTreeView::expanded, this, [expandedChanged](const QModelIndex& i) { expandedChanged(i, true); });
    connect(view_, &QTreeView::collapsed, this, [expandedChanged](const QModelIndex& i) { expandedChanged(i, false); });
    connect(view_, &QWidget::customContextMenuRequested, this, &ContactsManager::ShowMenu);

    // The bottom panel: ten steps of three pixels up to 35.
    panel_ = new SlidingPanel(SlidingPanel::Direction::Up, 5, 35, this);
    panel_->setObjectName(QStringLiteral("BottomPanel"));
    newFolderBt_ = PanelButton(panel_, QStringLiteral("NewFolderBt"),
                               QStringLiteral("Create new folder (or press <Ctrl+Ins> key)"), PanelGlyph(Glyph::CreateFolder));
    newCardBt_ = PanelButton(panel_, QStringLiteral("NewCardBt"), QStringLiteral("Create new card (or press <Insert> key)"),
                             PanelGlyph(Glyph::Card));
    deleteBt_ = PanelButton(panel_, QStringLiteral("DeleteBt"), QStringLiteral("Delete (or press <Delete> key)"),
                            PanelGlyph(Glyph::Delete));
    backupBt_ = PanelButton(panel_, QStringLiteral("BackupBt"), QStringLiteral("Make a backup copy of all your contacts"),
                            StyleIcon(QStyle::SP_DialogSaveButton));
    restoreBt_ = PanelButton(panel_, QStringLiteral("RestoreBt"),
                             QStringLiteral("Restore backup copy (will override existing contacts)"),
                             StyleIcon(QStyle::SP_DialogOpenButton));
    for (QToolButton* b : {newFolderBt_, newCardBt_, deleteBt_, backupBt_, restoreBt_})
        panel_->AddButton(b);
    connect(newFolderBt_, &QToolButton::clicked, this, &ContactsManager::AddFolder);
    connect(newCardBt_, &QToolButton::clicked, this, &ContactsManager::AddCard);
    connect(deleteBt_, &QToolButton::clicked, this, &ContactsManager::Delete);
    connect(backupBt_, &QToolButton::clicked, this, &ContactsManager::Backup);
    connect(restoreBt_, &QToolButton::clicked, this, &ContactsManager::Restore);
    layout->addWidget(panel_);
}

// ---- showing the session -------------------------------------------------------------

void ContactsManager::Rebuild()
{
    // Stays set through the reset, the expanding and the selecting below, so that the view's
    // signals do not alter the session that is being displayed.
    refreshing_ = true;
    model_->Reset();
    // The view's folders open as the session has them; the reset has
    // closed every other one already. Only the expanded ones are visited:
    // walking thousands of cards would touch every entry of the tree.
    const ContactsTree& tree = session_->tree();
    for (const NodeId id : session_->expandedNodes()) {
        // A folder without entries has nothing to open in the view and is skipped; the session
        // still counts it as expanded.
        if (!tree.Children(id).empty())
            view_->setExpanded(model_->IndexOf(id), true);
    }
    // The selection is restored after the folders, once the rows have their places. Scrolling to
    // an entry can open its parent folders in the view, and with refreshing_ still set that is not
    // recorded as the user's doing.
    const auto selected = session_->selected();
    if (selected) {
        const QModelIndex index = model_->IndexOf(*selected);
        view_->setCurrentIndex(index);
        view_->scrollTo(index);
    } else {
        view_->clearSelection();
        view_->setCurrentIndex({});
    }
    refreshing_ = false;
    // The handler of currentChanged was held off above, so the buttons are brought in line once
    // here.
    RefreshButtons();
}

// The panel buttons need both an idle window and the session's permission. Find and All follow the
// session alone. Call this after anything that changes the selection, the search state or busy_.
void ContactsManager::RefreshButtons()
{
    const bool free = !busy_;
    newFolderBt_->setEnabled(free && session_->buttonEnabled(ContactsButton::NewFolder));
    newCardBt_->setEnabled(free && session_->buttonEnabled(ContactsButton::NewCard));
    deleteBt_->setEnabled(free && session_->buttonEnabled(ContactsButton::Delete));
    backupBt_->setEnabled(free && session_->buttonEnabled(ContactsButton::Backup));
    restoreBt_->setEnabled(free && session_->buttonEnabled(ContactsButton::Restore));
    findBt_->setEnabled(session_->findEnabled());
    allBt_->setEnabled(session_->searchMode());
}

// Tells the session only. The view is not touched, so the caller must have set its current row
// already.
void ContactsManager::SelectNode(std::optional<NodeId> node)
{
    session_->Select(node);
    RefreshButtons();
}

// Shows a box of the session. The pressed button reaches `answered` as an int to be compared with
// the QMessageBox values; a box that merely informs is shown without a callback and has a single
// OK button.
void ContactsManager::ShowBox(const TContactsBox& box, std::function<void(int)> answered)
{
    const auto buttons = box.Choice == TContactsBox::Buttons::YesNoCancel
                             ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                             : QMessageBox::StandardButtons(QMessageBox::Ok);
    prompts_.Ask(this, Q(box.Text.Caption), Q(box.Text.Text), Q(box.Text.Detail), buttons, QMessageBox::NoButton,
                 BoxIcon(box.Kind), [answered = std::move(answered)](QMessageBox::StandardButton b) {
                     if (answered)
                         answered(b);
                 });
}

// True means the caller must stop, and the user has already been told why. It is asked before a
// search, a return to the full tree and a restore.
bool ContactsManager::RefuseWhileUnsaved()
{
    // Replacing the tree would close these editors and lose their changes.
    if (!session_->HasUnsavedEditors())
        return false;
    ShowBox(ContactsManagerSession::UnsavedEditorsBox());
    return true;
}

// Null for a folder, for a card without an editor, and for an editor that has been destroyed while
// its map entry remained. Find is dereferenced without a test because isCard has just confirmed
// the entry.
CardEditor* ContactsManager::editorOf(NodeId node) const
{
    if (!session_->isCard(node))
        return nullptr;
    const auto it = editors_.find(session_->tree().Find(node)->Info.Id);
    return it == editors_.end() ? nullptr : it->second.data();
}

void ContactsManager::ShowFailure(const Result<void>& result)
{
    if (!result)
        ShowBox(ContactsManagerSession::SaveFailedBox(result.error()));
}

// ---- find ----------------------------------------------------------------------------

void ContactsManager::FindTextEdited(const QString& text)
{
    // The tree is exchanged only when the field goes from empty to filled or back: "" to "a" and
    // "a" to "" count, "a" to "ab" does not. So further typing neither rebuilds the view nor asks
    // about unsaved editors.
    const bool replacesTree = lastFindText_.isEmpty() != text.isEmpty();
    if (replacesTree && RefuseWhileUnsaved()) {
        // Puts the former text back when the change is refused. Unblocked, setText would enter
        // this method again. lastFindText_ is left alone and still matches the field.
        const QSignalBlocker block(findEdit_);
        findEdit_->setText(lastFindText_);
        return;
    }
    lastFindText_ = text;
    session_->SetFindText(U8(text));
    if (replacesTree)
        Rebuild();
    else
        RefreshButtons();
}

void ContactsManager::FindClicked()
{
    // Return in the field gets here even when the Find button is disabled, so the condition is
    // tested again.
    if (!session_->findEnabled() || RefuseWhileUnsaved())
        return;
    session_->Find();
    Rebuild();
}

void ContactsManager::AllClicked()
{
    if (!session_->searchMode() || RefuseWhileUnsaved())
        return;
    session_->All();
    {
        // The signal is blocked because FindTextEdited would treat the clearing as a change of its
        // own and rebuild as well. lastFindText_ is therefore cleared by hand: if "ann" stayed in
        // it, the next letter typed would not count as leaving an empty field.
        const QSignalBlocker block(findEdit_);
        findEdit_->clear();
    }
    lastFindText_.clear();
    Rebuild();
}

// ---- menu and keys -------------------------------------------------------------------

void ContactsManager::ShowMenu(const QPoint& pos)
{
    const QModelIndex at = view_->indexAt(pos);
    if (at.isValid())
        view_->setCurrentIndex(at);
    else
        view_->setCurrentIndex({});
    // The commands act on the session's selection, so the row under the pointer is selected before
    // the menu is filled. This is done directly because currentChanged stays silent when that row
    // was already the current one.
    session_->Select(at.isValid() ? std::optional<NodeId>(ContactsTreeModel::NodeOf(at)) : std::nullopt);
    RefreshButtons();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ContactsMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (ContactsCommand command : session_->MenuCommands()) {
        if (command == ContactsCommand::Sort || command == ContactsCommand::Expand)
            menu->addSeparator();
        // The item is disabled if work is running now; Run tests busy_ again, since a menu can
        // still be open when work begins.
        QAction* action = menu->addAction(CommandText(command));
        action->setEnabled(!busy_);
        connect(action, &QAction::triggered, this, [this, command] { Run(command); });
    }
    if (session_->editingAllowed()) {
        menu->addSeparator();
        QAction* exportAction = menu->addAction(QStringLiteral("Export as vCard..."));
        QAction* importAction = menu->addAction(QStringLiteral("Import vCard..."));
        exportAction->setEnabled(!busy_ && !session_->tree().Empty());
        // Imported cards need a place: a selected folder, or the top level when nothing is
        // selected. With a card selected the item is disabled.
        importAction->setEnabled(!busy_ && (!session_->selected() || session_->isFolder(*session_->selected())));
        connect(exportAction, &QAction::triggered, this, &ContactsManager::ExportVCard);
        connect(importAction, &QAction::triggered, this, &ContactsManager::ImportVCard);
    }
    // A menu that is never shown never closes, so deletion on close would not free it. popup
    // returns at once, and from there the menu deletes itself.
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(view_->viewport()->mapToGlobal(pos));
}

bool ContactsManager::Key(int key, Qt::KeyboardModifiers modifiers)
{
    // In search mode the keys do nothing (arrows still move).
    if (!session_->editingAllowed() || busy_) {
        // The command keys are reported as used although nothing happens, so the tree view does
        // not apply its own meaning to them. Other keys return false and reach it.
        return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape || key == Qt::Key_Insert ||
               key == Qt::Key_Delete || key == Qt::Key_F2 || key == Qt::Key_F3;
    }
    const bool ctrl = modifiers & Qt::ControlModifier;
    switch (key) {
    case Qt::Key_Return:
    // Return on a folder is used up without effect, since OpenCard accepts cards only.
    case Qt::Key_Enter: OpenCard(); return true;
    case Qt::Key_Escape: CloseCard(); return true;
    case Qt::Key_Insert:
        if (ctrl)
            AddFolder();
        else
            AddCard();
        return true;
    case Qt::Key_Delete: Delete(); return true;
    case Qt::Key_F2: Rename(); return true;
    case Qt::Key_F3: Colour(); return true;
    default: return false;
    }
}

void ContactsManager::Run(ContactsCommand command)
{
    if (busy_)
        return;
    switch (command) {
    case ContactsCommand::OpenCard: OpenCard(); break;
    case ContactsCommand::AddFolder: AddFolder(); break;
    case ContactsCommand::AddCard: AddCard(); break;
    case ContactsCommand::Rename: Rename(); break;
    case ContactsCommand::Color: Colour(); break;
    case ContactsCommand::Delete: Delete(); break;
    case ContactsCommand::Sort:
        // A failed save is reported, but the view is rebuilt either way so that it shows the order
        // the session now has.
        ShowFailure(session_->Sort());
        Rebuild();
        break;
    case ContactsCommand::Expand:
    case ContactsCommand::Contract:
        // The folders are changed in the session and then shown by one Rebuild. Opening them in
        // the view instead would send a signal and redraw a row for each folder.
        session_->ExpandAll(command == ContactsCommand::Expand);
        Rebuild();
        break;
    case ContactsCommand::CloseCard: CloseCard(); break;
    }
}

// ---- commands ------------------------------------------------------------------------

void ContactsManager::OpenCard()
{
    const auto node = session_->selected();
    if (!node || !session_->isCard(*node))
        return;
    // A card has at most one editor; asking again brings the open one forward with its unsaved
    // fields intact.
    if (CardEditor* open = editorOf(*node)) {
        open->BringToFront();
        return;
    }
    const std::string id = session_->tree().Find(*node)->Info.Id;
    // The callbacks below live in the editor and may run when this window is going away, so they
    // hold a guarded pointer and test it first.
    QPointer<ContactsManager> self(this);
    CardEditorBinding binding;
    binding.CardId = id;
    binding.DeleteContact = [self](const std::string& gone) {
        if (!self)
            return;
        // Taken out of the map before the session deletes the contact: should the session ask for
        // the card's editor to be released, the hook finds none and does not close an editor that
        // is already closing.
        self->editors_.erase(gone);
        self->ShowFailure(self->session_->DeleteUnnamedCard(gone));
        self->Rebuild();
    };
    binding.StateChanged = [self, id](CardEditor* editor, bool open, bool modified) {
        if (!self)
            return;
        self->session_->EditorState(id, editor, open, modified);
        // A closed editor lets go of its card.
        if (!open) {
            const auto it = self->editors_.find(id);
            // Erases the entry only if it belongs to the reporting editor or is dead. A late
            // report from an old editor thus cannot remove a newer one opened for the same card.
            if (it != self->editors_.end() && (!it->second || it->second == editor))
                self->editors_.erase(it);
        }
        // The entry is looked up again by card id, because the tree may have been replaced since
        // the editor opened. A card that is not in the present tree has no row to redraw.
        if (const auto shown = self->session_->CardNode(id))
            self->model_->Refresh(*shown);
        self->RefreshButtons();
    };
    CardEditor* editor = CardEditor::Open(app_, this, std::move(binding), &prompts_);
    // Open gives null when the card is no longer in the contacts, and then nothing is recorded.
    if (editor)
        editors_[id] = editor;
    model_->Refresh(*node);
}

void ContactsManager::CloseCard()
{
    const auto node = session_->selected();
    if (!node)
        return;
    // An ordinary close, in which the editor can still ask about unsaved changes, unlike
    // CloseForGone in the release hook.
    if (CardEditor* open = editorOf(*node))
        open->close();
}

void ContactsManager::AddFolder()
{
    if (busy_ || !session_->CanAddFolder())
        return;
    QPointer<ContactsManager> self(this);
    prompts_.AskText(this, QStringLiteral("Create new folder"), QStringLiteral("Enter folder name"), {},
                     [self](std::optional<QString> answer) {
                         // Cancelling gives no answer and changes nothing. An empty name is an
                         // answer and goes to the session, which replies with a box to show, a new
                         // entry, or neither.
                         if (!self || !answer)
                             return;
                         const auto outcome = self->session_->AddFolder(U8(*answer));
                         if (outcome.box)
                             self->ShowBox(*outcome.box);
                         else if (outcome.node)
                             self->Rebuild();
                     });
}

void ContactsManager::AddCard()
{
    if (busy_ || !session_->editingAllowed())
        return;
    // The contact exists before its editor opens. OpenCard takes the session's selection, so this
    // relies on the session having selected the new card. If the editor is closed with the card
    // still unnamed, DeleteContact removes it again.
    const auto outcome = session_->AddCard();
    if (outcome.box) {
        ShowBox(*outcome.box);
        return;
    }
    if (!outcome.node)
        return;
    Rebuild();
    OpenCard();
}

void ContactsManager::Rename()
{
    const auto node = session_->selected();
    if (!node || !session_->CanRename(*node))
        return;
    // The name is edited in the row itself. Making the row current also brings the session's
    // selection along through currentChanged.
    const QModelIndex index = model_->IndexOf(*node);
    view_->setCurrentIndex(index);
    view_->edit(index);
}

void ContactsManager::Colour()
{
    const auto node = session_->selected();
    if (!node || !session_->editingAllowed())
        return;
    const auto* entry = session_->tree().Find(*node);
    QPointer<ContactsManager> self(this);
    // The entry may be deleted or the tree replaced while the colour is being chosen, so the id is
    // checked against the tree again before it is used.
    chooseColor_(this, EntryColor(entry->Info.Color), [self, node = *node](std::optional<QColor> color) {
        if (!self || !color || !self->session_->tree().Contains(node))
            return;
        self->ShowFailure(self->session_->SetColor(node, EntryColorValue(*color)));
        self->model_->Refresh(node);
    });
}

void ContactsManager::Delete()
{
    const auto node = session_->selected();
    if (busy_ || !node || !session_->buttonEnabled(ContactsButton::Delete))
        return;
    QPointer<ContactsManager> self(this);
    // The question names the entry selected now, and its id is captured with it, so a selection
    // changed in the meantime does not redirect the deletion. Anything but Yes leaves the entry
    // alone, as does an entry that has already gone.
    ShowBox(session_->DeleteQuestion(*node), [self, node = *node](int answer) {
        if (!self || answer != QMessageBox::Yes || !self->session_->tree().Contains(node))
            return;
        self->ShowFailure(self->session_->Delete(node));
        self->Rebuild();
    });
}

void ContactsManager::DropEntry(NodeId dragged, std::optional<NodeId> target)
{
    if (busy_)
        return;
    using Kind = ContactsManagerSession::DropPlan::Kind;
    using Choice = ContactsManagerSession::DropChoice;
    // The session judges the drop before anything is moved. Move and AskFolder use the target
    // without a test, so a plan of either kind must come from a drop on an entry.
    const auto plan = session_->PlanDrop(dragged, target);
    auto apply = [this](const ContactsManagerSession::Outcome& outcome) {
        if (outcome.box)
            ShowBox(*outcome.box);
        else if (outcome.node)
            Rebuild();
    };
    switch (plan.What) {
    case Kind::Nothing: return;
    case Kind::Refused: ShowBox(plan.Box); return;
    case Kind::Move: apply(session_->Drop(dragged, *target, Choice::Before)); return;
    case Kind::AskFolder: {
        QPointer<ContactsManager> self(this);
        // Dropped on a folder, an entry can go into it or beside it: Yes puts it into the folder,
        // No places it before the folder, Cancel moves nothing. `apply` holds a bare pointer to
        // the window, so `self` must be tested before it is called.
        ShowBox(plan.Box, [self, dragged, target = *target, apply](int answer) {
            if (!self || (answer != QMessageBox::Yes && answer != QMessageBox::No))
                return;
            apply(self->session_->Drop(dragged, target, answer == QMessageBox::Yes ? Choice::Into : Choice::Before));
        });
        return;
    }
    }
}

// ---- backup and restore --------------------------------------------------------------

void ContactsManager::Backup()
{
    if (busy_ || !session_->buttonEnabled(ContactsButton::Backup))
        return;
    // The suggested name begins with year, month and day, so backups sort by age in a file list:
    // the fifth of March ends in 0305.vlc.
    const QDate today = QDate::currentDate();
    FileRequest request{true, QStringLiteral("Make a backup copy of all your contacts"),
                        QStringLiteral("Contacts Backup Files (*.vlc)"), QStringLiteral("vlc"),
                        today.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".vlc")};
    QPointer<ContactsManager> self(this);
    chooseFile_(this, request, [self](const QString& path) {
        // Tested again because other work may have started, or a search been made, while the file
        // was being chosen. An empty path means the choice was cancelled.
        if (!self || path.isEmpty() || self->busy_ || !self->session_->editingAllowed())
            return;
        // Every change is on disk already: the worker archives the folder as it is.
        const std::filesystem::path dir = self->session_->contactsDir();
        const std::filesystem::path file = U8(path);
        // busy_ is handed over by reference and is not set anywhere in this class; the second
        // callback updates the buttons when it changes. The job works on copies of the two paths
        // and touches neither the window nor the session.
        BackupWindow::StartWhileBusy(
            self, self->busy_, [self] { self->RefreshButtons(); }, BackupWindow::Mode::Backup, self->prompts_,
            [dir, file](const BackupCallbacks& callbacks) -> Result<void> {
                auto made = MakeBackup(dir, file, callbacks);
                if (!made)
                    return Failure{made.error()};
                return {};
            },
            {});
    });
}

void ContactsManager::Restore()
{
    if (busy_ || !session_->buttonEnabled(ContactsButton::Restore) || RefuseWhileUnsaved())
        return;
    FileRequest request{false, QStringLiteral("Restore backup copy (will override existing contacts)"),
                        QStringLiteral("Contacts Backup Files (*.vlc)"), QStringLiteral("vlc"), {}};
    QPointer<ContactsManager> self(this);
    chooseFile_(this, request, [self](const QString& path) {
        // Unsaved editors are looked for a second time, since a card can be edited while the file
        // chooser is open.
        if (!self || path.isEmpty() || self->busy_ || self->RefuseWhileUnsaved())
            return;
        const std::filesystem::path dir = self->session_->contactsDir();
        const std::filesystem::path file = U8(path);
        // Unpacked and checked beside the contacts on the worker; the old
        // contacts are replaced on this thread only when all of it is there.
        auto staged = std::make_shared<std::optional<TStagedContacts>>();
        BackupWindow::StartWhileBusy(
            self, self->busy_, [self] { self->RefreshButtons(); }, BackupWindow::Mode::Restore, self->prompts_,
            [dir, file, staged](const BackupCallbacks& callbacks) -> Result<void> {
                auto stage = StageContactsRestore(dir, file, callbacks);
                if (!stage)
                    return Failure{stage.error()};
                staged->emplace(std::move(*stage));
                return {};
            },
            [self, staged]() -> Result<void> {
                // With the window gone there is no session to take the new contacts, so the
                // restore ends as a failure and FinishRestore is not called.
                if (!self)
                    return Failure{"The contacts manager was closed."};
                // The result is kept and returned only at the end, so the search field and the
                // tree are brought up to date after a failure too.
                auto finished = self->session_->FinishRestore(**staged);
                DeleteOffThread(*staged);
                {
                    // Cleared with signals blocked and together with lastFindText_, for the same
                    // reason as in AllClicked.
                    const QSignalBlocker block(self->findEdit_);
                    self->findEdit_->clear();
                }
                self->lastFindText_.clear();
                self->Rebuild();
                if (!finished)
                    return Failure{finished.error()};
                return {};
            });
    });
}

// ---- vCard ---------------------------------------------------------------------------

void ContactsManager::ExportVCard()
{
    if (busy_ || !session_->editingAllowed())
        return;
    // Fixes what to export at the moment of the command. The cards themselves are read after the
    // path is chosen, so changes stored in between are included.
    const auto scope = session_->selected();
    FileRequest request{true, QStringLiteral("Export as vCard"), QStringLiteral("vCard Files (*.vcf)"),
                        QStringLiteral("vcf"), QStringLiteral("contacts.vcf")};
    QPointer<ContactsManager> self(this);
    chooseFile_(this, request, [self, scope](const QString& path) {
        if (!self || path.isEmpty())
            return;
        const auto cards = self->session_->CardsOf(scope);
        const std::string text = CardsToVCard(cards, VCardVersion::V4);
        if (!WriteFileAtomically(U8(path), text, FileAccess::KeepOrUser))
            self->prompts_.Warn(self, QStringLiteral("Save card..."), QStringLiteral("Error occurred"),
                                QStringLiteral("Cannot save file."), {}, QMessageBox::Critical);
    });
}

void ContactsManager::ImportVCard()
{
    if (busy_ || !session_->editingAllowed())
        return;
    // The destination is the folder selected when the command was given, whatever is selected once
    // the file has been chosen; no selection is passed on as an empty value.
    const auto folder = session_->selected();
    FileRequest request{false, QStringLiteral("Import vCard"), QStringLiteral("vCard Files (*.vcf *.vcard)"),
                        QStringLiteral("vcf"), {}};
    QPointer<ContactsManager> self(this);
    chooseFile_(this, request, [self, folder](const QString& path) {
        if (!self || path.isEmpty() || !self->session_->editingAllowed())
            return;
        const auto text = ReadFileText(U8(path), kMaxVCardBytes);
        if (!text) {
            self->prompts_.Warn(self, QStringLiteral("Open document..."), QStringLiteral("Error occurred"),
                                QStringLiteral("Cannot open file."), {}, QMessageBox::Critical);
            return;
        }
        std::vector<std::string> warnings;
        auto added = self->session_->Import(*text, folder, &warnings);
        // Rebuilt before the result is examined, so that the view matches the session whether the
        // import succeeded or not.
        self->Rebuild();
        if (!added) {
            self->prompts_.Warn(self, QStringLiteral("Import vCard..."), QStringLiteral("Error occurred"),
                                Q(added.error()), {}, QMessageBox::Critical);
            return;
        }
        if (!warnings.empty()) {
            // Keeps the box to a readable height: 27 warnings give 20 lines and "and 7 more",
            // while exactly 20 are listed without a closing line.
            constexpr size_t kShown = 20;
            QStringList lines;
            for (size_t i = 0; i < warnings.size() && i < kShown; ++i)
                lines << Q(warnings[i]);
            if (warnings.size() > kShown)
                lines << QStringLiteral("and %1 more").arg(warnings.size() - kShown);
            self->prompts_.Warn(self, QStringLiteral("Import vCard..."),
                                QStringLiteral("Some lines of the file could not be read whole; the cards were "
                                               "imported without them."),
                                lines.join(QLatin1Char('\n')));
        }
    });
}

// ---- closing -------------------------------------------------------------------------

void ContactsManager::closeEvent(QCloseEvent* event)
{
    // A running job still uses busy_ and the session of this window, so closing is refused until
    // it has ended.
    if (busy_) {
        event->ignore();
        return;
    }
    // The session may object to closing and supplies the box that says why; the window then stays
    // open with its editors untouched.
    if (const auto box = session_->Close()) {
        event->ignore();
        ShowBox(*box);
        return;
    }
    // Accepting the event leads to the deletion of the window and its child editors. With the map
    // emptied first, a closing report from one of them finds no entry to work on.
    editors_.clear();
    event->accept();
}

} // namespace velmar::ui
