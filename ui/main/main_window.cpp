/*
 * Joins the folder pane, message list, brief panel, status bar, tray and transfers to the
 * application's folder tree and message store. A chosen folder goes through SelectFolder, which
 * sets the tree's current folder and then brings pane, store and list into line. Changes in the
 * store come back through callbacks such as EntriesChanged, which refresh the list. Questions are
 * answered later, when nodes may have been replaced, so folder prompts keep a FolderHandle and
 * check it before acting. Large or busy folders are changed through the store's asynchronous
 * calls. Shutdown ends transfers before it releases the folders.
 */
#include "ui/main/main_window.h"
#include "ui/common/text.h"

#include "core/container/container.h"
#include "core/contacts/card.h"
#include "core/contacts/contacts.h"
#include "core/common/codecs.h"
#include "core/common/text_util.h"
#include "core/mailbox/list_rules.h"
#include "core/mailbox/sender_brief.h"
#include "core/pds/pds.h"
#include "core/store/folder_index.h"
#include "ui/app/config_dialog.h"
#include "ui/app/mailto.h"
#include "ui/main/brief_panel.h"
#include "ui/main/folder_pane.h"
#include "ui/main/index_loader.h"
#include "ui/main/folder_tree_model.h"
#include "ui/main/main_tray.h"
#include "ui/common/icons.h"
#include "ui/main/message_list_model.h"
#include "ui/main/message_pane.h"
#include "ui/main/notify_popup.h"
#include "ui/accounts/accounts_window.h"
#include "ui/contacts/contacts_manager.h"
#include "ui/contacts/card_boxes.h"
#include "ui/mail/close_mail_windows.h"
#include "ui/mail/mail_window.h"
#include "ui/mail/structure_window.h"
#include "platform/notify_sound.h"
#include "ui/common/sliding_panel.h"
#include "core/mailbox/folder_mail_store.h"
#include "core/notice/notice.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <unordered_set>

namespace velmar::ui {

// What later starts handed over, for QT_LOGGING_RULES="velmar.handover.info=true".
Q_LOGGING_CATEGORY(lcHandOver, "velmar.handover", QtWarningMsg)

namespace {

// Large folders, and folders a job holds, are changed through the store's
// jobs, which keep the GUI thread free and refuse what a job holds.
bool BatchJobFor(const MessageStore& store, const TFolderInfo& folder, const TFolderInfo* other = nullptr)
{
    // `other` is optional and a null is skipped. One folder that needs a job is enough: a move
    // from a small idle folder into a busy one is a job too.
    for (const TFolderInfo* f : {&folder, other})
        if (f && (MessageStore::WantsBatchJob(*f) || store.Busy(*f)))
            return true;
    return false;
}

// The available area leaves out the space the desktop keeps for itself. The fixed size stands in
// when there is no primary screen.
QRect ScreenRect()
{
    if (const QScreen* s = QGuiApplication::primaryScreen())
        return s->availableGeometry();
    return {0, 0, 1024, 768};
}

QString ShortTimeText(const QDateTime& t) { return QLocale().toString(t.time(), QLocale::ShortFormat); }

// The toolbar with its header picture (300 by 55) at the left, under the
// buttons; painted once, on the toolbar's own background.
class PictureToolBar final : public QToolBar {
public:
    using QToolBar::QToolBar;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The base paints the background first, so it cannot cover the picture. The buttons are
        // child widgets and are painted after both.
        QToolBar::paintEvent(event);
        if (picture_.isNull())
            picture_ = HeaderGradient(300, 55, palette().color(backgroundRole()));
        QPainter(this).drawImage(0, 0, picture_);
    }

private:
    QImage picture_;
};

} // namespace

// Joins the locale's short date and time patterns with a space. Only the date pattern goes through
// WithFourDigitYears.
std::string LocaleDateTimeFormat()
{
    const QLocale locale;
    return (WithFourDigitYears(locale.dateFormat(QLocale::ShortFormat)) + " " + locale.timeFormat(QLocale::ShortFormat))
        .toStdString();
}

// Sets up store, transfers and models first, since the widgets are built on them, and then the
// window's parts. Geometry, the index loader and the first timers are left to StartUp.
MainWindow::MainWindow(AppState& app, QWidget* parent) : QMainWindow(parent), app_(app)
{
    setWindowTitle(Q(kProductTitle));
    setWindowIcon(LogoIcon());
    // A format that is already set is kept; the locale's is only the default.
    if (app_.DateTimeFormat.empty())
        app_.DateTimeFormat = LocaleDateTimeFormat();

    tree_ = &app_.tree();
    store_ = &app_.store();
    // From here on the store reports its changes to this object, through the callbacks further
    // down.
    storeSubscription_ = store_->Subscribe(*this);
    mailStore_ = std::make_unique<FolderMailStore>(*store_);
    // The controller works on mailStore_ by reference, so it must be gone before that member is.
    // Shutdown deletes it explicitly.
    transfers_ = new TransferController(app_.Accounts, *mailStore_, app_.Settings.Config.Proxy, this);
    transfers_->noticeWanted = [this] { return NewMailNoticeWanted(); };
    connect(transfers_, &TransferController::windowWanted, this, &MainWindow::ShowCommunicationWindow);
    connect(transfers_, &TransferController::statusText, this, &MainWindow::SetTransferStatus);
    connect(transfers_, &TransferController::automaticCheckRestart, this, &MainWindow::ArmAutomaticCheck);
    connect(transfers_, &TransferController::newMailNotice, this, &MainWindow::ShowNewMailNotice);
    // A run files into the accounts by name: they keep their folders until it ends.
    connect(transfers_, &TransferController::runStarted, this, [this] { app_.SetTransferRunning(true); });
    connect(transfers_, &TransferController::runEnded, this, [this] { app_.SetTransferRunning(false); });
    folderModel_ = new FolderTreeModel(*tree_, this);
    listModel_ = new MessageListModel(this);
    // Records go away with a rebuild: the list lets go of them first.
    auto aboutToReset = tree_->onAboutToReset;
    // Wraps the callback that FolderTreeModel's constructor has just set, so it must come after
    // the model is made; the other way round the model would overwrite it. The model's own
    // callback is still called, last.
    tree_->onAboutToReset = [this, aboutToReset] {
        listModel_->SetFolder(nullptr, app_.DateTimeFormat);
        store_->ShowFolder(nullptr);
        aboutToReset();
    };
    // Moves the rows selected in the list, whatever the dragged data holds. The "Move to" menu
    // uses the same function, so both ways behave alike.
    folderModel_->onDrop = [this](TFolderNode* target) {
        TFolderNode* current = tree_->current();
        if (!current || !current->Info.Entries)
            return;
        const std::string account = MessageStore::AccountOf(current->Info);
        if (!BatchJobFor(*store_, current->Info, &target->Info)) {
            FocusRow(store_->MoveSelectedEntries(current->Info, SelectedEntries(), account, TargetSuffix(target->Info)));
            return;
        }
        // This call returns before the job is done. Its result says whether the job was accepted
        // and which row to focus.
        const SelectionResult r = store_->MoveSelectedEntriesAsync(current->Info, SelectedEntries(), account,
                                                                   TargetSuffix(target->Info), [](StoreResult) {});
        if (!r.Ok && !r.Error.empty())
            status_[2]->setText(Q(r.Error)); // refused while a job holds a folder
        FocusRow(r);
    };

    // followUp is 0 to open, 1 to reply and 2 to forward, as OpenFocused is given it. The cast
    // relies on FollowUp having the same values.
    openMessage = [this](TFileInfo& entry, int followUp) {
        TFolderNode* current = tree_->current();
        if (!current || current->IsRoot())
            return;
        if (MailWindow* w = MailWindow::OpenEntry(app_, current->Info, entry, static_cast<FollowUp>(followUp)))
            w->setPrompts(*prompts_);
    };

    // The order matters: BuildCentre looks up actions by the names BuildToolbar gives them and
    // reads their icons, so without the toolbar it would find null.
    BuildToolbar();
    BuildCentre();
    BuildStatusBar();
    BuildTray();

    // Each start() begins the second anew, so stepping quickly through ten rows fills the brief
    // panel once, after the last one.
    briefTimer_ = new QTimer(this);
    briefTimer_->setSingleShot(true);
    briefTimer_->setInterval(1000);
    connect(briefTimer_, &QTimer::timeout, this, &MainWindow::BriefTimerFired);
    pdsTimer_ = new QTimer(this);
    pdsTimer_->setSingleShot(true);
    pdsTimer_->setInterval(500);
    connect(pdsTimer_, &QTimer::timeout, this, &MainWindow::RunPdsTimer);
    // Has no interval and does not run until ArmAutomaticCheck sets it up.
    checkTimer_ = new QTimer(this);
    connect(checkTimer_, &QTimer::timeout, this, [this] { StartTransfer(false, {}, kTransferBoth); });
    SetTrayStatusLine({}, 0);
    UpdateActions();
    UpdateFolderBar();
}

// Shutdown does nothing if closing has already run it. Deleting the folder model also clears the
// tree's callbacks, and with them the wrapper that holds this window.
MainWindow::~MainWindow()
{
    Shutdown();
    // The models refer to the tree, which goes before the window's children.
    delete folderModel_;
    folderModel_ = nullptr;
}

