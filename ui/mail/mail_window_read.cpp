/*
 * Takes a stored message from its header to shown content, and turns it into a reply or forward,
 * or deletes it. The header is read on the calling thread and settles whether content loads at
 * once or waits for a typed password. Content is loaded on a worker thread, handed over through
 * the locked Pending slot and applied on the window's own thread, where a requested follow-up may
 * then start a reply or forward. Replying, forwarding and deleting first take this window's mark
 * off the message's entry, and none of them starts while the window is busy.
 */
#include "ui/mail/mail_window.h"
#include "ui/mail/mail_window_parts.h"

#include "ui/common/icons.h"
#include "ui/common/text.h"
#include "ui/mail/attachment_panel.h"
#include "ui/mail/grow_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>

#include <mutex>
#include <system_error>

namespace velmar::ui {

namespace fs = std::filesystem;
using namespace mail_window_parts;

// ---- reading a stored message ---------------------------------------------------

void MailWindow::ReadHeader()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool read = session_->ReadHeader();
    QApplication::restoreOverrideCursor();
    ShowSession();
    // The session has been shown even for a failed read; only the password handling and the load
    // are skipped.
    if (!read)
        return;
    // LoadContent returns as soon as its worker is started, so the lock icon and state set after
    // this switch appear while the content is still being read.
    switch (session_->Protection()) {
    case MailSession::PasswordNeed::None:
    case MailSession::PasswordNeed::Known:
        LoadContent();
        break;
    case MailSession::PasswordNeed::Ask:
        // The upper part stays disabled until ConfirmPassword, CancelPassword or Reply enables it
        // again.
        top_->setEnabled(false);
        passwordField_->clear();
        passwordPanel_->show();
        passwordField_->setFocus();
        break;
    case MailSession::PasswordNeed::PdsNotFound:
        Box(PdsPasswordNotFoundMessage(), QMessageBox::Warning);
        break;
    case MailSession::PasswordNeed::Unknown:
        break;
    }
    SetIcon(protectIcon_, GlyphIcon(Glyph::Lock, session_->protection().Protected ? 1 : 0),
            session_->ProtectionHint());
    Check(protect_, session_->protection().Protected);
    ShowState();
}

void MailWindow::ConfirmPassword()
{
    std::string typed = U8(passwordField_->text());
    const bool given = session_->GivePassword(typed);
    // The plain-text copy is overwritten as soon as the session has tried it, before either
    // outcome below runs.
    SecretText::Wipe(typed);
    top_->setEnabled(true);
    passwordPanel_->hide();
    passwordField_->clear();
    if (given)
        LoadContent();
    else
        Box(PasswordNotProvidedMessage(), QMessageBox::Warning);
}

void MailWindow::CancelPassword()
{
    session_->CancelPassword();
    top_->setEnabled(true);
    passwordPanel_->hide();
    passwordField_->clear();
    ShowState();
}

void MailWindow::LoadContent()
{
    // Keeps a second load from starting: assigning to worker_ while it still holds a joinable
    // thread would end the program.
    if (busy_)
        return;
    ContentRequest request = session_->MakeContentRequest();
    std::error_code ec;
    // On an error file_size returns the largest possible value, so both size tests look at ec
    // first and an unknown size counts as small.
    const uint64_t size = fs::file_size(request.File, ec);
    const bool large = !ec && size > kLargeAttachmentBytes;
    SetBusy(true, !ec && size > kWaitPanelBytes, large ? 1 : 0);
    // The worker calls back through this, so the window has to stay alive until the thread is
    // joined. Request is moved in, and the pointer to the hand-over slot is copied.
    worker_ = std::thread([this, request = std::move(request), pending = pending_]() mutable {
        LoadedContent content = velmar::LoadContent(request, [this](size_t done, size_t total) {
            QMetaObject::invokeMethod(this, [this, done, total] { Progress(done, total); }, Qt::QueuedConnection);
        });
        {
            std::lock_guard lock(pending->lock);
            pending->content = std::move(content);
        }
        // Posted after the progress calls to the same receiver, so those queued earlier run before
        // it.
        QMetaObject::invokeMethod(
            this,
            [this, pending] {
                // The exchange leaves the slot really empty; merely moving from the optional would
                // leave it engaged with a moved-from value.
                std::optional<LoadedContent> taken;
                {
                    std::lock_guard lock(pending->lock);
                    taken = std::exchange(pending->content, std::nullopt);
                }
                // Joined before ContentLoaded, so worker_ can take a new thread by the time the
                // window stops being busy.
                if (worker_.joinable())
                    worker_.join();
                if (taken)
                    ContentLoaded(std::move(*taken));
            },
            Qt::QueuedConnection);
    });
}

