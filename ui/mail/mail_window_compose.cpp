/*
 * Carries the user's compose actions into session_ and shows the outcome. A slot typically changes
 * the session first, then redraws the rows concerned with ShowAddressees or ShowAttachments, and
 * ends in ShowState. The checkable buttons own their panels: pressing opens one, releasing commits
 * or cancels it. Closing for a quit is a conversation spread over several calls: AskToClose keeps
 * a callback in closeAnswer_, and AnswerClose or AnswerClosed takes it out and runs it later.
 */
#include "ui/mail/mail_window.h"
#include "ui/mail/mail_window_parts.h"

#include "core/contacts/card.h"
#include "ui/app/app_state.h"
#include "ui/common/text.h"
#include "ui/contacts/card_editor.h"
#include "ui/mail/attachment_panel.h"
#include "ui/mail/body_pages.h"
#include "ui/mail/grow_panel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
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

// ---- account chooser and addressees -------------------------------------------

void MailWindow::AccountButtonToggled(bool down)
{
    if (down) {
        chooserPanel_->Open();
        // At once, not only after growing: focus moving elsewhere meanwhile
        // (the window being activated) would close the panel again.
        chooserList_->setFocus();
        return;
    }
    if (!chooserPanel_->isOpen())
        return;
    chooserPanel_->Close();
    // The list's own handler skips changes made while filling_ is set, so a row that became
    // current then reaches the session only here.
    if (QListWidgetItem* item = chooserList_->currentItem())
        session_->SelectAccount(U8(item->text()));
    session_->Changed();
    ShowState();
}

void MailWindow::SendToToggled(bool down)
{
    if (down) {
        addresseePanel_->Open();
        addressField_->setFocus();
        return;
    }
    if (!addresseePanel_->isOpen())
        return;
    // Text left in the field counts as one more address. If the session refuses it, the clear
    // below drops it, so the panel opens empty next time.
    if (!addressField_->text().trimmed().isEmpty())
        AddAddress();
    addresseePanel_->Close();
    addressField_->clear();
}

void MailWindow::AddAddress()
{
    // Enter on the completion popup reaches the field before the choice
    // does: the choice fills the field, and the next Enter adds it.
    if (const QCompleter* completer = addressField_->completer(); completer && completer->popup()->isVisible())
        return;
    const MailSession::AddOutcome outcome = session_->AddAddressee(U8(addressField_->text()));
    if (outcome == MailSession::AddOutcome::Refused)
        return;
    addressField_->clear();
    ShowAddressees();
    ShowState();
}

void MailWindow::AddAddressees(const std::vector<std::string>& addresses)
{
    const Result<void> added = session_->AddAddressees(addresses);
    ShowAddressees();
    ShowState();
    if (!added)
        Box({"", "An addressee was not added", added.error()}, QMessageBox::Warning);
}

void MailWindow::EditAddress()
{
    const int row = addressList_->currentRow();
    if (row < 0)
        return;
    addressField_->setText(Q(session_->TakeAddressee(size_t(row))));
    ShowAddressees();
    ShowState();
    addressField_->setFocus();
}

void MailWindow::DeleteAddress()
{
    const int row = addressList_->currentRow();
    if (row < 0) {
        addressField_->clear();
        return;
    }
    // next is the row to choose afterwards. It is applied after ShowAddressees, so it refers to
    // the redrawn list; without one the focus goes to the field for typing.
    const std::optional<size_t> next = session_->RemoveAddressee(size_t(row));
    ShowAddressees();
    ShowState();
    if (next)
        addressList_->setCurrentRow(int(*next));
    else
        addressField_->setFocus();
}

// ---- closing for a quit -------------------------------------------------------------

bool MailWindow::UnsavedChanges() const
{
    // A stored message whose content could not be read cannot be saved:
    // there is nothing to ask then.
    const bool savable = session_->mode() == MailMode::New ||
                         (session_->mode() == MailMode::Stored && session_->contentLoaded());
    return savable && session_->saveEnabled();
}

