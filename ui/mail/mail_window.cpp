/*
 * Runs a mail window on top of a MailSession: the session holds the mail, and the Show methods
 * copy its state into the widgets. OpenNew and OpenEntry create the window, or bring forward the
 * one an entry already has. SaveOrSend checks the session, builds the message on worker_ and hands
 * the result back through pending_ to Built, which places it and closes the window. busy_ spans
 * that work and holds off closing and a second build. closeEvent asks about unsaved changes unless
 * closeAllowed_ is set, and the destructor joins the worker before anything it uses goes away.
 */
#include "ui/mail/mail_window.h"
#include "ui/mail/mail_window_parts.h"

#include "core/common/iso_time.h"
#include "core/mailbox/attachment_files.h"
#include "core/mailbox/message_store.h"
#include "ui/app/app_state.h"
#include "ui/common/icons.h"
#include "ui/common/text.h"
#include "ui/mail/attachment_panel.h"
#include "ui/mail/body_pages.h"
#include "ui/mail/grow_panel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMimeData>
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
using namespace mail_window_parts;

namespace {

constexpr int kMinWidth = 400, kMinHeight = 300;

// Boxes the window shows go through the prompts it holds at that moment,
// also those the attachment panel asks.
class ForwardingPrompts final : public Prompts {
public:
    // Takes the address of the window's pointer, not the pointer itself, so prompts set after
    // construction are used from the next box on.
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
    // A size of zero or less keeps the default size of the font. The style is a set of bits: 5 is
    // 1 + 4, bold and underlined.
    if (f.Size > 0)
        font.setPointSize(f.Size);
    font.setBold(f.Style & 1);
    font.setItalic(f.Style & 2);
    font.setUnderline(f.Style & 4);
    font.setStrikeOut(f.Style & 8);
    return font;
}

QRect AvailableScreen(const QWidget* w)
{
    if (QScreen* s = w->screen())
        return s->availableGeometry();
    if (QScreen* s = QGuiApplication::primaryScreen())
        return s->availableGeometry();
    return {0, 0, 1024, 768};
}

} // namespace

// ---- opening ------------------------------------------------------------------

MailWindow* MailWindow::OpenNew(AppState& app, TFolderInfo* selected, const std::vector<std::string>& addressees,
                                const std::string& subject)
{
    auto* w = new MailWindow(app, MailMode::New, selected, {}, FollowUp::None);
    // A refusal is only noted here. The box has to wait until the caller has the window back and
    // could set its prompts.
    std::optional<std::string> refused;
    if (!addressees.empty() || !subject.empty()) {
        if (const Result<void> added = w->session_->AddAddressees(addressees); !added)
            refused = added.error();
        w->session_->SetSubject(subject);
    }
    w->ShowBodies();
    w->ShowSession();
    w->show();
    // After the caller gave the window its prompts.
    if (refused)
        QTimer::singleShot(0, w, [w, why = *refused] {
            w->Box({"", "An addressee was not added", why}, QMessageBox::Warning);
        });
    return w;
}