// Returns before the box is answered, so whatever depends on the answer belongs in `answered`.
// Plain notices leave it empty.
void MainWindow::Ask(const QString& caption, const QString& text, const QString& detail,
                     QMessageBox::StandardButtons buttons, QMessageBox::Icon icon,
                     QMessageBox::StandardButton defaultButton, Prompts::Answer answered)
{
    // A hidden window (in the tray) is no parent for a box; the guard keeps
    // a late answer from reaching a window that is gone.
    QPointer<MainWindow> self(this);
    // Prompts takes the default button before the icon, the reverse of this method's own order.
    prompts_->Ask(isVisible() ? this : nullptr, caption, text, detail, buttons, defaultButton, icon,
                  [self, answered = std::move(answered)](QMessageBox::StandardButton pressed) {
                      if (self && answered)
                          answered(pressed);
                  });
}

QTreeView* MainWindow::folderView() const { return folders_->view(); }
QTreeView* MainWindow::messageView() const { return messages_->view(); }
QLineEdit* MainWindow::filterBox() const { return messages_->filter(); }
bool MainWindow::openQueued() const { return messages_->openQueued(); }
QWidget* MainWindow::welcomePanel() const { return folders_->welcomePanel(); }

// Searches by object name through all child objects; an unknown name gives null. The names are
// those set in BuildToolbar.
QAction* MainWindow::action(const QString& name) const { return findChild<QAction*>(name); }

// QMainWindow's own popup menu lists toolbars to show or hide; returning null means there is none.
QMenu* MainWindow::createPopupMenu() { return nullptr; }

// ---- building -------------------------------------------------------------

