/*
 * Shows how a stored message is built, as two trees and two XML views, with all file reading done
 * on pool threads. Show opens the window and calls Start, which reads the header; HeaderRead uses
 * it to settle the password, Build makes the report and ShowReport fills the widgets. RunOffThread
 * carries both reads and drops a result whose window has gone. The XML kept from the report is
 * what Export later writes, so the export buttons stay hidden until there is something to write.
 */
#include "ui/mail/structure_window.h"

#include "core/common/atomic_file.h"
#include "core/common/text_util.h"
#include "core/container/container.h"
#include "core/mailbox/mail_session.h"
#include "ui/common/prompts.h"
#include "ui/common/text.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QThreadPool>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>

namespace velmar::ui {

namespace {

constexpr int kMinWidth = 680;
constexpr int kMinHeight = 450;

QTreeWidget* MakeTree(QWidget* parent)
{
    auto* tree = new QTreeWidget(parent);
    tree->setHeaderHidden(true);
    tree->setColumnCount(1);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return tree;
}

// Adds the node and its whole subtree, depth first; each item belongs to its parent item or to the
// tree. The colour is split as 0xRRGGBB, so 0xFF8000 becomes red 255, green 128, blue 0, and the
// default value leaves the widget's own text colour.
QTreeWidgetItem* AddNode(QTreeWidget* tree, QTreeWidgetItem* parent, const ReportNode& node)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, Q(node.Label));
    if (node.Colour != ReportNode::kDefaultColour)
        item->setForeground(0, QColor((node.Colour >> 16) & 0xff, (node.Colour >> 8) & 0xff, node.Colour & 0xff));
    for (const ReportNode& child : node.Children)
        AddNode(tree, item, child);
    return item;
}

void SelectFirst(QTreeWidget* tree)
{
    if (QTreeWidgetItem* first = tree->topLevelItem(0)) {
        tree->setCurrentItem(first);
        tree->scrollToItem(first);
    }
}

} // namespace