MailWindow* MailWindow::OpenEntry(AppState& app, TFolderInfo& folder, TFileInfo& entry, FollowUp followUp)
{
    // An entry has at most one window: a live one is brought forward and no new one is made, so
    // `followUp` is not used in that case. The result is null when the open window is not one
    // marked by this class.
    std::shared_ptr<MessageWindow> open = entry.OpenWindow.Window();
    if (!open) // the entry may have been read anew since its window opened
        open = app.store().tree().TakeHeldWindow(folder, entry);
    if (open) {
        open->BringForward();
        auto* mark = dynamic_cast<Mark*>(open.get());
        return mark ? mark->window() : nullptr;
    }
    // Read before the window opens; a failure to save is told by the store.
    (void)app.store().MarkRead(folder, {&entry});
    // Mails in the draft and outbox folders open for editing, those of other folders for reading.
    const bool stored = folder.Owner == kClassDraft || folder.Owner == kClassOutbox;
    auto* w = new MailWindow(app, stored ? MailMode::Stored : MailMode::Read, &folder, entry.FilePath, followUp);
    // Set before the window is shown, so that opening the same entry again finds this window.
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
    // The session comes first, since the builders and callbacks below work on it. The private
    // directory must also exist before the attachment panel, which is given its path.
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
    // Typing goes straight into the session, and ShowState then refreshes title, labels and
    // buttons. It leaves the editors alone, so the text cursor stays where it is.
    bodies_->onTextChanged = [this](int index, const QString& text) {
        session_->SetBodyText(size_t(index), U8(text));
        ShowState();
    };
    bodies_->onCurrentChanged = [this](std::optional<int> index) {
        session_->SetActiveBody(index ? std::optional<size_t>(size_t(*index)) : std::nullopt);
    };
    bodies_->onFilesDropped = [this](const QStringList& paths) { AddFiles(paths); };
    layout->addWidget(bodies_, 2);

    // The panel keeps a reference to its prompts, so the object must outlive it. It is not a
    // QObject with a parent, hence the delete on the panel's destroyed signal.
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
        // The new window takes over the prompts of this one.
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
        // The button itself is left out: focus moving to it would uncheck it, and the click that
        // follows would check it again and reopen the panel. Focus going nowhere (`now` null)
        // closes the panel as well.
        if (chooserPanel_->isOpen() && !(now && chooserPanel_->isAncestorOf(now)) && now != account_)
            account_->setChecked(false);
        if (addresseePanel_->isOpen() && !(now && addresseePanel_->isAncestorOf(now)) && now != sendTo_)
            sendTo_->setChecked(false);
    });

    PlaceOnScreen();
}

MailWindow::~MailWindow()
{
    // SetBusy(true) pushed an override cursor for the whole application, which would stay if the
    // window went away during the work.
    if (busy_)
        QApplication::restoreOverrideCursor();
    // Children going away move the focus: nothing of this window is asked then.
    disconnect(focusWatch_);
    // The worker posts to `this`, so it has to end while the object still exists. The join also
    // comes before the look into pending_, because a running worker may still put its result
    // there.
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
    // The size is raised to the minimum, then cut to the screen: a stored width of 5000 on a 1920
    // pixel screen gives 1920, a stored 0 gives 400. On a screen smaller than the minimum, the
    // minimum wins.
    int w = std::max(kMinWidth, int(g.Width)), h = std::max(kMinHeight, int(g.Height));
    w = std::min(w, std::max(kMinWidth, screen.width()));
    h = std::min(h, std::max(kMinHeight, screen.height()));
    // QRect::right() is the last pixel inside, hence the + 1. With a screen from 0 to 1919 and a
    // width of 800, a stored left of 1500 becomes 1120. The inner max keeps the upper bound from
    // falling below the lower one, which std::clamp does not allow.
    int x = std::clamp(int(g.Left), screen.left(), std::max(screen.left(), screen.right() + 1 - w));
    int y = std::clamp(int(g.Top), screen.top(), std::max(screen.top(), screen.bottom() + 1 - h));
    setMinimumSize(kMinWidth, kMinHeight);
    resize(w, h);
    move(x, y);
}

void MailWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first showing corrects the place; later ones, such as from ShowInFront, leave the
    // window where the user put it.
    if (placed_)
        return;
    placed_ = true;
    // The frame is known now: the whole window goes where it can be seen.
    const QRect screen = AvailableScreen(this);
    const QRect frame = frameGeometry();
    // width() and height() leave out the frame, so its share is taken off the screen first. With a
    // frame 16 pixels wider than the content, a 1920 pixel screen leaves 1904 for the content.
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

// ---- showing the session ------------------------------------------------------

void MailWindow::ShowSession()
{
    // Up while the widgets are loaded from the session, down again before the Show calls. The
    // bodies are not reloaded here: ShowBodies does that separately, because it throws the editors
    // away.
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
    // Setting the same text again would still move the cursor to the end and drop the undo history
    // of the field.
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
    // The glyph number is 0 for low, 2 for high and 1 for anything else.
    priority_->setIcon(GlyphIcon(Glyph::Priority, int(session_->priority() == MailPriority::Low      ? 0
                                                      : session_->priority() == MailPriority::High ? 2
                                                                                                   : 1)));
    priority_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addBody_->setEnabled(session_->CanAddBody());
    deleteBody_->setEnabled(!session_->bodies().empty());
    // Save and Send need three things at once: a composing window, no work running, and the
    // consent of the session. SetBusy ends in ShowState, so the buttons follow busy_ without
    // further calls.
    save_->setEnabled(!read && !busy_ && session_->saveEnabled());
    send_->setEnabled(!read && !busy_ && session_->sendEnabled());
    forward_->setEnabled(!busy_ && session_->forwardEnabled());
}

