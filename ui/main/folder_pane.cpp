/*
 * Shows the folder tree, or a welcome panel while the tree has no roots, and turns clicks, keys
 * and menu choices into signals. The pane does not set the current folder itself: it emits
 * folderChosen, and the receiver sets the tree's current folder and then calls ShowCurrent. The
 * handlers compare a node with tree_.current() before they emit, which keeps that round trip from
 * starting again. Nodes are replaced when the tree is rebuilt, so open and closed states are kept
 * by path in userExpanded_, and AfterRebuild applies them to the new nodes.
 */
#include "ui/main/folder_pane.h"

#include "core/mailbox/list_rules.h"
#include "core/mailbox/message_store.h"
#include "core/store/folder_tree.h"
#include "ui/common/icons.h"
#include "ui/common/sliding_panel.h"
#include "ui/main/folder_tree_model.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <set>
#include <vector>

namespace velmar::ui {

namespace {

// Folder captions: silver for an account that is not active, blue when
// selected, black otherwise; the selected node on light blue.
class FolderItemDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base call comes first because it fills the palette from the model, a ForegroundRole
    // colour included; colours set before it would be overwritten.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // The model answers ForegroundRole only for a folder whose account is not active, so a
        // valid value is the whole test and its colour is not read.
        const bool inactive = index.data(Qt::ForegroundRole).isValid();
        const bool selected = option->state & QStyle::State_Selected;
        const QColor text = inactive ? QColor(192, 192, 192) : selected ? QColor(Qt::blue) : QColor(Qt::black);
        // The style picks a group by whether the window is active and the view enabled. With one
        // group set, the colours would change as the window loses focus.
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            option->palette.setColor(group, QPalette::Text, text);
            option->palette.setColor(group, QPalette::HighlightedText, text);
            option->palette.setColor(group, QPalette::Highlight, QColor(183, 219, 255));
        }
    }
};

} // namespace