void MailWindow::AskToClose(std::function<void(bool)> answered)
{
    closeAnswer_ = std::move(answered);
    closeSaving_ = false;
    if (busy_) {
        closeAfterWork_ = true;
        return;
    }
    // On its way out already (saved, or its changes given up): its close answers.
    if (closeAllowed_)
        return;
    if (!UnsavedChanges()) {
        AnswerClose(true);
        return;
    }
    ShowInFront();
    const TMessageText q = CloseQuestionMessage();
    // The answer may come after the window is gone: the guarded pointer is then null and nothing
    // is touched.
    QPointer<MailWindow> self(this);
    prompts_->Ask(this, Q(q.Caption), Q(q.Text), Q(q.Detail), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                  QMessageBox::NoButton, QMessageBox::Question, [self](QMessageBox::StandardButton b) {
                      if (!self)
                          return;
                      // Yes only starts saving and leaves the callback waiting, marked by
                      // closeSaving_. No agrees to the close, and Cancel refuses it.
                      if (b == QMessageBox::Yes) {
                          self->closeSaving_ = true;
                          self->Save();
                      } else {
                          self->AnswerClose(b == QMessageBox::No);
                      }
                  });
}

bool MailWindow::CloseAgreed()
{
    // Set before close(), which runs the close event before it returns. A refused close takes it
    // back, as AskToClose would otherwise take the window for one on its way out and leave its
    // caller without an answer.
    closeAllowed_ = true;
    if (close())
        return true;
    closeAllowed_ = false;
    return false;
}

void MailWindow::AnswerClose(bool agreed)
{
    closeSaving_ = false;
    // Emptied before the call, so a callback runs once even if it leads back here, and with nobody
    // waiting nothing happens.
    if (auto answer = std::exchange(closeAnswer_, {}))
        answer(agreed);
}

// The window stays shown until its close event is over, and whoever waits
// for the answer may look at the open windows next.
void MailWindow::AnswerClosed()
{
    closeSaving_ = false;
    // Tied to qApp, not to this window, so the callback still runs if the window is deleted before
    // the timer fires.
    if (auto answer = std::exchange(closeAnswer_, {}))
        QTimer::singleShot(0, qApp, [answer] { answer(true); });
}

// ---- bodies, attachments, priority, card ----------------------------------------

void MailWindow::AddBody()
{
    // A page is added only once the session has its body, since DeleteBody uses one index for
    // both.
    if (!session_->AddBody())
        return;
    bodies_->AddPage();
    ShowState();
}

void MailWindow::DeleteBody()
{
    const std::optional<int> current = bodies_->current();
    if (!current)
        return;
    const std::optional<size_t> next = session_->DeleteBody(size_t(*current));
    bodies_->RemovePage(*current);
    if (next)
        bodies_->SetCurrent(int(*next));
    // Indices shift after a removal: with bodies 0, 1 and 2, deleting 1 turns 2 into 1. The active
    // body is therefore read again from the pages, and is none when the last page is gone.
    session_->SetActiveBody(bodies_->current() ? std::optional<size_t>(size_t(*bodies_->current())) : std::nullopt);
    ShowAttachments();
    ShowState();
}