void MailWindow::ShowAddressees()
{
    // The selection is kept by position, not by address. After deleting row 1 of four, the address
    // that moved up to row 1 is selected; after deleting the last one, none is.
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
    // Reset keeps its page changes to itself, so the session has to be told the active body here.
    session_->SetActiveBody(bodies_->current() ? std::optional<size_t>(size_t(*bodies_->current())) : std::nullopt);
}

void MailWindow::ShowReadFields()
{
    const THead& h = session_->head();
    from_->setText(Q(h.From.Email));
    name_->setText(Q(h.From.Name));
    to_->clear();
    // Until the header is read the list of recipients stays empty. The window is shown before
    // that, so this method has to cope with both states.
    if (session_->headerRead())
        for (const std::string& item : session_->ToItems())
            to_->addItem(Q(item));
    readSubject_->setText(Q(h.Subject));
    showCard_->setEnabled(session_->CarriesCard());
    addContact_->setEnabled(session_->headerRead());
    const int priority = session_->PriorityIcon();
    // A negative number means there is no icon, and an empty QIcon clears one left from an earlier
    // call.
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
    // Without a header or a readable date the field is emptied and the format button disabled.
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
    // The date is converted to local time before it is split into its parts. If the conversion to
    // a calendar date fails, the field stays empty.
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
        // Reached at once for an empty list, and otherwise after the last box is answered, so
        // `done` runs in both cases.
        if (done)
            done();
        return;
    }
    // A copy, because the erase below would leave a reference to the front pointing at another
    // element.
    const TMessageText first = texts.front();
    texts.erase(texts.begin());
    QPointer<MailWindow> self(this);
    // The answer may come long after this call returned, so each box opens the next from its own
    // answer. If the window is gone by then, the remaining texts and `done` are dropped.
    Box(first, icon, [self, texts = std::move(texts), icon, done = std::move(done)]() mutable {
        if (self)
            self->Boxes(std::move(texts), icon, std::move(done));
    });
}

// ---- save and send -----------------------------------------------------------------