// Builds the tree and the welcome panel as two pages of a stack, with the folder bar below. The
// tree, store and model are kept by reference and must outlive the pane.
FolderPane::FolderPane(FolderTree& tree, MessageStore& store, FolderTreeModel& model, QWidget* parent)
    : QWidget(parent), tree_(tree), store_(store), model_(model)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    stack_ = new QStackedWidget(this);
    view_ = new QTreeView(stack_);
    // Must come before the connection to selectionModel() below: setModel gives the view a new
    // selection model, and a connection to the old one would hear nothing.
    view_->setModel(&model_);
    view_->setHeaderHidden(true);
    // A view does not own its delegate; the parent passed here is what deletes it.
    view_->setItemDelegate(new FolderItemDelegate(view_));
    {
        QPalette p = view_->palette();
        p.setColor(QPalette::Base, QColor(248, 249, 252));
        view_->setPalette(p);
        // Set only where the family is installed, otherwise the default font stays. The size
        // follows the pane's own font: 9 points become 11.
        if (QFontDatabase::families().contains(QStringLiteral("Calibri"))) {
            QFont f(QStringLiteral("Calibri"));
            f.setPointSizeF(font().pointSizeF() + 2);
            view_->setFont(f);
        }
    }
    // Lets the view measure one row and use that height throughout, so the delegate must not give
    // rows different heights.
    view_->setUniformRowHeights(true);
    view_->setAcceptDrops(true);
    view_->setDropIndicatorShown(true);
    view_->setDragDropMode(QAbstractItemView::DropOnly);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->installEventFilter(this);
    connect(view_, &QTreeView::clicked, this, &FolderPane::Clicked);
    connect(view_, &QTreeView::customContextMenuRequested, this, &FolderPane::ContextMenu);
    // The signal also comes from the expand() calls in this class, so a node opened by code is
    // stored as expanded too. One level is requested at a time: the children that have just come
    // into view.
    connect(view_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (TFolderNode* node = model_.NodeOf(index)) {
            node->Expanded = true;
            userExpanded_[node->Info.Path] = true;
            for (auto& child : node->Children)
                store_.RequestFolderLoad(child->Info); // a large index follows later
        }
    });
    // The false travels through folderChosen to ShowCurrent. With true, an account collapsed here
    // would be opened again at once.
    connect(view_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (TFolderNode* node = model_.NodeOf(index)) {
            node->Expanded = false;
            userExpanded_[node->Info.Path] = false;
            // Selected, but left collapsed as the user asked.
            emit folderChosen(node, false);
        }
    });
    // Covers moves by keyboard as well as by mouse. When ShowCurrent moves the view, the tree's
    // current folder is already that node, so nothing is emitted and no loop starts.
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        if (TFolderNode* node = model_.NodeOf(index); node && node != tree_.current())
            emit folderChosen(node, true);
    });

    welcome_ = new QWidget(stack_);
    welcome_->setObjectName(QStringLiteral("WelcomePanel"));
    {
        auto* wl = new QVBoxLayout(welcome_);
        auto* picture = new QLabel(welcome_);
        picture->setPixmap(QPixmap::fromImage(HeaderGradient(300, 22, palette().color(QPalette::Window))));
        // Only a picture: it must not hold the pane wider than the tree needs.
        picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        wl->addWidget(picture);
        auto* title = new QLabel(QStringLiteral("Welcome to Velmar Mail Client ! You don't have any account configured "
                                                "yet, please follow the next steps..."),
                                 welcome_);
        title->setWordWrap(true);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        wl->addWidget(title);
        const char* steps[] = {
            "Open the account's configuration panel by clicking [Accounts] button.",
            "If you don't have any Velmar account, you can create one now, or configure your existing one by clicking "
            "[Add] button.",
            "Then enter your configuration data: account Name, your Username (e-mail) and Password. Click [Accept].",
            "Congratulations! your account was configured and you are ready to send and receive e-mail now..."};
        int n = 1;
        for (const char* s : steps) {
            auto* l = new QLabel(QString::number(n++) + ". " + QString::fromUtf8(s), welcome_);
            l->setWordWrap(true);
            wl->addWidget(l);
        }
        wl->addStretch();
    }
    stack_->addWidget(view_);
    stack_->addWidget(welcome_);
    layout->addWidget(stack_, 1);

    bar_ = new SlidingPanel(SlidingPanel::Direction::Up, 5, 35, this);
    // `wanted` points to one of the pane's signals, and calling it through the pointer raises that
    // signal. The bar collapses first, before the receiver can open a prompt.
    auto barButton = [&](Glyph glyph, const QString& hint, void (FolderPane::*wanted)()) {
        auto* b = new QToolButton(bar_);
        b->setIcon(GlyphIcon(glyph));
        b->setToolTip(hint);
        b->setAutoRaise(true);
        connect(b, &QToolButton::clicked, this, [this, wanted] {
            bar_->Collapse();
            emit(this->*wanted)();
        });
        bar_->AddButton(b);
        return b;
    };
    createButton_ = barButton(Glyph::CreateFolder, QStringLiteral("Create user folder"), &FolderPane::createWanted);
    deleteButton_ = barButton(Glyph::DeleteFolder, QStringLiteral("Delete user folder"), &FolderPane::deleteWanted);
    renameButton_ = barButton(Glyph::RenameFolder, QStringLiteral("Rename user folder"), &FolderPane::renameWanted);
    layout->addWidget(bar_);
}

// Call it once the model has been reset: a reset makes the view forget which rows were open.
// Nothing is collapsed here; a node that should be closed is merely not expanded.
void FolderPane::AfterRebuild()
{
    const bool none = tree_.roots().empty();
    stack_->setCurrentWidget(none ? welcome_ : static_cast<QWidget*>(view_));
    // A rebuild makes new nodes: each is as the user left it, and the way to
    // the selected folder is open.
    std::set<const TFolderNode*> above;
    // Collects the ancestors only. The current folder itself keeps its own open or closed state.
    if (const TFolderNode* current = tree_.current())
        for (const TFolderNode* n = current->Parent; n; n = n->Parent)
            above.insert(n);
    std::vector<TFolderNode*> stack;
    for (const auto& root : tree_.roots())
        stack.push_back(root.get());
    // Walks the nodes with an explicit stack; a parent is handled before its children.
    while (!stack.empty()) {
        TFolderNode* node = stack.back();
        stack.pop_back();
        const auto user = userExpanded_.find(node->Info.Path);
        // Being above the current folder wins, then the stored choice, then the node's own flag. A
        // folder stored as collapsed (false) with Expanded true stays closed, but opens if the
        // current folder lies below it.
        const bool open = above.count(node) || (user != userExpanded_.end() ? user->second : node->Expanded);
        node->Expanded = open;
        if (open)
            view_->expand(model_.IndexOf(node));
        for (const auto& child : node->Children)
            stack.push_back(child.get());
    }
    UpdateBar();
}

