/*
 * Shows the bodies of a mail as tabs, or a label in their place when there are none. Reset,
 * AddPage and RemovePage change the tabs and let ShowEmpty pick which of the two is seen;
 * MakeEditor builds each page, either a plain-text editor with spelling or a browser fed with
 * escaped HTML. Edits, page switches and dropped files go out through the std::function members,
 * each called only if set, and filling_ silences the first two while the tabs are being rebuilt.
 */
#include "ui/mail/body_pages.h"

#include "ui/mail/spell_highlighter.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace velmar::ui {

namespace {

constexpr int kMaxLinkedChars = 1 << 20; // longer bodies are shown as plain text

QString BodyCaption(int index) { return QStringLiteral("Body %1").arg(index + 1); }

} // namespace

// Asked twice for a link, when it is written into the HTML and again when it is clicked. The
// scheme alone is not enough: mailto needs a path, http and https need a host. A bare "mailto:" or
// a file address gives false and stays plain text.
bool IsOpenableAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QString LinkedBodyHtml(const QString& text)
{
    static const QRegularExpression address(
        QStringLiteral(R"((?:https?://|mailto:|www\.)[^\s<>"']+[^\s<>"'.,;:!?)\]])"),
        QRegularExpression::CaseInsensitiveOption);
    QString html = QStringLiteral("<pre style=\"white-space: pre-wrap; font-family: inherit;\">");
    // `at` is the end of the last match, so the text between matches is copied once and in order.
    // Each piece is escaped on its own, which keeps markup typed in a mail visible as text.
    qsizetype at = 0;
    auto it = address.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        html += text.mid(at, m.capturedStart() - at).toHtmlEscaped();
        const QString shown = m.captured();
        QString target = shown;
        if (target.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
            target.prepend(QLatin1String("http://"));
        const QUrl url(target, QUrl::TolerantMode);
        if (IsOpenableAddress(url))
            html += QStringLiteral("<a href=\"%1\">%2</a>")
                        .arg(QString::fromUtf8(url.toEncoded()).toHtmlEscaped(), shown.toHtmlEscaped());
        else
            html += shown.toHtmlEscaped();
        at = m.capturedEnd();
    }
    html += text.mid(at).toHtmlEscaped();
    html += QStringLiteral("</pre>");
    return html;
}

BodyPages::BodyPages(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    tabs_ = new QTabWidget(stack_);
    tabs_->setFocusPolicy(Qt::TabFocus);
    noBody_ = new QLabel(QStringLiteral("no e-mail body"), stack_);
    noBody_->setAlignment(Qt::AlignCenter);
    noBody_->setEnabled(false);
    stack_->addWidget(tabs_);
    stack_->addWidget(noBody_);
    layout->addWidget(stack_);
    // Qt reports index -1 when no tab is left, which is handed on as nullopt.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (!filling_ && onCurrentChanged)
            onCurrentChanged(index < 0 ? std::nullopt : std::optional<int>(index));
    });
    ShowEmpty();
}

QTextEdit* BodyPages::MakeEditor(const QString& text, bool readOnly)
{
    QTextEdit* edit = nullptr;
    if (readOnly) {
        auto* browser = new QTextBrowser(tabs_);
        // With both switches off a click only emits anchorClicked. Otherwise the browser would try
        // to load the target into the page, without asking IsOpenableAddress.
        browser->setOpenLinks(false);
        browser->setOpenExternalLinks(false);
        connect(browser, &QTextBrowser::anchorClicked, browser, [](const QUrl& url) {
            if (IsOpenableAddress(url))
                QDesktopServices::openUrl(url);
        });
        // The font is read only while a page is built, so SetBodyFont has to come before Reset or
        // AddPage to have an effect on their pages.
        browser->setFont(font_);
        if (text.size() > kMaxLinkedChars)
            browser->setPlainText(text);
        else
            browser->setHtml(LinkedBodyHtml(text));
        edit = browser;
    } else {
        edit = new QTextEdit(tabs_);
        edit->setAcceptRichText(false);
        edit->setFont(font_);
        edit->setPlainText(text);
        // Silently inactive without a dictionary for the user's language.
        new SpellHighlighter(edit->document());
        // Connected after setPlainText, so the initial text does not count as an edit. The index
        // is looked up at each change because removing a page shifts the later ones: with index 0
        // gone, the page at 2 reports as 1.
        connect(edit, &QTextEdit::textChanged, this, [this, edit] {
            if (filling_ || !onTextChanged)
                return;
            const int index = tabs_->indexOf(edit);
            if (index >= 0)
                onTextChanged(index, edit->toPlainText());
        });
    }
    edit->setReadOnly(readOnly);
    // Drag and drop events reach the viewport of a text edit, not the edit itself, so the filter
    // has to sit there.
    edit->viewport()->installEventFilter(this);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit->setTabChangesFocus(false);
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(edit, &QWidget::customContextMenuRequested, this, [this, edit](const QPoint& pos) {
        QMenu* menu = MakeTextMenu(edit, pos);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(edit->viewport()->mapToGlobal(pos));
    });
    return edit;
}