void MailWindow::SaveOrSend(bool send)
{
    // Besides blocking double clicks this protects worker_: assigning to a thread object that is
    // still joinable ends the program.
    if (busy_ || session_->mode() == MailMode::Read)
        return;
    const MailSession::Check check = session_->CheckBefore(send);
    if (check != MailSession::Check::Ok) {
        // When a close waits for this save, it is refused at once instead of after the box is
        // answered.
        if (closeSaving_)
            AnswerClose(false);
        QPointer<MailWindow> self(this);
        Box(session_->CheckMessage(check, send),
            check == MailSession::Check::ContentNotLoaded ? QMessageBox::Warning : QMessageBox::Information,
            [self, check] {
                if (!self)
                    return;
                // Once the box is answered the user is led to what is lacking: the account
                // chooser, the addressee panel or the subject field.
                switch (check) {
                case MailSession::Check::NoAccountSelected:
                    self->account_->setChecked(true);
                    break;
                case MailSession::Check::NoAddressee:
                case MailSession::Check::InvalidAddressee:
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
    // Either limit is enough, and both must be exceeded, not just reached. The last argument of
    // SetBusy only says whether the progress bar shows from the start.
    const bool large = session_->attachments().size() > kManyParts || bytes > kLargeAttachmentBytes;
    SetBusy(true, true, large ? 1 : 0);
    // What is being built is what gets placed: no edits meanwhile that a
    // successful Send would then close away.
    for (QWidget* part : std::initializer_list<QWidget*>{top_, bodies_, attachments_})
        part->setEnabled(false);
    // The thread works on its own copy of the request and touches no widget: progress and result
    // are queued to the window's thread. The result itself lies in the shared pending_, so the
    // destructor can still find it, and delete its file, if the queued step never runs.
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
                    // Taking the result leaves the slot empty, so the destructor will not delete a
                    // file that Built is now in charge of.
                    taken = std::exchange(pending->built, std::nullopt);
                }
                // The wait is short, since posting this step was the last thing the thread did.
                // The join leaves worker_ free for the next run.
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
    // Comes first so that the failure paths below also leave a window that can be used and closed
    // again.
    SetBusy(false, false, 0);
    for (QWidget* part : std::initializer_list<QWidget*>{top_, bodies_, attachments_})
        part->setEnabled(true);
    std::error_code ec;
    // A message that is too large counts as a failure even when it was built. Its file is removed,
    // a waiting close is told no, and the window stays open with the mail in it.
    if (!built.Ok || built.TooLarge) {
        if (!built.File.empty())
            fs::remove(built.File, ec);
        if (closeSaving_)
            AnswerClose(false);
        Boxes(built.Messages, QMessageBox::Critical, {});
        return;
    }
    const Result<fs::path> placed = session_->Place(built, send);
    if (!placed.ok()) {
        fs::remove(built.File, ec);
        if (closeSaving_)
            AnswerClose(false);
        std::vector<TMessageText> texts = built.Messages;
        // The reason placing failed is shown last, after the messages from the build.
        texts.push_back({send ? "Send e-mail..." : "Save e-mail...", placed.error(), {}});
        Boxes(std::move(texts), QMessageBox::Critical, {});
        ShowState();
        return;
    }
    // Set before close() is called, so closeEvent does not ask about changes that have just been
    // placed.
    closeAllowed_ = true;
    ShowState();
    QPointer<MailWindow> self(this);
    // Warnings are shown first and the window closes after the last answer. With none to show, it
    // closes within this call.
    Boxes(built.Messages, QMessageBox::Warning, [self] {
        if (self)
            self->close();
    });
}

void MailWindow::SetBusy(bool busy, bool wait, int partCount)
{
    busy_ = busy;
    if (busy) {
        // Override cursors are stacked, so each SetBusy(true) needs exactly one SetBusy(false); an
        // extra one would leave the busy cursor on.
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
        // A close that came during the work is taken up again here, once, since the flag is
        // cleared as it is read. If its answer was used up in the meantime, closeAnswer_ is empty
        // and nothing is asked.
        if (std::exchange(closeAfterWork_, false))
            // After the caller is done with the result (a saved message closes the window).
            QTimer::singleShot(0, this, [this] {
                if (closeAnswer_)
                    AskToClose(std::exchange(closeAnswer_, {}));
            });
    }
    ShowState();
}

void MailWindow::Progress(size_t done, size_t total)
{
    // A total of zero would give the range 0 to 0, which Qt draws as an endless busy bar.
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
    // The question is answered later, so this event is refused now. Yes saves, and a successful
    // save closes the window through Built; No sets closeAllowed_ and closes again; Cancel changes
    // nothing.
    if (UnsavedChanges() && !closeAllowed_) {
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
    // Past this point the window really closes. The entry must forget it, or opening the mail
    // again would look for a window that is going away; a new mail has no entry.
    if (TFileInfo* entry = session_->mode() == MailMode::New ? nullptr : session_->SourceEntry())
        entry->OpenWindow.ClearFor(*mark_);
    // x() and y() include the frame while width() and height() do not, which matches move() and
    // resize() in PlaceOnScreen.
    TWindowGeometry& g = app_.Settings.Mail;
    g.Left = x();
    g.Top = y();
    g.Width = width();
    g.Height = height();
    emit closing();
    AnswerClosed();
    event->accept();
}

void MailWindow::keyPressEvent(QKeyEvent* event)
{
    // Only a reading window closes on a plain Escape; while composing, the key goes on to the base
    // class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        session_->mode() == MailMode::Read) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MailWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Any address lets the drag in; whether it names a local file is decided on the drop, where
    // others are skipped.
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
    // A press below the last address goes to the input field, as if the list and the field were
    // one. The position is relative to the viewport, which is what itemAt expects.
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

    // The first Escape empties the field, the second one closes the panel.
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
            // Enter confirms only when both fields are filled; until then it moves to the other
            // field.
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
            // Enter on an empty field is swallowed without confirming. Returning true matters for
            // Escape as well: passed on, it would reach keyPressEvent and close a reading window.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velmar::ui
