/*
 * Shows message boxes and a one-line input without blocking: each call builds a dialog, opens it
 * and returns, and the callback runs later from the `finished` signal. Inform goes through Warn,
 * and Warn through Ask, so an implementation supplies only Ask and AskText. Dialogs delete
 * themselves on close, and a callback is skipped if the parent it was asked for has been
 * destroyed.
 */
#include "ui/common/prompts.h"

#include <QInputDialog>
#include <QPointer>

#include <algorithm>

namespace velmar::ui {

void Prompts::Inform(QWidget* parent, const QString& caption, const QString& text, const QString& detail,
                     std::function<void()> done)
{
    Warn(parent, caption, text, detail, std::move(done), QMessageBox::Information);
}

void Prompts::Warn(QWidget* parent, const QString& caption, const QString& text, const QString& detail,
                   std::function<void()> done, QMessageBox::Icon icon)
{
    // With OK as the only button the answer says nothing, so it is dropped; an empty `done` is
    // allowed.
    Ask(parent, caption, text, detail, QMessageBox::Ok, QMessageBox::NoButton, icon,
        [done = std::move(done)](QMessageBox::StandardButton) {
            if (done)
                done();
        });
}

void WindowPrompts::Ask(QWidget* parent, const QString& caption, const QString& text, const QString& detail,
                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                        QMessageBox::Icon icon, Answer answered)
{
    auto* box = new QMessageBox(icon, caption, text, buttons, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    QString d = detail;
    // Works on a copy because remove() and replace() change the string in place. `a\r\nb` becomes
    // `a b`.
    box->setInformativeText(d.remove('\r').replace('\n', ' '));
    // A box without a parent outlives every window: it answers nobody then
    // only when the caller's own guard says so.
    const bool hasParent = parent != nullptr;
    QPointer<QWidget> guard(parent);
    // hasParent is kept apart from the guard, since a null guard alone could mean either no parent
    // or a destroyed one.
    QObject::connect(box, &QMessageBox::finished, box, [box, guard, hasParent, answered = std::move(answered)](int) {
        if (hasParent && !guard)
            return;
        // Closing the box may leave no clicked button; that reads as NoButton and is reported as
        // Cancel.
        const QMessageBox::StandardButton pressed = box->standardButton(box->clickedButton());
        if (answered)
            answered(pressed == QMessageBox::NoButton ? QMessageBox::Cancel : pressed);
    });
    box->open();
}

void WindowPrompts::AskText(QWidget* parent, const QString& caption, const QString& label, const QString& text,
                            TextAnswer answered)
{
    auto* dialog = new QInputDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(caption);
    dialog->setLabelText(label);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setTextEchoMode(QLineEdit::Normal);
    dialog->setTextValue(text);
    // A short question: a close box only, and wide enough for its title.
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The width follows the title: a caption of 300 pixels gives 460, a short one the minimum of
    // 360.
    dialog->setMinimumWidth(std::max(360, dialog->fontMetrics().horizontalAdvance(caption) + 160));
    const bool hasParent = parent != nullptr;
    QPointer<QWidget> guard(parent);
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, guard, hasParent, answered = std::move(answered)](int result) {
                         if ((hasParent && !guard) || !answered)
                             return;
                         // Accepting an empty line passes an empty string, so callers can tell it
                         // from a cancel.
                         if (result == QDialog::Accepted)
                             answered(dialog->textValue());
                         else
                             answered(std::nullopt);
                     });
    dialog->open();
}

Prompts& DefaultPrompts()
{
    // Built on first use and shared by all callers until the program ends.
    static WindowPrompts prompts;
    return prompts;
}

} // namespace velmar::ui
