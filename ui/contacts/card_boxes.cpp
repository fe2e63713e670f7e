/*
 * Turns the card boxes that core describes into prompts on screen, and adds a message's sender to
 * the contacts. Core does the work and returns a box with the outcome; ShowCardBox translates its
 * icon and buttons and hands it to Prompts.
 */
#include "ui/contacts/card_boxes.h"

#include "core/common/iso_time.h"
#include "core/mailbox/add_sender.h"
#include "ui/common/prompts.h"
#include "ui/common/text.h"

namespace velmar::ui {

QMessageBox::Icon CardBoxIcon(TCardBox::Icon icon)
{
    switch (icon) {
    case TCardBox::Icon::Information:
    case TCardBox::Icon::SecurityInformation: return QMessageBox::Information;
    case TCardBox::Icon::Error:
    case TCardBox::Icon::SecurityError: return QMessageBox::Critical;
    case TCardBox::Icon::Question: return QMessageBox::Question;
    }
    // Reached by a value outside the enumerators; a switch without a default lets the compiler
    // warn when one is not handled.
    return QMessageBox::Information;
}

void ShowCardBox(Prompts& prompts, QWidget* parent, const TCardBox& box,
                 std::function<void(QMessageBox::StandardButton)> answered)
{
    const auto buttons = box.Choice == TCardBox::Buttons::YesNoCancel
                             ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                             : QMessageBox::StandardButtons(QMessageBox::Ok);
    prompts.Ask(parent, Q(box.Caption), Q(box.Text), Q(box.Detail), buttons, QMessageBox::NoButton,
                CardBoxIcon(box.Kind), [answered = std::move(answered)](QMessageBox::StandardButton b) {
                    // Calling an empty std::function throws, and `answered` is empty by default.
                    if (answered)
                        answered(b);
                });
}

void AddSenderToContacts(Prompts& prompts, QWidget* parent, ContactsStore& contacts, const THead& head)
{
    ShowCardBox(prompts, parent, AddSender(contacts, head, IsoStampNow()));
}

void AddSenderOfFileToContacts(Prompts& prompts, QWidget* parent, ContactsStore& contacts,
                               const std::filesystem::path& messageFile)
{
    // No box means there is nothing to tell, so nothing is shown.
    if (const auto box = AddSenderOfFile(contacts, messageFile, IsoStampNow()))
        ShowCardBox(prompts, parent, *box);
}

} // namespace velmar::ui