namespace {

QStringList LocalFiles(const QMimeData* data)
{
    QStringList paths;
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                paths.push_back(url.toLocalFile());
    return paths;
}

} // namespace

bool BodyPages::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases. A drag
        // without local files breaks out of the switch and keeps the editor's own handling, such
        // as dropping text.
        auto* e = static_cast<QDragMoveEvent*>(event);
        if (LocalFiles(e->mimeData()).isEmpty())
            break;
        e->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        const QStringList paths = LocalFiles(e->mimeData());
        if (paths.isEmpty())
            break;
        e->acceptProposedAction();
        if (onFilesDropped)
            onFilesDropped(paths);
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

QMenu* BodyPages::MakeTextMenu(QTextEdit* edit, const QPoint& pos)
{
    auto* menu = new QMenu(edit);
    const bool editable = !edit->isReadOnly();
    const bool selected = edit->textCursor().hasSelection();

    if (editable) {
        if (auto* spell = edit->document()->findChild<SpellHighlighter*>(); spell && spell->active()) {
            // The word under the pointer is corrected, not the one at the text cursor. Each action
            // holds its own copy of the selected word; insertText replaces that selection, and the
            // edit block makes it one undo step.
            QTextCursor word = edit->cursorForPosition(pos);
            word.select(QTextCursor::WordUnderCursor);
            const QStringList suggestions = spell->SuggestionsAt(word);
            for (const QString& s : suggestions)
                menu->addAction(s, edit, [edit, word, s]() mutable {
                    word.beginEditBlock();
                    word.insertText(s);
                    word.endEditBlock();
                    edit->setTextCursor(word);
                });
            if (!suggestions.isEmpty())
                menu->addSeparator();
        }
    }
    const QMimeData* clip = QApplication::clipboard()->mimeData();
    const bool clipHasText = clip && clip->hasText() && !clip->text().isEmpty();
    menu->addAction(QStringLiteral("Cut"), edit, &QTextEdit::cut)->setEnabled(selected && editable);
    menu->addAction(QStringLiteral("Copy"), edit, &QTextEdit::copy)->setEnabled(selected);
    menu->addAction(QStringLiteral("Paste"), edit, &QTextEdit::paste)->setEnabled(clipHasText && editable);
    menu->addAction(QStringLiteral("Delete"), edit, [edit] { edit->textCursor().removeSelectedText(); })
        ->setEnabled(selected && editable);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Select all"), edit, &QTextEdit::selectAll)
        ->setEnabled(!edit->document()->isEmpty());
    return menu;
}

void BodyPages::Reset(const QStringList& texts, bool readOnly)
{
    // Raised before the first removal, because removing and adding tabs moves the current index.
    // The caller gets no onCurrentChanged from Reset and reads current() afterwards.
    filling_ = true;
    readOnly_ = readOnly;
    while (tabs_->count() > 0) {
        QWidget* page = tabs_->widget(0);
        // removeTab only takes the page out of the tabs and does not delete the widget, hence the
        // explicit delete.
        tabs_->removeTab(0);
        delete page;
    }
    for (const QString& text : texts)
        tabs_->addTab(MakeEditor(text, readOnly), BodyCaption(tabs_->count()));
    if (tabs_->count() > 0)
        tabs_->setCurrentIndex(0);
    filling_ = false;
    ShowEmpty();
}

void BodyPages::AddPage()
{
    filling_ = true;
    QTextEdit* edit = MakeEditor({}, false);
    const int index = tabs_->addTab(edit, BodyCaption(tabs_->count()));
    filling_ = false;
    ShowEmpty();
    // filling_ is down again by now, so the move from an earlier page to the new one is reported.
    tabs_->setCurrentIndex(index);
    edit->setFocus();
}

void BodyPages::RemovePage(int index)
{
    if (index < 0 || index >= tabs_->count())
        return;
    // The current index may shift here without a callback, so the caller has to ask current()
    // after the removal.
    filling_ = true;
    QWidget* page = tabs_->widget(index);
    tabs_->removeTab(index);
    delete page;
    Renumber();
    filling_ = false;
    ShowEmpty();
}

void BodyPages::SetCurrent(int index)
{
    if (index >= 0 && index < tabs_->count())
        tabs_->setCurrentIndex(index);
}

int BodyPages::count() const { return tabs_->count(); }

std::optional<int> BodyPages::current() const
{
    const int index = tabs_->currentIndex();
    return index < 0 ? std::nullopt : std::optional<int>(index);
}

// A QTextBrowser is a QTextEdit too, so the cast serves both kinds of page. An index out of range
// gives null.
QTextEdit* BodyPages::editor(int index) const { return qobject_cast<QTextEdit*>(tabs_->widget(index)); }

void BodyPages::Renumber()
{
    for (int i = 0; i < tabs_->count(); ++i)
        tabs_->setTabText(i, BodyCaption(i));
}

void BodyPages::ShowEmpty() { stack_->setCurrentWidget(tabs_->count() > 0 ? static_cast<QWidget*>(tabs_) : noBody_); }

} // namespace velmar::ui