// The node must not be null and must already be the tree's current folder, or moving the view
// would emit folderChosen from here.
void FolderPane::ShowCurrent(TFolderNode* node, bool expandAccount)
{
    const QModelIndex index = model_.IndexOf(node);
    if (view_->currentIndex() != index)
        view_->setCurrentIndex(index);
    // Only an account node is opened; selecting an ordinary folder leaves its children as they
    // were.
    if (expandAccount && node->IsRoot() && !view_->isExpanded(index))
        view_->expand(index);
}

void FolderPane::ExpandFirstAccount()
{
    if (!tree_.roots().empty())
        view_->expand(model_.IndexOf(tree_.roots().front().get()));
}

// A subfolder can be created below any current node, an account included. Delete and rename need a
// user folder that is not a root.
void FolderPane::UpdateBar()
{
    const TFolderNode* current = tree_.current();
    const bool user = current && current->Info.Kind == kKindUser && !current->IsRoot();
    createButton_->setEnabled(current != nullptr);
    deleteButton_->setEnabled(user);
    renameButton_->setEnabled(user);
}

void FolderPane::SetHintsShown(bool shown) { view_->setToolTipDuration(shown ? -1 : 0); }

// Arrives after currentChanged for the same click. It still matters when the view's current row is
// the clicked one while the tree's current folder is another.
void FolderPane::Clicked(const QModelIndex& index)
{
    TFolderNode* node = model_.NodeOf(index);
    if (node) {
        // Selecting it already showed it.
        if (node != tree_.current())
            emit folderChosen(node, true);
    } else if (tree_.current())
        view_->setCurrentIndex(model_.IndexOf(tree_.current()));
}

// The position is in viewport coordinates, which is why both indexAt and the mapping to the screen
// work from the viewport.
void FolderPane::ContextMenu(const QPoint& pos)
{
    TFolderNode* node = model_.NodeOf(view_->indexAt(pos));
    if (!node)
        return;
    // Chosen before the menu is built: the menu's folder signals carry no node, so the receiver
    // acts on the tree's current folder.
    emit folderChosen(node, true);
    // Shown without a loop of its own.
    if (QMenu* menu = ContextMenuFor(node))
        menu->popup(view_->viewport()->mapToGlobal(pos));
}

// Offers what the node allows. An account gets New folder, a built-in folder adds Repair and
// perhaps Empty, and a user folder also gets Rename and Delete.
QMenu* FolderPane::ContextMenuFor(TFolderNode* node)
{
    if (!node)
        return nullptr;
    auto* menu = new QMenu(this);
    // aboutToHide comes before the chosen action is triggered. Deleting at once would destroy the
    // action first; deleteLater waits for the event loop.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    const bool user = node->Info.Kind == kKindUser && !node->IsRoot();
    menu->addAction(QStringLiteral("New folder..."), this, &FolderPane::createWanted);
    if (user) {
        menu->addAction(QStringLiteral("Rename..."), this, &FolderPane::renameWanted);
        menu->addAction(QStringLiteral("Delete..."), this, &FolderPane::deleteWanted);
    }
    if (!node->IsRoot()) {
        if (EmptyFolderOffered(node->Info.Owner))
            menu->addAction(QStringLiteral("Empty folder"), this, &FolderPane::emptyWanted);
        menu->addAction(QStringLiteral("Repair folder"), this, &FolderPane::repairWanted);
    }
    // The topmost node stands for the account, and its name is what Send / Receive is asked for.
    const TFolderNode* root = node;
    while (root->Parent)
        root = root->Parent;
    // A copy, because the action may fire after the node has been replaced.
    const std::string account = root->Info.Name;
    // Without a canTransfer callback the entry is offered for every account.
    if (!canTransfer || canTransfer(account)) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Send / Receive"), this, [this, account] { emit sendReceiveWanted(account); });
    }
    return menu;
}

// Acts when a key is released, and only with a folder below an account current. Returning true
// keeps the release from the tree; other events go on as usual.
bool FolderPane::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyRelease && watched == view_) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const TFolderNode* current = tree_.current();
        if (current && !current->IsRoot()) {
            // Ctrl must still be down when E comes up; released first, it is no longer among the
            // modifiers.
            if (key->key() == Qt::Key_E && (key->modifiers() & Qt::ControlModifier)) {
                emit selectAllRowsWanted();
                return true;
            }
            if (key->key() == Qt::Key_Delete) {
                emit deleteRowsWanted();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velmar::ui