void MailWindow::ContentLoaded(LoadedContent content)
{
    // Busy ends first because Reply and Forward below return at once while busy_ is set.
    SetBusy(false, false, 0);
    // Result and failure text are copied out here because content is moved into the session two
    // lines on.
    const bool failed = content.Result != kOpenOk;
    const TMessageText failure = content.Failure;
    session_->ApplyContent(std::move(content));
    ShowBodies();
    ShowSession();
    if (!session_->attachments().empty()) {
        attachments_->show();
        if (session_->mode() == MailMode::Stored)
            Check(attach_, true);
    }
    // Whatever a failed load delivered has been applied and shown by now; the return only keeps a
    // follow-up from starting on it.
    if (failed) {
        Box(failure, QMessageBox::Critical);
        return;
    }
    if (session_->mode() == MailMode::Read) {
        if (session_->followUp() == FollowUp::Reply)
            Reply();
        else if (session_->followUp() == FollowUp::Forward)
            Forward();
    }
}

// ---- reply, forward, delete ------------------------------------------------------

void MailWindow::ReleaseEntry()
{
    if (TFileInfo* entry = session_->SourceEntry())
        entry->OpenWindow.ClearFor(*mark_);
    // A fresh mark: no entry names this window any more.
    mark_ = std::make_shared<Mark>(this);
}

void MailWindow::Reply()
{
    if (busy_)
        return;
    // The entry is let go before the session changes over to the reply.
    if (session_->mode() == MailMode::Read)
        ReleaseEntry();
    // Undoes what the password request in ReadHeader set up, so a reply can begin while a password
    // is still awaited.
    passwordPanel_->hide();
    top_->setEnabled(true);
    session_->Reply();
    attachments_->hide();
    Check(attach_, false);
    ShowBodies();
    ShowSession();
    subject_->setFocus();
}

void MailWindow::Forward()
{
    if (busy_ || !session_->forwardEnabled())
        return;
    if (session_->mode() == MailMode::Read)
        ReleaseEntry();
    session_->Forward();
    ShowBodies();
    ShowSession();
    const bool rows = !session_->attachments().empty();
    attachments_->setVisible(rows);
    Check(attach_, rows);
    sendTo_->setChecked(true);
}

void MailWindow::DeleteMessage()
{
    if (busy_)
        return;
    // The answer may arrive after the window has closed, so the callbacks hold a QPointer and test
    // it.
    QPointer<MailWindow> self(this);
    auto remove = [self] {
        if (!self)
            return;
        // Checked when the deletion runs, not when the question is put, since the message can
        // vanish in between.
        if (!self->session_->SourcePresent()) {
            self->prompts_->Warn(self, QStringLiteral("Delete e-mail..."), Q(MessageGoneText()), {},
                                 [self] {
                                     if (self)
                                         self->close();
                                 },
                                 QMessageBox::Information);
            return;
        }
        self->ReleaseEntry();
        const Result<void> done = self->session_->Delete();
        if (!done.ok()) {
            self->prompts_->Warn(self, QStringLiteral("Delete e-mail..."), Q(done.error()), {},
                                 [self] {
                                     if (self)
                                         self->close();
                                 },
                                 QMessageBox::Critical);
            return;
        }
        self->close();
    };
    if (!session_->DeleteAsks()) {
        remove();
        return;
    }
    const TMessageText q = DeleteQuestionMessage();
    prompts_->Ask(this, Q(q.Caption), Q(q.Text), Q(q.Detail), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                  QMessageBox::NoButton, QMessageBox::Question, [remove](QMessageBox::StandardButton b) {
                      // No, Cancel and a dismissed question leave the message as it is.
                      if (b == QMessageBox::Yes)
                          remove();
                  });
}

} // namespace velmar::ui