void MainWindow::BuildToolbar()
{
    QToolBar* bar = new PictureToolBar(QStringLiteral("Toolbar"), this);
    addToolBar(bar);
    bar->setObjectName(QStringLiteral("MainToolbar"));
    bar->setMovable(false);
    // Its only menu would offer to hide it, with no way to get it back.
    bar->setContextMenuPolicy(Qt::PreventContextMenu);
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setIconSize(QSize(24, 24));
    // The object name is the key by which action() finds the entry later, so changing one means
    // changing each lookup of it.
    auto add = [&](const QString& name, const QString& text, Glyph glyph, auto slot) {
        QAction* a = bar->addAction(GlyphIcon(glyph), text);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add(QStringLiteral("New"), QStringLiteral("New"), Glyph::New, [this] { NewMessage(); });
    add(QStringLiteral("Reply"), QStringLiteral("Reply"), Glyph::Reply, [this] { OpenFocused(1); });
    add(QStringLiteral("Forward"), QStringLiteral("Forward"), Glyph::Forward, [this] { OpenFocused(2); });
    bar->addSeparator();
    add(QStringLiteral("SendReceive"), QStringLiteral("Send\n Receive"), Glyph::SendReceive,
        [this] { StartTransfer(true, {}, kTransferBoth); });
    auto* more = new QToolButton(bar);
    more->setObjectName(QStringLiteral("SendReceiveMore"));
    more->setText(QStringLiteral("+"));
    more->setToolTip(QStringLiteral("More options..."));
    sendReceiveMenu_ = new QMenu(more);
    // Filled each time it opens, so it shows the accounts that are active at that moment.
    connect(sendReceiveMenu_, &QMenu::aboutToShow, this, &MainWindow::FillSendReceiveMenu);
    // A menu button: its arrow says a menu opens, and the menu opens on press.
    more->setMenu(sendReceiveMenu_);
    more->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(more);
    bar->addSeparator();
    add(QStringLiteral("Contacts"), QStringLiteral("Contacts"), Glyph::Contacts,
        [this] { ContactsManager::Open(app_, this, prompts_); });
    add(QStringLiteral("Delete"), QStringLiteral("Delete"), Glyph::Delete, [this] { DeleteSelected(); });
    QAction* accounts = add(QStringLiteral("Accounts"), QStringLiteral("Accounts"), Glyph::Accounts,
                            [this] { ShowAccounts(); });
    // Kept so that AfterRebuild can colour the button red while there is no account.
    accountsButton_ = qobject_cast<QToolButton*>(bar->widgetForAction(accounts));
    add(QStringLiteral("Configuration"), QStringLiteral("Configuration"), Glyph::Configuration,
        [this] { OpenConfiguration(); });
    QAction* about = add(QStringLiteral("About"), QStringLiteral("About"), Glyph::About,
                         [this] {
                             if (showAbout)
                                 showAbout();
                         });
    about->setToolTip(QStringLiteral("About..."));
    // An empty widget that takes the free width and pushes the Exit link to the right edge.
    auto* spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    exitLink_ = new QToolButton(bar);
    exitLink_->setText(QStringLiteral("Exit"));
    exitLink_->setToolTip(QStringLiteral("Click here to close and exit the application..."));
    exitLink_->setCursor(Qt::PointingHandCursor);
    exitLink_->setAutoRaise(true);
    exitLink_->setStyleSheet(QStringLiteral("QToolButton { color: blue; text-decoration: underline; }"));
    connect(exitLink_, &QToolButton::clicked, this, &MainWindow::ExitApplication);
    // A widget in a toolbar is shown and hidden through its action, not directly.
    // ArmAutomaticCheck finds this one by name.
    QAction* exitAction = bar->addWidget(exitLink_);
    exitAction->setObjectName(QStringLiteral("ExitLink"));
    exitAction->setVisible(false);

    // Utility actions share the list's context menu.
    auto util = [&](const QString& name, const QString& text, Glyph glyph, auto slot) {
        // Owned by the window and not added to the toolbar, so it has no button there. The utility
        // panel and the list's menu show these actions.
        auto* a = new QAction(GlyphIcon(glyph), text, this);
        a->setObjectName(name);
        a->setToolTip(text);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    // Opens at the button's centre when the button can be seen, otherwise at the mouse, as when
    // chosen from the list's menu. The button is made later, in BuildCentre, hence the null check.
    util(QStringLiteral("Highlight"), QStringLiteral("Highlight e-mail"), Glyph::Highlight, [this] {
        ColourMenu(highlightButton_ && highlightButton_->isVisible()
                       ? highlightButton_->mapToGlobal(highlightButton_->rect().center())
                       : QCursor::pos());
    });
    util(QStringLiteral("Unread"), QStringLiteral("Mark as unread"), Glyph::Unread, [this] { MarkSelectedUnread(); });
    util(QStringLiteral("Pds"), QStringLiteral("Recalculate PDS Checksum status"), Glyph::Pds,
         [this] { RecalculateSelectedPds(); });
    util(QStringLiteral("Structure"), QStringLiteral("Show e-mail structure information"), Glyph::Structure,
         [this] { ShowStructureReport(); });
    util(QStringLiteral("DeleteEmail"), QStringLiteral("Delete e-mail"), Glyph::Delete, [this] { DeleteSelected(); });
    util(QStringLiteral("AddSender"), QStringLiteral("Add the Sender to your contacts"), Glyph::Contacts, [this] {
        if (TFileInfo* entry = listModel_->EntryAt(messages_->view()->currentIndex().row()))
            AddSenderOfFileToContacts(*prompts_, this, app_.contacts(), entry->FilePath);
    });
    util(QStringLiteral("Open"), QStringLiteral("Open"), Glyph::New, [this] { OpenFocused(0); });
    // The entry does nothing by itself; its submenu carries the targets and is filled as it opens.
    QAction* moveTo = util(QStringLiteral("MoveTo"), QStringLiteral("Move to"), Glyph::Forward, [] {});
    moveMenu_ = new QMenu(this);
    connect(moveMenu_, &QMenu::aboutToShow, this, &MainWindow::FillMoveMenu);
    moveTo->setMenu(moveMenu_);
}

void MainWindow::BuildCentre()
{
    auto* splitter = new QSplitter(this);

    // Left: the folder pane.
    folders_ = new FolderPane(*tree_, *store_, *folderModel_, splitter);
    // A direct connection: SelectFolder has run by the time the pane's emit returns, so the pane's
    // context menu finds its folder current.
    connect(folders_, &FolderPane::folderChosen, this, &MainWindow::SelectFolder);
    connect(folders_, &FolderPane::createWanted, this, &MainWindow::CreateFolder);
    connect(folders_, &FolderPane::deleteWanted, this, &MainWindow::DeleteFolder);
    connect(folders_, &FolderPane::renameWanted, this, &MainWindow::RenameFolder);
    connect(folders_, &FolderPane::emptyWanted, this, &MainWindow::EmptyFolder);
    connect(folders_, &FolderPane::repairWanted, this, &MainWindow::RepairCurrentFolder);
    connect(folders_, &FolderPane::sendReceiveWanted, this,
            [this](const std::string& account) { StartTransfer(true, account, kTransferBoth); });
    // Asked anew for each context menu, so switching an account on or off needs no update here.
    folders_->canTransfer = [this](const std::string& account) {
        return std::any_of(app_.Accounts.begin(), app_.Accounts.end(),
                           [&](const auto& a) { return a->Active && a->AccName == account; });
    };
    connect(folders_, &FolderPane::selectAllRowsWanted, this, [this] { messages_->view()->selectAll(); });
    connect(folders_, &FolderPane::deleteRowsWanted, this, &MainWindow::DeleteSelected);

    // Right: the splash panel until a folder is chosen, then the filter box,
    // the list and the brief panel.
    rightStack_ = new QStackedWidget(splitter);
    splash_ = new QWidget(rightStack_);
    {
        auto* sl = new QVBoxLayout(splash_);
        sl->addStretch();
        auto* logo = new QLabel(splash_);
        logo->setPixmap(LogoPixmap(64));
        logo->setAlignment(Qt::AlignCenter);
        auto* title = new QLabel(windowTitle(), splash_);
        title->setAlignment(Qt::AlignCenter);
        QFont f = title->font();
        f.setPointSize(f.pointSize() + 6);
        f.setBold(true);
        title->setFont(f);
        auto* version = new QLabel(QStringLiteral("version 0.9 Beta "), splash_);
        version->setAlignment(Qt::AlignCenter);
        sl->addWidget(logo);
        sl->addWidget(title);
        sl->addWidget(version);
        sl->addStretch();
    }
    auto* listSide = new QWidget(rightStack_);
    auto* rl = new QVBoxLayout(listSide);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(2);
    messages_ = new MessagePane(*tree_, *listModel_, listSide);
    // Asked for when the list needs its menu, so the entries can follow the selection of that
    // moment.
    messages_->menuActions = [this] { return ListContextActions(); };
    connect(messages_, &MessagePane::filterChanged, this, &MainWindow::UpdateActions);
    connect(messages_, &MessagePane::selectionChanged, this, &MainWindow::ListSelectionChanged);
    connect(messages_, &MessagePane::headerClicked, this, &MainWindow::HeaderClicked);
    connect(messages_, &MessagePane::openWanted, this, [this] { OpenFocused(0); });
    connect(messages_, &MessagePane::deleteWanted, this, &MainWindow::DeleteSelected);
    // A reset (another folder, rows moved or deleted, the filter) drops the
    // selection without a selectionChanged signal.
    connect(listModel_, &QAbstractItemModel::modelReset, this, [this] {
        ListSelectionChanged();
        status_[0]->setText(listModel_->CountsText());
    });
    rl->addWidget(messages_, 1);

    brief_ = new BriefPanel(listSide);
    // The panel is filled by BriefTimerFired, so opening it goes through the same delay as a new
    // selection.
    connect(brief_, &BriefPanel::toggled, this, [this] { briefTimer_->start(); });
    rl->addWidget(brief_);

    // The order fixes the page numbers: 0 is the splash, 1 the list, and SelectFolder switches to
    // page 1 by number.
    rightStack_->addWidget(splash_);
    rightStack_->addWidget(listSide);
    splitter->addWidget(folders_);
    splitter->addWidget(rightStack_);
    // Extra width goes to the right pane when the window grows.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({190, 560});
    // The splitter takes every child widget as a pane: the floating utility
    // panel sits on a plain widget around it.
    auto* centre = new QWidget(this);
    auto* cl = new QHBoxLayout(centre);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->addWidget(splitter);
    setCentralWidget(centre);

    // The utility panel floats over the window.
    utilPanel_ = new SlidingPanel(SlidingPanel::Direction::Sideways, 5, 130, centre);
    for (const char* name : {"Highlight", "Unread", "Pds", "Structure"}) {
        auto* b = new QToolButton(utilPanel_);
        QAction* a = action(QString::fromLatin1(name));
        b->setIcon(a->icon());
        b->setToolTip(a->text());
        b->setAutoRaise(true);
        // Collapses before acting, since an action may open a menu or window. The action's own
        // state decides, not the button's.
        connect(b, &QToolButton::clicked, this, [this, a] {
            utilPanel_->Collapse();
            if (a->isEnabled())
                a->trigger();
        });
        // changed fires for any change to the action, so the button is greyed along with it when
        // UpdateActions runs.
        connect(a, &QAction::changed, b, [a, b] { b->setEnabled(a->isEnabled()); });
        utilPanel_->AddButton(b);
        if (QLatin1String(name) == QLatin1String("Highlight"))
            highlightButton_ = b;
    }
    // Kept in the settings as it moves; Shutdown writes them to the file.
    utilPanel_->onMoved = [this](const QPoint& p) {
        app_.Settings.UtilPanX = p.x();
        app_.Settings.UtilPanY = p.y();
    };
    // Tab reads the window as the eye does: folders, their strip, filter,
    // list, brief panel, then the floating utility strip.
    // A strip's buttons follow the strip itself.
    std::vector<QWidget*> chain{folders_->view(), folders_->bar()};
    for (QToolButton* b : folders_->bar()->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        chain.push_back(b);
    chain.insert(chain.end(), {messages_->filter(), messages_->view(), brief_->toggleButton(), utilPanel_});
    for (QToolButton* b : utilPanel_->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        chain.push_back(b);
    // setTabOrder links one pair at a time, so the pairs must be set from first to last: a to b,
    // then b to c.
    for (size_t i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

void MainWindow::BuildStatusBar()
{
    // Panel 0 holds the folder's counts and panel 1 the number of selected rows, both of fixed
    // width. Panel 2 takes the rest and shows results, refusals and the Outbox reminder.
    for (int i = 0; i < 3; ++i) {
        status_[i] = new QLabel(this);
        status_[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        if (i < 2)
            status_[i]->setFixedWidth(200);
        statusBar()->addWidget(status_[i], i == 2 ? 1 : 0);
    }
    // Over the third panel while a long index loads, 15 pixels short of its right.
    statusProgress_ = new QProgressBar(status_[2]);
    statusProgress_->setObjectName(QStringLiteral("IndexProgress"));
    statusProgress_->setRange(0, 100);
    statusProgress_->setValue(0);
    statusProgress_->setTextVisible(false);
    // The bar lies on top of the label, so its background must be filled or the text would show
    // through.
    statusProgress_->setAutoFillBackground(true);
    statusProgress_->setVisible(false);
    progressClock_ = std::make_unique<QElapsedTimer>();
}

// A large folder loads in milliseconds: the bar is drawn at most ten times
// a second, so only a slow load (a huge index, a slow disk) pays for it.
void MainWindow::IndexProgress(int position)
{
    // A negative position means the load is over; the value goes back to 0 for the next one.
    if (position < 0) {
        statusProgress_->hide();
        statusProgress_->setValue(0);
        return;
    }
    // The shown folder's rows are on their way (their counts replace this).
    if (const TFolderNode* current = tree_->current(); current && store_->LoadPending(current->Info))
        status_[0]->setText(QStringLiteral("Loading..."));
    // The first position is drawn at once and starts the clock. The width cannot go negative: a
    // panel 10 pixels wide gives a bar of 0.
    if (!statusProgress_->isVisible()) {
        statusProgress_->setGeometry(0, 0, std::max(0, status_[2]->width() - 15), status_[2]->height());
        statusProgress_->setValue(position);
        statusProgress_->show();
        progressClock_->start();
        return;
    }
    // Positions that come too soon are dropped, not queued. With the bar shown at 0 ms, one at 40
    // ms is skipped and one at 120 ms is drawn.
    if (progressClock_->elapsed() >= 100) {
        statusProgress_->setValue(position);
        progressClock_->start();
    }
}

void MainWindow::BuildTray()
{
    tray_ = new MainTray(this);
    connect(tray_, &MainTray::restoreWanted, this, &MainWindow::RestoreFromTray);
    connect(tray_, &MainTray::composeWanted, this, &MainWindow::NewMessage);
    connect(tray_, &MainTray::sendReceiveWanted, this, [this] { StartTransfer(true, {}, kTransferBoth); });
    connect(tray_, &MainTray::exitWanted, this, &MainWindow::ExitApplication);
}

// ---- start-up and shutdown ------------------------------------------------

bool MainWindow::StartUp()
{
    // Places the window, fills the tree and starts the timers, but does not show the window; the
    // return value says whether it should be shown.
    const QRect screen = ScreenRect();
    if (app_.FirstStart) {
        // Two thirds of a modern screen, centred; later as the user left it.
        TWindowGeometry& g = app_.Settings.Main;
        // On a 1920 by 1080 area at 0,0 this gives 1280 by 720 at 320,180, unless the minimum size
        // is larger.
        g.Width = std::max(screen.width() * 2 / 3, kMinMainWidth);
        g.Height = std::max(screen.height() * 2 / 3, kMinMainHeight);
        g.Left = screen.x() + (screen.width() - g.Width) / 2;
        g.Top = screen.y() + (screen.height() - g.Height) / 2;
    }
    // Applied to saved and first-start values alike, and before they are used below.
    ClampMainGeometry(app_.Settings, screen.width(), screen.height());
    setMinimumSize(kMinMainWidth, kMinMainHeight);
    resize(app_.Settings.Main.Width, app_.Settings.Main.Height);
    move(app_.Settings.Main.Left, app_.Settings.Main.Top);
    // The folder pane keeps its width; the list takes the rest.
    if (auto* splitter = centralWidget()->findChild<QSplitter*>(QString(), Qt::FindDirectChildrenOnly))
        splitter->setSizes({200, std::max(width() - 200, 200)});
    utilPanel_->move(app_.Settings.UtilPanX, app_.Settings.UtilPanY);

    // The tree was read when the window took it from the workspace; only a
    // window that follows one which released it at shutdown reads it again.
    if (tree_->roots().empty() && !app_.Accounts.empty())
        tree_->RebuildFolderTree({}, true);
    // From here on large indexes (the first account's, opened below for its
    // captions, and any folder selected) are read off the GUI thread, so the
    // window shows at once and their counts and rows follow.
    if (!findChild<IndexLoader*>())
        new IndexLoader(*store_, this);
    // Comes after the loader is made: expanding nodes asks the store for their children's indexes.
    AfterRebuild();
    folders_->ExpandFirstAccount();

    const TConfig& c = app_.Settings.Config;
    // Starting hidden takes both settings; a start by hand shows the window even if the tray
    // option is on.
    const bool hidden = c.LaunchInTrayicon && c.Autorun;
    // A notice is wanted only while the popup exists, so a hidden start makes it in advance.
    if (hidden && c.NotifyWhenArrive)
        QTimer::singleShot(0, this, &MainWindow::PreparePopup);
    if (c.CheckEveryActive)
        ArmAutomaticCheck();
    startTimer_ = new QTimer(this);
    startTimer_->setSingleShot(true);
    connect(startTimer_, &QTimer::timeout, this, &MainWindow::StartUpTimerFired);
    // The tray icon, the first check for mail and the start-up notice wait 20 seconds after an
    // automatic start, 2 seconds otherwise.
    startTimer_->start(c.Autorun ? 20000 : 2000);
    return !hidden;
}

void MainWindow::StartUpTimerFired()
{
    // This runs from the timer's own signal, so the timer may not be deleted directly. The null
    // tells Shutdown there is nothing left to stop.
    startTimer_->deleteLater();
    startTimer_ = nullptr;
    const TConfig& c = app_.Settings.Config;
    if (c.LaunchInTrayicon && c.Autorun)
        tray_->Show();
    if (c.SendReceiveStartup)
        StartTransfer(false, {}, kTransferBoth);
    if (startUpNoticeCheck)
        startUpNoticeCheck();
}

// Runs once, from closeEvent or from the destructor, whichever comes first. The order below
// matters: timers stop first, so no new work begins, then the windows, the transfers and the
// folders go.
void MainWindow::Shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    emit shuttingDown();
    if (startTimer_)
        startTimer_->stop();
    checkTimer_->stop();
    tray_->Hide();
    if (popup_)
        delete popup_.data();
    // Goes before transfers_, because the communication window works on the controller by
    // reference.
    if (comm_)
        delete comm_.data();
    // Ends a run and commits what it filed while the store is still here.
    delete transfers_;
    // StartTransfer and RestoreFromTray test for this null, so a late call from the tray or a
    // timer does nothing here.
    transfers_ = nullptr;
    // List and store let go of the folder before the tree releases its nodes.
    listModel_->SetFolder(nullptr, app_.DateTimeFormat);
    store_->ShowFolder(nullptr);
    tree_->ClearFolderTree(true);
    // Written last, so it holds the geometry, sort order and panel position as they ended up.
    SaveSettingsFile(app_.Settings, app_.Paths.SettingsFile);
}

// Asks only while automatic checking is on, since leaving ends it. The box does not block: this
// returns, and Yes leads to ForceExit later.
void MainWindow::ExitApplication()
{
    if (app_.Settings.Config.CheckEveryActive) {
        Ask(windowTitle(), QStringLiteral("Automatic e-mail checking is active..."),
            QStringLiteral("You have selected \"Check for new messages every %1 minutes\", are you sure you wish to exit?")
                .arg(app_.Settings.Config.CheckEveryMinutes),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Question, QMessageBox::NoButton,
            [this](QMessageBox::StandardButton answer) {
                if (answer == QMessageBox::Yes)
                    ForceExit();
            });
        return;
    }
    ForceExit();
}

// exiting_ tells closeEvent that this close is a real exit, not one to turn into hiding.
void MainWindow::ForceExit()
{
    exiting_ = true;
    close();
}

// Goes through up to three stages: hide instead of closing, get every mail window's consent, then
// shut down. It can run twice for one exit, the second time after the consent has come.
void MainWindow::closeEvent(QCloseEvent* event)
{
    // With automatic checking on, closing the window only hides it, so checks go on. Hiding waits
    // for the event loop, after this close event is finished.
    if (!exiting_ && app_.Settings.Config.CheckEveryActive && !inTray_ && !minimised_) {
        event->ignore();
        QTimer::singleShot(0, this, &MainWindow::HideToTray);
        return;
    }
    // Every mail window agrees first (each may ask about its unsaved e-mail,
    // answered later); until then nothing here ends.
    if (!quitAgreed_) {
        // The flag tells the callback whether it is called from within this event. If so,
        // quitAgreed_ is already set on return and the close continues; if not, the event is
        // refused and the callback calls close() later.
        inCloseEvent_ = true;
        AskMailWindowsToClose();
        inCloseEvent_ = false;
        if (!quitAgreed_) {
            event->ignore();
            return;
        }
    }
    Shutdown();
    event->accept();
    // Another window may still refuse this quit with a question of its own:
    // the program then ends with the last window instead of staying on unseen.
    QGuiApplication::setQuitOnLastWindowClosed(true);
    QApplication::quit();
}

void MainWindow::AskMailWindowsToClose()
{
    if (quitAsking_)
        return; // the questions are up already
    // Stays set until the answer is in, so closing again in the meantime does not ask twice.
    quitAsking_ = true;
    QPointer<MainWindow> self(this);
    CloseMailWindows([self](bool closed) {
        if (!self)
            return;
        self->quitAsking_ = false;
        // With exiting_ cleared, a later click on the close button can hide the window again
        // instead of exiting.
        if (!closed) {
            // Everything stays as it was, this window included.
            self->exiting_ = false;
            return;
        }
        // Stays true, so the second close event goes straight to Shutdown without asking again.
        self->quitAgreed_ = true;
        // Agreed at once, inside the close event: that event goes on.
        if (!self->inCloseEvent_)
            self->close();
    });
}

// ---- window state ---------------------------------------------------------

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        if (isMaximized()) {
            app_.Settings.MainMaximised = true;
        } else if (isMinimized()) {
            // Hiding in the middle of a state change is avoided by waiting for the event loop.
            // minimised_ is set before HideToTray minimises the window, so that change does not
            // come back here.
            if (!inTray_ && !minimised_)
                QTimer::singleShot(0, this, &MainWindow::HideToTray);
        } else {
            app_.Settings.MainMaximised = false;
            // The desktop restored the window itself, without RestoreFromTray, so the flag and the
            // hints are put right here.
            if (minimised_) {
                minimised_ = false;
                folders_->SetHintsShown(true);
            }
        }
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    // Only a visible, normal window records its position; a maximised one would overwrite the
    // place to return to.
    if (!isMaximized() && !isMinimized() && isVisible()) {
        app_.Settings.Main.Left = x();
        app_.Settings.Main.Top = y();
    }
    QMainWindow::moveEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    // The size of a maximised or minimised window is not kept, so the settings hold the normal
    // size.
    if (!isMaximized() && !isMinimized()) {
        app_.Settings.Main.Width = width();
        app_.Settings.Main.Height = height();
    }
    QMainWindow::resizeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only on the first show: brings the floating panel above the splitter that shares its parent.
    if (!shownOnce_) {
        shownOnce_ = true;
        utilPanel_->raise();
    }
}

void MainWindow::HideToTray()
{
    // Both closeEvent and changeEvent post this call, so it may come twice; the second does
    // nothing.
    if (inTray_ || minimised_)
        return;
    folders_->SetHintsShown(false);
    // Takes both the setting and a desktop with a tray. Otherwise the window could not be brought
    // back after hide().
    if (app_.Settings.Config.AlwaysToTrayicon && tray_->available()) {
        tray_->Show();
        hide();
        // With the popup there, NewMailNoticeWanted can say yes while the window is hidden.
        PreparePopup();
        inTray_ = true;
    } else {
        // Without a tray, minimising simply minimises.
        minimised_ = true;
        if (!isMinimized())
            showMinimized();
    }
}

// Undoes either form of HideToTray. It is also called for a window that is in neither state, which
// is then simply shown and activated.
void MainWindow::RestoreFromTray()
{
    if (inTray_) {
        show();
        // A window that was minimised before it was hidden comes back minimised, so show() alone
        // is not enough.
        if (isMinimized())
            showNormal();
        activateWindow();
        tray_->Hide();
        inTray_ = false;
        // The tray icon is hidden by then, so ClosePopup discards the popup instead of parking it.
        // The delay also lets a popup that caused the restore finish its own call.
        QTimer::singleShot(0, this, &MainWindow::ClosePopup);
    } else {
        // Cleared before showNormal, so the state change that follows finds nothing left to do.
        minimised_ = false;
        showNormal();
        activateWindow();
        folders_->SetHintsShown(true);
    }
    // The user has seen the window: the transfer line leaves the hint and the counts of new mail
    // start again. transfers_ is null after Shutdown.
    SetTrayStatusLine({}, 1);
    if (transfers_)
        transfers_->ResetNewMailCounts();
}

QString MainWindow::trayHint() const { return tray_->hint(); }

void MainWindow::SetTrayStatusLine(const QString& text, int line)
{
    tray_->SetStatusLine(text, line, windowTitle(), tree_ ? InboxUnreadCount(*tree_) : 0);
}

void MainWindow::ArmAutomaticCheck()
{
    // Stopped first, so a call also serves as a restart and the full period begins again.
    checkTimer_->stop();
    // Minutes to milliseconds: 5 gives 300000. Zero or less falls back to 30 minutes, as an
    // interval of 0 would fire without pause.
    const int period = app_.Settings.Config.CheckEveryMinutes * 60000;
    checkTimer_->setInterval(period > 0 ? period : 30 * 60000);
    QAction* exitLink = action(QStringLiteral("ExitLink"));
    if (app_.Settings.Config.CheckEveryActive) {
        checkTimer_->start();
        // While checking is on, the close button only hides the window, so the toolbar offers a
        // way to really exit.
        exitLink->setVisible(true);
        SetTrayStatusLine(QStringLiteral("Next e-mail checking ") +
                              ShortTimeText(QDateTime::currentDateTime().addMSecs(checkTimer_->interval())),
                          2);
    } else {
        exitLink->setVisible(false);
        SetTrayStatusLine({}, 2);
    }
}

// Makes the popup once and keeps it. It has no parent, so it can be seen while the window is
// hidden; ClosePopup or Shutdown deletes it.
void MainWindow::PreparePopup()
{
    if (popup_)
        return;
    popup_ = new NotifyPopup(nullptr);
    // The window comes back first, then the first account's Inbox is selected if there is one.
    popup_->onOpen = [this] {
        RestoreFromTray();
        // The new mail is in the Inbox: show it.
        if (!tree_->roots().empty())
            if (TFolderNode* inbox = tree_->FindFolderNode(tree_->roots().front()->Info.Name,
                                                           tree_->roots().front()->Info.Path + "Inbox\\"))
                SelectFolder(inbox);
        ClosePopup();
    };
    popup_->onClose = [this] { ClosePopup(); };
    // Output 0 leaves the sound, and whether there is one, to the settings.
    popup_->onShown = [this] { PlayNotifySound(0); };
}

void MainWindow::ClosePopup()
{
    if (!popup_)
        return;
    // While the tray icon shows, the popup is only put aside, so the next new mail still finds it.
    if (tray_->isVisible()) {
        popup_->Park();
        return;
    }
    popup_->hide();
    // This may be called from the popup's own callback, so it is deleted only after that has
    // returned.
    popup_->deleteLater();
    popup_ = nullptr;
}

void MainWindow::PlayNotifySound(int output)
{
    // 0 means as configured: silent if the sound is switched off, otherwise on the chosen output.
    // Any other value plays on that output regardless, as the configuration dialog needs for a
    // test.
    if (output == 0) {
        if (!app_.Settings.Config.NotifySound)
            return;
        output = app_.Settings.Config.SoundOutput;
    }
    platform::PlaySoundOutput(output, ChimeUrl());
}

// The popup exists only once PreparePopup has made it, normally as the window went to the tray, so
// a window in plain use gives no notice.
bool MainWindow::NewMailNoticeWanted() { return app_.Settings.Config.NotifyWhenArrive && popup_; }

void MainWindow::ShowNewMailNotice(const QString& text)
{
    if (!popup_)
        return;
    // Added to what the popup already says, so several notices can stand together.
    popup_->AppendNotice(text);
    popup_->ShowNewMailNotice();
}

// ---- folder tree ----------------------------------------------------------

void MainWindow::RebuildTree(const std::string& selectPath)
{
    // Releases the old nodes before selectPath is used, so the path must not refer to a string
    // inside a node.
    tree_->ClearFolderTree(true);
    tree_->RebuildFolderTree(selectPath);
    AfterRebuild();
    // The rebuild leaves the folder to select as the current one. It is cleared and passed through
    // SelectFolder so that store, list, columns and bars follow as well.
    if (TFolderNode* node = tree_->current()) {
        tree_->SetCurrent(nullptr);
        SelectFolder(node);
    }
}

void MainWindow::AfterRebuild()
{
    if (accountsButton_)
        accountsButton_->setStyleSheet(tree_->roots().empty() ? QStringLiteral("QToolButton { color: red; }")
                                                               : QString());
    // Applies the open and closed states to the new nodes before the actions and the tray hint are
    // worked out again.
    folders_->AfterRebuild();
    UpdateActions();
    SetTrayStatusLine({}, 0);
}

// The one way to change folder: it sets the current node, then the pane, store, list, columns,
// sort mark and actions. Calling it for the same folder keeps the filter and the list.
void MainWindow::SelectFolder(TFolderNode* node, bool expandAccount)
{
    // Comes before ShowCurrent: the view's change signal then finds the node already current and
    // does not call back here.
    tree_->SetCurrent(node);
    // Without a node only the bars are updated; the list is left as it is.
    if (!node) {
        UpdateFolderBar();
        UpdateActions();
        return;
    }
    folders_->ShowCurrent(node, expandAccount);
    // Only the first choice of a folder replaces the splash; it does not come back.
    if (splashShown_) {
        splashShown_ = false;
        rightStack_->setCurrentIndex(1);
        brief_->EnableToggle();
    }
    store_->ShowFolder(node);
    if (listModel_->node() != node) {
        // A filter typed for one folder would hide rows of the next.
        messages_->filter()->clear();
        listModel_->SetFolder(node, app_.DateTimeFormat);
    }
    // Columns and the sort mark of the folder's class.
    for (int i = 0; i < listModel_->columnCount(); ++i)
        messages_->view()->setColumnWidth(i, listModel_->columns()[i].Width);
    // Runs after the widths of the folder's class are set, since it starts from those.
    messages_->FitColumns();
    const uint8_t cls = listModel_->folderClass();
    // Classes above kClassTrash have no saved order, and the test keeps the index within the
    // table.
    if (cls <= kClassTrash) {
        const TSortSetting& s = app_.Settings.Sort[cls];
        messages_->view()->header()->setSortIndicator(s.Column, s.Ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        // An account's summary is sorted by the list model itself; the messages of a folder are
        // sorted by the store.
        if (cls == kClassAccount)
            listModel_->SortSummary(s.Column, s.Ascending);
    }
    if (cls == kClassOutbox)
        store_->RefreshFolderCaption(node->Info);
    UpdateFolderBar();
    UpdateActions();
    briefTimer_->start();
    // A large index still being read: the rows and counts come with it.
    if (store_->LoadPending(node->Info))
        IndexProgress(0);
}

// Runs for each change of selection and each model reset, so it must stay quick on large folders.
void MainWindow::ListSelectionChanged()
{
    briefTimer_->start();
    // Rows counted from the ranges: selectedRows() looks every row up in
    // every range, a long pause over 50,000 selected rows.
    const QItemSelectionModel* sm = messages_->view()->selectionModel();
    const int rows = listModel_->rowCount();
    const int lastColumn = listModel_->columnCount() - 1;
    // One mark per row, so overlapping ranges count a row once: rows 0 to 4 and 3 to 6 give 7, not
    // 9.
    std::vector<char> seen(static_cast<size_t>(std::max(rows, 0)), 0);
    int n = 0;
    for (const QItemSelectionRange& range : sm->selection()) {
        if (range.parent().isValid())
            continue;
        // A range over all columns proves its rows selected. Only a narrower one needs the slower
        // question for each row.
        const bool whole = range.left() <= 0 && range.right() >= lastColumn;
        // Ranges are cut to the rows the model has now, which keeps the index into `seen` valid.
        for (int row = std::max(range.top(), 0); row <= std::min(range.bottom(), rows - 1); ++row)
            if (!std::exchange(seen[static_cast<size_t>(row)], 1) && (whole || sm->isRowSelected(row)))
                ++n;
    }
    status_[1]->setText(n ? QString::number(n) + " selected" : QString());
    UpdateActions();
}

void MainWindow::UpdateFolderBar() { folders_->UpdateBar(); }

void MainWindow::RepairCurrentFolder()
{
    TFolderNode* current = tree_->current();
    if (!current || current->IsRoot())
        return;
    // Runs here and not as a job; the returned report has what the notice needs.
    const TFolderRepair repair = store_->RepairFolder(current->Info);
    const QString name = Q(current->Info.Name);
    const QString detail = Q(RepairNoticeText(repair));
    Ask(QStringLiteral("Repair folder..."),
        repair.Saved ? QStringLiteral("Folder \"%1\" was rebuilt from its message files.").arg(name)
                     : QStringLiteral("The index of folder \"%1\" could not be saved.").arg(name),
        detail, QMessageBox::Ok, repair.Saved ? QMessageBox::Information : QMessageBox::Warning);
}

void MainWindow::CreateFolder()
{
    TFolderNode* current = tree_->current();
    if (!current)
        return;
    // The name comes later, and by then the node may have been replaced. A handle can be resolved
    // again, a pointer could not be checked.
    const FolderHandle asked = tree_->Handle(*current);
    QPointer<MainWindow> self(this);
    prompts_->AskText(this, QStringLiteral("Create new folder"), QStringLiteral("Enter new sub-folder name"), {},
                      [self, asked](std::optional<QString> name) {
                          // The new folder goes below the one it was asked for.
                          if (!self || !name || !self->StillCurrent(asked))
                              return;
                          std::string info;
                          // Takes no parent folder: it works from the tree's current one, which is
                          // why StillCurrent is asked just before.
                          const FolderActionResult r = CreateUserFolder(*self->tree_, U8(*name), &info);
                          self->AfterFolderAction(r, info);
                      });
}

void MainWindow::RenameFolder()
{
    TFolderNode* current = tree_->current();
    if (!current || current->Info.Kind != kKindUser || current->IsRoot())
        return;
    // An empty name counts as a cancelled rename; CreateFolder passes an empty name on and lets
    // the action judge it.
    QPointer<MainWindow> self(this);
    prompts_->AskText(this, QStringLiteral("Rename user folder..."), QStringLiteral("Please enter the new name"),
                      Q(current->Info.Name), [self, asked = tree_->Handle(*current)](std::optional<QString> name) {
                          if (!self || !name || name->isEmpty() || !self->StillCurrent(asked))
                              return;
                          std::string info;
                          const FolderActionResult r = RenameUserFolder(*self->tree_, U8(*name), &info);
                          self->AfterFolderAction(r, info);
                      });
}

// A handle that no longer resolves gives null, which cannot equal the current node tested just
// before.
bool MainWindow::StillCurrent(const FolderHandle& asked) const
{
    const TFolderNode* current = tree_->current();
    return current && tree_->Resolve(asked) == current;
}

// A created or renamed folder is selected afresh; a refusal is explained.
void MainWindow::AfterFolderAction(FolderActionResult result, const std::string& info)
{
    // On success the tree has changed, so the pane is set up again and the current folder goes
    // through SelectFolder. A refusal with no text passes without a box.
    if (result == FolderActionResult::Done) {
        AfterRebuild();
        if (TFolderNode* node = tree_->current()) {
            tree_->SetCurrent(nullptr);
            SelectFolder(node);
        }
    } else if (!info.empty()) {
        Ask(windowTitle(), Q(info), {}, QMessageBox::Ok, QMessageBox::Information);
    }
}

void MainWindow::DeleteFolder()
{
    TFolderNode* current = tree_->current();
    if (!current || current->Info.Kind != kKindUser || current->IsRoot())
        return;
    // The folder's messages go with it: Enter must not destroy them.
    Ask(windowTitle(), Q(DeleteFolderQuestionText(current->Info.Name)), {}, QMessageBox::Yes | QMessageBox::No,
        QMessageBox::Question, QMessageBox::No, [this, asked = tree_->Handle(*current)](QMessageBox::StandardButton answer) {
            // Only the folder that was asked about, and only while it is the current one.
            if (answer != QMessageBox::Yes || !StillCurrent(asked))
                return;
            // Deletes the tree's current folder, the one StillCurrent has just confirmed. Whatever
            // node is current afterwards is selected.
            DeleteUserFolder(*tree_);
            AfterRebuild();
            if (TFolderNode* node = tree_->current()) {
                tree_->SetCurrent(nullptr);
                SelectFolder(node);
            }
        });
}

// ---- message list ---------------------------------------------------------

std::vector<TFileInfo*> MainWindow::SelectedEntries() const { return messages_->SelectedEntries(); }

void MainWindow::UpdateActions()
{
    // The null checks let this run while the window is still being built, before the list exists.
    const TFolderNode* current = tree_ ? tree_->current() : nullptr;
    const bool rows = messages_ && messages_->view()->selectionModel()->hasSelection();
    // The last argument says whether a read message is selected. It is given as false because
    // MarkUnread is not used here, which saves a walk over the selection.
    const TSelectionActions allowed = ActionsForSelection(current, listModel_->folderClass(), rows, false);
    for (const char* name : {"Reply", "Forward"})
        if (QAction* a = action(QString::fromLatin1(name)))
            a->setEnabled(allowed.Reply);
    for (const char* name : {"Delete", "DeleteEmail", "AddSender", "Highlight", "Unread", "Pds", "Structure", "Open",
                             "MoveTo"})
        if (QAction* a = action(QString::fromLatin1(name)))
            a->setEnabled(allowed.Rows);
}

// Builds the list's menu from the shared actions, in the order named below, leaving out the
// disabled ones.
QList<QAction*> MainWindow::ListContextActions() const
{
    const std::vector<TFileInfo*> selected = SelectedEntries();
    // Unlike UpdateActions, this looks at the selected messages themselves, once for each menu.
    const bool markUnread = ActionsForSelection(tree_ ? tree_->current() : nullptr, listModel_->folderClass(),
                                                !selected.empty(), AnyRead(selected))
                                .MarkUnread;
    QList<QAction*> out;
    for (const char* name : {"Open", "Reply", "Forward", "MoveTo", "Highlight", "Unread", "DeleteEmail", "Pds",
                             "Structure", "AddSender"}) {
        QAction* a = action(QString::fromLatin1(name));
        if (!a || !a->isEnabled())
            continue;
        // Open, Reply and Forward act on the one focused row.
        if (selected.size() != 1 && a->objectName() != QLatin1String("MoveTo") &&
            (a->objectName() == QLatin1String("Open") || a->objectName() == QLatin1String("Reply") ||
             a->objectName() == QLatin1String("Forward")))
            continue;
        // Marking unread would change nothing when every selected message is unread.
        if (a->objectName() == QLatin1String("Unread") && !markUnread)
            continue;
        out.push_back(a);
    }
    return out;
}

void MainWindow::FillMoveMenu()
{
    moveMenu_->clear();
    TFolderNode* current = tree_->current();
    // An account node holds no messages to move, and a folder without loaded entries has none to
    // offer yet.
    if (!current || current->IsRoot() || !current->Info.Entries)
        return;
    // Climbs to the account, so only folders of the same account are listed.
    const TFolderNode* root = current;
    while (root->Parent)
        root = root->Parent;
    // Depth first, as the tree shows them; only where a drop is accepted.
    std::vector<std::pair<const TFolderNode*, int>> stack;
    // Pushed in reverse because the stack returns the last one first: for children A and B, A
    // comes out, then A's subfolders, then B.
    for (auto it = root->Children.rbegin(); it != root->Children.rend(); ++it)
        stack.emplace_back(it->get(), 0);
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        // A folder that refuses the drop is left out, but its subfolders are still looked at.
        // Names are indented by two spaces for each level.
        if (DropAccepted(current, node)) {
            // The menu may be chosen from after the tree was read anew.
            moveMenu_->addAction(QString(depth * 2, QLatin1Char(' ')) + Q(node->Info.Name), this,
                                 [this, target = tree_->Handle(*node)] { MoveSelectedTo(tree_->Resolve(target)); });
        }
        for (auto it = node->Children.rbegin(); it != node->Children.rend(); ++it)
            stack.emplace_back(it->get(), depth + 1);
    }
}

void MainWindow::MoveSelectedTo(TFolderNode* target)
{
    // The tree may have been rebuilt since the menu was filled.
    const TFolderNode* current = tree_->current();
    // A target that no longer resolves arrives as null. The rule is tested again because the
    // current folder may have changed too.
    if (!target || !current || !DropAccepted(current, target) || !folderModel_->onDrop)
        return;
    // Accepts the target only if a lookup by account and path leads to the very same node.
    bool known = false;
    for (const auto& root : tree_->roots())
        if (tree_->FindFolderNode(root->Info.Name, target->Info.Path) == target)
            known = true;
    if (known)
        folderModel_->onDrop(target);
}

void MainWindow::ColourMenu(const QPoint& at)
{
    // Needs a current row as well as a selection, since there would be nothing to colour.
    if (!messages_->view()->currentIndex().isValid() || SelectedEntries().empty())
        return;
    auto* menu = new QMenu(this);
    // Deleted through the event loop, because the menu hides before its chosen action is
    // triggered.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    for (const TColourMark& m : kColourMarks) {
        QAction* a = menu->addAction(QString::fromLatin1(m.Caption.data(), static_cast<int>(m.Caption.size())));
        const int32_t value = m.Value;
        if (value) {
            QPixmap swatch(12, 12);
            // The lowest byte is red, then green, then blue: 0x0000FF gives a red swatch. A value
            // of 0 gets none.
            swatch.fill(QColor(value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff));
            a->setIcon(QIcon(swatch));
        }
        connect(a, &QAction::triggered, this, [this, value] { HighlightSelected(value); });
    }
    menu->popup(at);
}

// Works on the folder the store is showing, and through a job if it is large or busy.
void MainWindow::HighlightSelected(int32_t mark)
{
    TFolderNode* node = store_->shown();
    if (!node)
        return;
    if (!BatchJobFor(*store_, node->Info))
        store_->SetMark(node->Info, SelectedEntries(), mark);
    else if (const StoreResult r = store_->SetMarkAsync(node->Info, SelectedEntries(), mark, [](StoreResult) {}); !r)
        return status_[2]->setText(Q(r.Error));
    // A refused job returns before this, so its selection is kept for another try.
    messages_->view()->clearSelection();
    listModel_->Refresh();
}

void MainWindow::MarkSelectedUnread()
{
    // Follows the same path as HighlightSelected: directly for a small idle folder, otherwise as a
    // job whose refusal goes to the status bar.
    if (TFolderNode* node = store_->shown()) {
        if (!BatchJobFor(*store_, node->Info))
            store_->MarkUnread(node->Info, SelectedEntries());
        else if (const StoreResult r =
                     store_->MarkReadedAsync(node->Info, SelectedEntries(), false, [](StoreResult) {});
                 !r)
            return status_[2]->setText(Q(r.Error));
        messages_->view()->clearSelection();
        listModel_->Refresh();
    }
}

void MainWindow::RecalculateSelectedPds()
{
    if (TFolderNode* node = store_->shown()) {
        // The statuses are not worked out here: the timer started below computes those still
        // pending half a second later.
        store_->RecalculatePds(node->Info, SelectedEntries());
        messages_->view()->clearSelection();
        pdsTimer_->start();
    }
}

void MainWindow::DeleteSelected() { DeleteEntries(SelectedEntries()); }

// Deletes at once or after a question, depending on the folder. The entries are pointers into the
// current folder, good only for this call, so the question keeps file paths instead.
void MainWindow::DeleteEntries(const std::vector<TFileInfo*>& selected)
{
    TFolderNode* current = tree_->current();
    if (!current || current->IsRoot() || !current->Info.Entries || selected.empty())
        return;
    if (!DeleteAsksFirst(current->Info.Owner)) {
        // A deletion without a question is weighed together with the account's Trash: if that is
        // large or busy, this becomes a job even from a small folder. A Trash that is not found
        // gives null, which BatchJobFor skips.
        TFolderInfo* trash = tree_->FindFolder(MessageStore::AccountOf(current->Info),
                                               MessageStore::AccountOf(current->Info) + "\\Trash\\");
        if (!BatchJobFor(*store_, current->Info, trash))
            return FocusRow(store_->DeleteSelection(*current, selected));
        const SelectionResult r = store_->DeleteSelectionAsync(*current, selected, [](StoreResult) {});
        if (!r.Ok && !r.Error.empty())
            status_[2]->setText(Q(r.Error));
        FocusRow(r);
        return;
    }
    // The answer comes later; by then a run may have changed the folder, so
    // the rows are found again by their files and only those still there go.
    std::vector<std::string> files;
    files.reserve(selected.size());
    for (const TFileInfo* entry : selected)
        files.push_back(entry->FilePath);
    Ask(Q(kDeleteQuestionCaption), Q(DeleteQuestionText(selected.size())), Q(kDeleteQuestionDetail),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Question, QMessageBox::NoButton,
        [this, asked = tree_->Handle(*current), files = std::move(files)](QMessageBox::StandardButton answer) {
            if (answer != QMessageBox::Yes || !StillCurrent(asked))
                return;
            TFolderNode* folder = tree_->current();
            if (!folder->Info.Entries)
                return;
            const auto& items = folder->Info.Entries->Items;
            std::vector<TFileInfo*> still;
            // The usual answer: the list is as it was asked about (a whole
            // folder emptied), told without a set of 50,000 paths.
            bool same = items.size() == files.size();
            // Same means equal in number and order. If the list was sorted in the meantime, the
            // lookup below finds the rows instead.
            for (size_t i = 0; same && i < items.size(); ++i)
                same = items[i]->FilePath == files[i];
            if (same) {
                still.reserve(items.size());
                for (const auto& entry : items)
                    still.push_back(entry.get());
            } else {
                // The set holds views into `files`, not copies, so it must not outlive that
                // vector.
                const std::unordered_set<std::string_view> wanted(files.begin(), files.end());
                for (const auto& entry : items)
                    if (wanted.count(entry->FilePath))
                        still.push_back(entry.get());
            }
            // Every message asked about has gone in the meantime, so nothing is left to do.
            if (still.empty())
                return;
            if (!BatchJobFor(*store_, folder->Info))
                return FocusRow(store_->DeleteSelection(*folder, still));
            const SelectionResult r = store_->DeleteSelectionAsync(*folder, still, [](StoreResult) {});
            if (!r.Ok && !r.Error.empty())
                status_[2]->setText(Q(r.Error));
            FocusRow(r);
        });
}

void MainWindow::EmptyFolder()
{
    TFolderNode* current = tree_->current();
    // The command comes from the folder menu, but the conditions are checked again, as the entries
    // may not be loaded.
    if (!current || !EmptyFolderOffered(current->Info.Owner) || !current->Info.Entries)
        return;
    // The whole folder, as the question says, also while a filter hides rows.
    std::vector<TFileInfo*> all;
    all.reserve(current->Info.Entries->Items.size());
    for (const auto& entry : current->Info.Entries->Items)
        all.push_back(entry.get());
    // Takes the same way as a deletion of selected rows, including its question and the check of
    // the answer.
    DeleteEntries(all);
}

// Refreshes the list after rows have gone and puts the focus near where they were. Without a row
// to focus, only the list and the actions are updated.
void MainWindow::FocusRow(const SelectionResult& result)
{
    listModel_->Refresh();
    if (result.Focus && listModel_->rowCount() > 0) {
        // Limited to the last row: if 10 rows shrink to 7 and the focus asked for is 7, row 6 gets
        // it.
        const int row = std::min(static_cast<int>(*result.Focus), listModel_->rowCount() - 1);
        const QModelIndex i = listModel_->index(row, 0);
        // NoUpdate moves the current row without selecting it, so pressing Delete again does not
        // hit a message nobody chose.
        messages_->view()->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
        messages_->view()->scrollTo(i);
    }
    UpdateActions();
}

void MainWindow::HeaderClicked(int section)
{
    TFolderNode* node = listModel_->node();
    const uint8_t cls = listModel_->folderClass();
    if (!node || cls > kClassTrash)
        return;
    // An account's summary is not held by a job, so only real folders are asked. The header has
    // moved its mark by itself on the click, and it is put back here.
    if (cls != kClassAccount && store_->Busy(node->Info)) {
        // The order and its indicator stay as they are until the job is done.
        messages_->view()->header()->setSortIndicator(app_.Settings.Sort[cls].Column,
                                                      app_.Settings.Sort[cls].Ascending ? Qt::AscendingOrder
                                                                                        : Qt::DescendingOrder);
        return status_[2]->setText(Q(MessageStore::BusyText(node->Info)));
    }
    TSortSetting& s = app_.Settings.Sort[cls];
    // The direction turns on each click, also when the column is a new one: from ascending on
    // column 2, a click on column 4 gives descending on 4.
    s.Ascending = !s.Ascending;
    s.Column = section;
    messages_->view()->header()->setSortIndicator(section, s.Ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    if (cls == kClassAccount) {
        listModel_->SortSummary(section, s.Ascending);
        return;
    }
    // The list follows through EntriesChanged, keeping the selection.
    if (BatchJobFor(*store_, node->Info))
        store_->SortFolderAsync(node->Info, [](StoreResult) {});
    else
        store_->SortFolder(node->Info);
}

// Acts on the current row of the list, marks it read if needed, then hands it to openMessage with
// the follow-up it was given.
void MainWindow::OpenFocused(int followUp)
{
    TFolderNode* current = tree_->current();
    TFileInfo* entry = listModel_->EntryAt(messages_->view()->currentIndex().row());
    if (!current || current->IsRoot() || !entry)
        return;
    if (!entry->Readed) {
        // A folder held by a job: the message opens and stays unread there.
        if (!store_->Busy(current->Info) && BatchJobFor(*store_, current->Info))
            store_->MarkReadedAsync(current->Info, {entry}, true, [](StoreResult) {});
        else if (!store_->Busy(current->Info))
            store_->MarkRead(current->Info, {entry});
        listModel_->Refresh();
        // The refresh may have moved or dropped the current row, so it is found again by its
        // entry.
        messages_->view()->setCurrentIndex(listModel_->index(listModel_->RowOf(entry), 0));
    }
    if (openMessage)
        openMessage(*entry, followUp);
}

void MainWindow::ShowStructureReport()
{
    TFileInfo* entry = listModel_->EntryAt(messages_->view()->currentIndex().row());
    if (!entry)
        return;
    StructureWindow::Show(this, entry->FilePath, PdsSources{&app_.Accounts, app_.Paths.ContactsDir}, *prompts_);
}

void MainWindow::NewMessage()
{
    // Composing needs an account to send from; one active account is enough.
    const bool active = std::any_of(app_.Accounts.begin(), app_.Accounts.end(), [](const auto& a) { return a->Active; });
    if (!active) {
        Ask(QStringLiteral("New e-mail..."), QStringLiteral("You don't have any account created or active..."),
            QStringLiteral("Please click Accounts button and create or configure your account, then try it again..."),
            QMessageBox::Ok, QMessageBox::Critical);
        return;
    }
    // The current folder is passed on when there is one; without it the message window gets null.
    TFolderNode* current = tree_->current();
    if (MailWindow* w = MailWindow::OpenNew(app_, current ? &current->Info : nullptr))
        w->setPrompts(*prompts_);
}

void MainWindow::ShowAccounts()
{
    // The window works without blocking and calls AccountsChanged when something has changed.
    // DefaultPopups stands in while no links_ are set.
    AccountsWindow::Open(app_, links_ ? *links_ : DefaultPopups(), this, [this] { AccountsChanged(); }, prompts_);
}

void MainWindow::AccountsChanged()
{
    AfterRebuild();
    // As after a rebuild: the current folder is cleared and selected again so that every part of
    // the window follows.
    if (TFolderNode* node = tree_->current()) {
        tree_->SetCurrent(nullptr);
        SelectFolder(node);
    }
}

// Takes what a later start of the program passed on. A mailto link opens a compose window and
// leaves this one alone; one that cannot be parsed is dropped; anything else brings the window to
// the front.
void MainWindow::HandOver(const QString& request)
{
    if (request.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)) {
        const std::optional<MailtoRequest> mail = ParseMailto(request);
        if (!mail)
            return;
        TFolderNode* current = tree_->current();
        if (MailWindow* w = MailWindow::OpenNew(app_, current ? &current->Info : nullptr, mail->To, mail->Subject)) {
            w->setPrompts(*prompts_);
            QStringList to;
            for (const std::string& a : mail->To)
                to << Q(a);
            qCInfo(lcHandOver, "compose window opened for %s", qUtf8Printable(to.join(QStringLiteral(", "))));
        }
        return;
    }
    if (inTray_ || minimised_ || isMinimized())
        RestoreFromTray();
    else
        show();
    raise();
    activateWindow();
    qCInfo(lcHandOver, "main window raised, %s", isVisible() && !isMinimized() ? "shown" : "hidden");
}

// ---- brief panel and PDS timer --------------------------------------------

void MainWindow::BriefTimerFired()
{
    const std::vector<TFileInfo*> selected = SelectedEntries();
    // The panel describes one message, so none or several selected ones give it null.
    brief_->Show(selected.size() == 1 ? selected.front() : nullptr, app_.Paths.ContactsDir);
}

void MainWindow::RunPdsTimer()
{
    TFolderNode* node = store_->shown();
    // The folder may have been left or emptied in the half second since the timer was started.
    if (!node || !tree_->current() || listModel_->rowCount() == 0)
        return;
    // One signal for the whole list, and only if a status was computed, instead of one for each
    // row.
    if (store_->ComputePendingPdsStatuses(node->Info) > 0)
        emit listModel_->dataChanged(listModel_->index(0, 0),
                                     listModel_->index(listModel_->rowCount() - 1, listModel_->columnCount() - 1));
}

// ---- store view -----------------------------------------------------------

void MainWindow::EntriesChanged(TFolderInfo& folder)
{
    // Compares addresses: a change in a folder that is not shown touches only the unread count in
    // the tray hint.
    if (listModel_->node() && &listModel_->node()->Info == &folder) {
        // Taken before the refresh, which drops the selection. The pointers are only compared
        // afterwards, so an entry that has gone is not read.
        const std::vector<TFileInfo*> selected = SelectedEntries();
        listModel_->Refresh();
        // Found again in one pass and selected in one call, as runs of rows:
        // row by row a large selection held the window for seconds.
        const int rows = listModel_->rowCount();
        if (!selected.empty() && rows > 0) {
            const std::unordered_set<const TFileInfo*> wanted(selected.begin(), selected.end());
            const auto in = [&](int row) { return wanted.count(listModel_->EntryAt(row)) > 0; };
            QItemSelection runs;
            // Joins neighbouring rows: selected rows 2, 3, 4 and 7 become the two runs 2 to 4 and
            // 7.
            for (int row = 0; row < rows; ++row) {
                if (!in(row))
                    continue;
                const int first = row;
                while (row + 1 < rows && in(row + 1))
                    ++row;
                runs.select(listModel_->index(first, 0), listModel_->index(row, listModel_->columnCount() - 1));
            }
            if (!runs.isEmpty())
                messages_->view()->selectionModel()->select(runs, QItemSelectionModel::Select |
                                                                      QItemSelectionModel::Rows);
        }
    }
    SetTrayStatusLine({}, 0);
}

void MainWindow::StartPdsTimer() { pdsTimer_->start(); }

void MainWindow::CaptionChanged(TFolderNode& node, const std::string&) { folderModel_->NodeChanged(&node); }

void MainWindow::OutboxReminderChanged(const std::string& text)
{
    // Kept as well as shown, because a transfer's status may replace it; SetTransferStatus brings
    // it back from here.
    outboxReminder_ = Q(text);
    status_[2]->setText(outboxReminder_);
}

void MainWindow::CountsChanged(const std::string&)
{
    // Counted here: the filter decides what is shown, and an empty folder says so.
    status_[0]->setText(listModel_->CountsText());
}

void MainWindow::AccountSummaryChanged(TFolderNode& node)
{
    // Only the account whose summary is on show needs a refresh; the others are read when
    // selected.
    if (listModel_->node() == &node)
        listModel_->Refresh();
}

void MainWindow::FolderRepaired()
{
    // Loads happen inside model and view callbacks: the boxes wait for the event loop.
    if (std::exchange(repairNoticePosted_, true))
        return;
    // Posted once however many folders are repaired before it runs; ShowRepairNotices then takes
    // all the notices together.
    QTimer::singleShot(0, this, &MainWindow::ShowRepairNotices);
}

void MainWindow::StoreFailed(const std::string& text)
{
    // Comes in the middle of store work: the box waits for the event loop,
    // and the failures of one action share it.
    storeFailures_.push_back(text);
    // Only the first failure posts the box. Those that follow before it runs are already in the
    // list it will read.
    if (storeFailures_.size() > 1)
        return;
    QTimer::singleShot(0, this, [this] {
        // Empties the list as it is read, so the next failure finds itself first and posts a new
        // box.
        const std::vector<std::string> texts = std::exchange(storeFailures_, {});
        QString detail;
        for (const std::string& text : texts)
            detail += (detail.isEmpty() ? QString() : QStringLiteral("\n")) + Q(text);
        Ask(windowTitle(), QStringLiteral("A change to your mail could not be saved."),
            detail, QMessageBox::Ok, QMessageBox::Warning);
    });
}

void MainWindow::ShowRepairNotices()
{
    // Cleared before the notices are taken, so a repair reported from now on posts its own call.
    repairNoticePosted_ = false;
    ShowNextRepairNotice(store_->TakeRepairNotices());
}

// Shows one box at a time: each answer calls this again with the rest, until none is left.
void MainWindow::ShowNextRepairNotice(std::vector<TFolderRepair> notices)
{
    if (notices.empty())
        return;
    const TFolderRepair repair = notices.front();
    // Taken off before the box opens, so the remaining list moved into the answer no longer holds
    // this notice.
    notices.erase(notices.begin());
    const QString what = repair.Why == TFolderRepair::Cause::Missing ? QStringLiteral("was missing")
                                                                      : QStringLiteral("could not be read");
    Ask(windowTitle(),
        QStringLiteral("The message index of folder \"%1\" %2; the list was rebuilt from its message files.")
            .arg(Q(repair.FolderPath), what),
        Q(RepairNoticeText(repair)), QMessageBox::Ok, QMessageBox::Warning, QMessageBox::NoButton,
        [this, rest = std::move(notices)](QMessageBox::StandardButton) mutable {
            ShowNextRepairNotice(std::move(rest));
        });
}

// ---- transfers ------------------------------------------------------------

void MainWindow::FillSendReceiveMenu()
{
    // The old entries go first; adding to them would double the menu each time it opens.
    sendReceiveMenu_->clear();
    QAction* all = sendReceiveMenu_->addAction(QStringLiteral("Send and receive all"), this,
                                               [this] { StartTransfer(true, {}, kTransferBoth); });
    sendReceiveMenu_->setDefaultAction(all);
    sendReceiveMenu_->addAction(QStringLiteral("Receive all"), this,
                                [this] { StartTransfer(true, {}, kTransferReceive); });
    sendReceiveMenu_->addAction(QStringLiteral("Send all"), this,
                                [this] { StartTransfer(true, {}, kTransferSend); });
    sendReceiveMenu_->addSeparator();
    showStatusAction_ = sendReceiveMenu_->addAction(QStringLiteral("Show status..."), this, [this] {
        if (comm_)
            comm_->ShowInFront();
    });
    // Set as the menu opens. The action tests comm_ again, as the window may close while the menu
    // is up.
    showStatusAction_->setEnabled(comm_ != nullptr);
    sendReceiveMenu_->addSeparator();
    std::vector<std::string> active;
    for (const auto& a : app_.Accounts)
        if (a->Active)
            active.push_back(a->AccName);
    // With a single active account its entry would do the same as "Send and receive all".
    if (active.size() > 1)
        for (const std::string& name : active)
            sendReceiveMenu_->addAction(Q(name), this, [this, name] { StartTransfer(true, name, kTransferBoth); });
}

// An empty account name stands for all accounts. `show` is true for commands of the user and false
// for checks started by a timer.
void MainWindow::StartTransfer(bool show, const std::string& account, TransferWhat what)
{
    if (!transfers_)
        return; // shut down
    // New proxy settings are passed on between runs only; a run under way keeps those it started
    // with.
    if (!transfers_->active())
        transfers_->SetProxy(app_.Settings.Config.Proxy);
    transfers_->StartTransfer(show, account, what);
}

void MainWindow::ShowCommunicationWindow(bool show)
{
    // Made when first needed and without a parent, so it does not disappear with a main window
    // hidden in the tray.
    if (!comm_) {
        comm_ = new CommunicationWindow(*transfers_, nullptr);
        // Left out when Qt decides whether the last window has closed, so this one neither ends
        // the program nor keeps it alive.
        comm_->setAttribute(Qt::WA_QuitOnClose, false);
        connect(comm_, &CommunicationWindow::closed, this, &MainWindow::CommunicationWindowClosed);
        PlaceCommunicationWindow();
    }
    // With `show` false the window is made and placed but not brought to the front.
    if (show)
        comm_->ShowInFront();
}

void MainWindow::SetTransferStatus(const QString& text)
{
    SetTrayStatusLine(text, 1);
    // A run's result stands until it is cleared; then the Outbox reminder is back.
    status_[2]->setText(text.isEmpty() ? outboxReminder_ : text);
}

void MainWindow::PlaceCommunicationWindow()
{
    const QRect screenRect = screen() ? screen()->availableGeometry() : ScreenRect();
    // Gives the geometry remembered from the last time, the window's size, the main window's place
    // (empty if that is hidden) and the screen. commGeometry_ is filled when the window closes.
    comm_->setGeometry(
        PlaceWindow(commGeometry_, comm_->size(), isVisible() ? geometry() : QRect(), screenRect));
}

void MainWindow::CommunicationWindowClosed()
{
    // An empty text clears the run's result from the tray hint and brings the Outbox reminder
    // back.
    SetTransferStatus({});
    if (comm_) {
        // Read before the window goes, so the next one can be placed from it. deleteLater is
        // needed because the window's own signal leads here.
        commGeometry_ = comm_->geometry();
        comm_->deleteLater();
        comm_ = nullptr;
    }
}

// The dialog opens without blocking and deletes itself when closed. It is a child of this window,
// which its callbacks refer to.
void MainWindow::OpenConfiguration()
{
    auto* dialog = new ConfigDialog(app_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->playSound = [this](int output) { PlayNotifySound(output); };
    dialog->testNotification = [this] {
        // A test may come while the window is in plain use, when there is no popup yet.
        PreparePopup();
        if (popup_) {
            popup_->SetNotice(QStringLiteral("\r\nThis is a test..."));
            popup_->ShowNewMailNotice();
        }
    };
    // Starts the period again with the new settings and updates the Exit link and the tray hint.
    dialog->applied = [this] { ArmAutomaticCheck(); };
    dialog->open();
}

} // namespace velmar::ui