// Work runs on a pool thread and must not touch the window, so callers give it copies of what it
// needs. Done may use the window freely, because it runs on the GUI thread and only after the
// QPointer has been tested there.
template <class Work, class Done>
void StructureWindow::RunOffThread(Work work, Done done)
{
    QPointer<StructureWindow> self(this);
    QThreadPool::globalInstance()->start([self, work = std::move(work), done = std::move(done)]() mutable {
        // Held by shared_ptr so the queued call carries only a pointer and done can still move the
        // value out.
        auto result = std::make_shared<decltype(work())>(work());
        // qApp outlives the window; a window closed meanwhile drops the result.
        QMetaObject::invokeMethod(
            qApp,
            [self, result, done = std::move(done)]() mutable {
                if (self)
                    done(std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

void StructureWindow::Show(QWidget* parent, const std::filesystem::path& container, const PdsSources& pds,
                           Prompts& prompts)
{
    auto* window = new StructureWindow(parent, container, pds, prompts);
    // Returns at once without waiting for the dialog to close, so Start runs with the window
    // already visible.
    window->open();
    window->Start();
}

// The container path and the account sources are kept as the window's own, but prompts is held by
// reference and must outlive the window.
StructureWindow::StructureWindow(QWidget* parent, std::filesystem::path container, PdsSources pds, Prompts& prompts)
    : QDialog(parent), container_(std::move(container)), pds_(std::move(pds)), prompts_(prompts)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("E-mail information"));
    setMinimumSize(kMinWidth, kMinHeight);
    resize(kMinWidth, kMinHeight);

    tabs_ = new QTabWidget(this);

    auto* general = new QWidget(tabs_);
    auto* trees = new QHBoxLayout(general);
    structure_ = MakeTree(general);
    header_ = MakeTree(general);
    trees->addWidget(structure_);
    trees->addWidget(header_);
    // Mouse presses in an item view go to its viewport, so the filter has to sit there and not on
    // the tree.
    for (QTreeWidget* tree : {structure_, header_})
        tree->viewport()->installEventFilter(this);
    tabs_->addTab(general, QStringLiteral("General structure"));

    // View and button are references to the member pointers, so each call fills in the pair for
    // its document.
    auto addXmlTab = [this](const QString& title, const QString& exportText, QPlainTextEdit*& view,
                            QPushButton*& button, Document which) {
        auto* page = new QWidget(tabs_);
        auto* layout = new QVBoxLayout(page);
        view = new QPlainTextEdit(page);
        view->setReadOnly(true);
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
        button = new QPushButton(exportText, page);
        button->setToolTip(exportText);
        // Push buttons in a dialog are auto-default otherwise, and Enter could then start an
        // export.
        button->setAutoDefault(false);
        button->hide();
        // which is captured by value because the connection lives on after this call has returned.
        connect(button, &QPushButton::clicked, this, [this, which] { AskExport(which); });
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(button);
        layout->addWidget(view);
        layout->addLayout(row);
        tabs_->addTab(page, title);
    };
    addXmlTab(QStringLiteral("Header (XML data)"), QStringLiteral("Export XML header"), headerView_, exportHeader_,
              Document::Header);
    addXmlTab(QStringLiteral("User Card (XML data)"), QStringLiteral("Export XML card"), cardView_, exportCard_,
              Document::Card);

    status_ = new QLabel(QStringLiteral("Reading..."), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(status_);
}

QPlainTextEdit* StructureWindow::xmlView(Document which) const
{
    return which == Document::Header ? headerView_ : cardView_;
}

QPushButton* StructureWindow::exportButton(Document which) const
{
    return which == Document::Header ? exportHeader_ : exportCard_;
}

void StructureWindow::Start()
{
    // Stays until ShowReport unsets it, across both reads and a password question between them.
    setCursor(Qt::BusyCursor);
    // The header decides which password the parts need; it may be large, so
    // it is read off the GUI thread as well.
    RunOffThread(
        [path = container_] {
            THead head;
            return ReadContainerHeader(path, head) ? std::optional<THead>(std::move(head)) : std::nullopt;
        },
        [this](std::optional<THead> head) { HeaderRead(std::move(head)); });
}

// Chooses how the report gets its password. Each path that still has a window ends in Build, even
// for an unreadable header or a missing password, because only ShowReport takes away the busy
// cursor and the reading label.
void StructureWindow::HeaderRead(std::optional<THead> head)
{
    ReportOptions options;
    if (!head || EqualsIgnoreCase(head->Encryption, "none")) {
        Build(std::move(options));
        return;
    }
    if (EqualsIgnoreCase(head->Password, "external")) {
        // The answer comes through a callback, possibly after the window has closed. This call
        // returns without building; the callback does that.
        QPointer<StructureWindow> self(this);
        prompts_.AskText(this, QStringLiteral("Open e-mail structure..."), QStringLiteral("Enter password"), {},
                         [self](std::optional<QString> typed) {
                             if (!self)
                                 return;
                             ReportOptions options;
                             // A cancelled question counts as an empty password, and " abc "
                             // becomes "abc". Password is set even when empty, so the report can
                             // tell an empty answer from none asked for.
                             options.Password = Trim(U8(typed.value_or(QString())));
                             if (options.Password->empty()) {
                                 const TMessageText box = PasswordNotProvidedMessage();
                                 self->prompts_.Warn(self, Q(box.Caption), Q(box.Text), Q(box.Detail));
                             }
                             self->Build(std::move(options));
                         });
        return;
    }
    if (EqualsIgnoreCase(head->Password, "pds")) {
        // Looked up here: the account list belongs to the GUI thread.
        const std::string password = SenderPdsPassword(pds_, head->From.Email);
        if (password.empty()) {
            const TMessageText box = PdsPasswordNotFoundMessage();
            prompts_.Warn(this, Q(box.Caption), Q(box.Text), Q(box.Detail));
        }
        // The worker calls this later, so it captures the password by value and ignores its
        // argument: the lookup is already done for this sender. An empty password is passed on
        // too, after the warning.
        options.SenderPdsPassword = [password](const std::string&) { return password; };
    }
    Build(std::move(options));
}

// The lambda owns its path and options, so the worker reads nothing from the window.
void StructureWindow::Build(ReportOptions options)
{
    RunOffThread([path = container_, options = std::move(options)] { return BuildStructureReport(path, options); },
                 [this](StructureReport report) { ShowReport(report); });
}

void StructureWindow::ShowReport(const StructureReport& report)
{
    unsetCursor();
    status_->hide();
    // Means that reading has ended, not that it succeeded; it is set for an unreadable file too.
    ready_ = true;
    if (report.HeaderRead) {
        AddNode(header_, nullptr, report.HeaderTree);
        // The root of the structure tree is not shown; its children become the top-level items.
        for (const ReportNode& group : report.StructureTree.Children)
            AddNode(structure_, nullptr, group);
        header_->expandAll();
        structure_->expandAll();
        SelectFirst(structure_);
        SelectFirst(header_);
        headerXml_ = report.HeaderXml;
        cardXml_ = report.CardXml;
        headerView_->setPlainText(Q(headerXml_));
        exportHeader_->show();
        // Without a card in the header the card tab stays empty and its export button hidden.
        if (!report.Head.Card.empty()) {
            cardView_->setPlainText(Q(cardXml_));
            exportCard_->show();
        }
        // A failure of the parts is reported only when no password was needed or one was given.
        // Otherwise the parts could not be expected to open, and a second box would follow the
        // password warning.
        const bool analysed =
            report.Password == ReportPassword::NotNeeded || report.Password == ReportPassword::Given;
        if (analysed && report.PartsResult != kOpenOk) {
            const TMessageText failure = OpenFailureText(report.PartsResult);
            prompts_.Warn(this, Q(failure.Caption), Q(failure.Text), Q(failure.Detail), {}, QMessageBox::Critical);
        }
    }
    // Sent in the unreadable case as well, so a listener is not left waiting.
    emit reportShown();
}

void StructureWindow::AskExport(Document which)
{
    const bool header = which == Document::Header;
    auto* dialog = new QFileDialog(this, header ? QStringLiteral("Export XML header") : QStringLiteral("Export XML card"),
                                   QString(), QStringLiteral("Extensible Markup Language (*.xml)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("xml"));
    dialog->selectFile(header ? QStringLiteral("header.xml") : QStringLiteral("card.xml"));
    // Fires only when a file is accepted; a cancelled dialog just deletes itself. With the default
    // suffix, a typed name "header" arrives as "header.xml".
    connect(dialog, &QFileDialog::fileSelected, this,
            [this, which](const QString& file) { Export(which, std::filesystem::path(U8(file))); });
    dialog->open();
}

bool StructureWindow::Export(Document which, const std::filesystem::path& target)
{
    // Writes the strings kept from the report, not the text of the view, because the text widget
    // would change CR LF line breaks to LF.
    if (WriteFileAtomically(target, which == Document::Header ? headerXml_ : cardXml_, FileAccess::KeepOrUser))
        return true;
    prompts_.Warn(this, QStringLiteral("Export..."), QStringLiteral("The file cannot be written."), Q(target.string()),
                  {}, QMessageBox::Critical);
    return false;
}

bool StructureWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        for (QTreeWidget* tree : {structure_, header_}) {
            if (watched != tree->viewport())
                continue;
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // itemAt expects viewport coordinates, which the event has because the watched widget
            // is the viewport. A press on empty space clears both the selection and the current
            // item.
            if (!tree->itemAt(mouse->position().toPoint())) {
                tree->clearSelection();
                tree->setCurrentItem(nullptr);
            }
        }
    }
    // The press is passed on in either case, so the tree still handles clicks on its items.
    return QDialog::eventFilter(watched, event);
}

} // namespace velmar::ui