void MailWindow::AskAttachments()
{
    auto* dialog = new QFileDialog(this, QString(), QString(), QStringLiteral("All files (*.*)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    connect(dialog, &QFileDialog::filesSelected, this, &MailWindow::AddFiles);
    dialog->open();
}

void MailWindow::AddFiles(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    for (const QString& p : paths)
        session_->AddAttachment(fs::path(p.toStdString()));
    ShowAttachments();
    if (!session_->attachments().empty()) {
        attachments_->show();
        Check(attach_, true);
    }
    ShowState();
}

void MailWindow::DeleteAttachments(const std::vector<size_t>& rows)
{
    if (rows.empty())
        return;
    const std::optional<size_t> next = session_->DeleteAttachments(rows);
    ShowAttachments();
    attachments_->SelectRow(next);
    ShowState();
}

void MailWindow::CyclePriority()
{
    session_->CyclePriority();
    ShowState();
}

void MailWindow::SendCardToggled(bool down)
{
    if (!session_->SetSendCard(down)) {
        Check(card_, false);
        Box(NoCardMessage(), QMessageBox::Information);
    }
    ShowState();
}

void MailWindow::ShowCard(const std::string& cardText, const fs::path& cardFile)
{
    // An empty cardFile means the card came inside a message and is passed as cardText; the
    // compose side passes a file and no text.
    if (cardFile.empty()) {
        CardEditor::OpenCarried(app_, this, cardText, prompts_);
        return;
    }
    std::error_code ec;
    if (!fs::is_regular_file(cardFile, ec)) {
        Box(NoCardMessage(), QMessageBox::Information);
        return;
    }
    // The file name without its extension is the id: "ab12.x" would open "ab12".
    CardEditor::OpenCardId(app_, this, cardFile.stem().string(), false, prompts_);
}

// ---- protection -----------------------------------------------------------------

void MailWindow::ProtectToggled(bool down)
{
    if (!down) {
        // Releasing the button acts as Cancel.
        CancelProtection();
        return;
    }
    // setChecked does not emit clicked, so the External handler does not run and the fields are
    // reset here: a PDS choice made earlier may have left them disabled.
    external_->setChecked(true);
    pds_->setEnabled(session_->PdsChoiceEnabled());
    protectFirst_->clear();
    protectSecond_->clear();
    protectFirst_->setEnabled(true);
    protectSecond_->setEnabled(true);
    protectConfirm_->setEnabled(false);
    protectPanel_->show();
    protectFirst_->setFocus();
}

void MailWindow::PdsChosen()
{
    const SecretText password = session_->PdsChoicePassword();
    if (password.empty()) {
        external_->setChecked(true);
        Box(InvalidPdsMessage(), QMessageBox::Critical);
        return;
    }
    // Setting both texts fires textChanged, which enables Confirm; the locked fields keep the two
    // entries equal.
    protectFirst_->setText(Q(password.str()));
    protectSecond_->setText(Q(password.str()));
    protectFirst_->setEnabled(false);
    protectSecond_->setEnabled(false);
}

void MailWindow::ConfirmProtection()
{
    std::string first = U8(protectFirst_->text());
    std::string second = U8(protectSecond_->text());
    const MailSession::ProtectOutcome outcome = session_->ConfirmProtection(first, second, pds_->isChecked());
    // These copies are separate from the fields' own text, so they need their own wipe, whatever
    // the outcome.
    SecretText::Wipe(first);
    SecretText::Wipe(second);
    // The panel stays open for another try with the trimmed texts: " ab " becomes "ab", and a
    // field of spaces alone becomes empty, which disables Confirm through textChanged.
    if (outcome == MailSession::ProtectOutcome::Nothing) {
        protectFirst_->setText(protectFirst_->text().trimmed());
        protectSecond_->setText(protectSecond_->text().trimmed());
        return;
    }
    protectFirst_->clear();
    protectSecond_->clear();
    protectPanel_->hide();
    Check(protect_, outcome == MailSession::ProtectOutcome::Protected);
    ShowState();
    if (outcome == MailSession::ProtectOutcome::Mismatch)
        Box(PasswordMismatchMessage(), QMessageBox::Warning);
}

void MailWindow::CancelProtection()
{
    // Reached from the Cancel button and, through ProtectToggled, from releasing Protect; in the
    // first case the button is still down, so Check raises it.
    session_->ResetProtection();
    protectFirst_->clear();
    protectSecond_->clear();
    protectPanel_->hide();
    Check(protect_, false);
    ShowState();
}

} // namespace velmar::ui
