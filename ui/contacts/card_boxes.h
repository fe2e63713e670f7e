#pragma once
// The card editor's message boxes and adding a sender, for any window.
#include "core/mailbox/card_form.h"

#include <QMessageBox>

#include <filesystem>
#include <functional>

class QWidget;

namespace velmar {
class ContactsStore;
struct THead;
}

namespace velmar::ui {

class Prompts;

QMessageBox::Icon CardBoxIcon(TCardBox::Icon icon);
// Shows the box; `answered` gets the button pressed.
void ShowCardBox(Prompts& prompts, QWidget* parent, const TCardBox& box,
                 std::function<void(QMessageBox::StandardButton)> answered = {});

// Adds the sender of a message to the contacts and tells the user how it went.
void AddSenderToContacts(Prompts& prompts, QWidget* parent, ContactsStore& contacts, const THead& head);
// The same for the message file selected in a list; nothing happens when the
// file is gone or its header cannot be read.
void AddSenderOfFileToContacts(Prompts& prompts, QWidget* parent, ContactsStore& contacts,
                               const std::filesystem::path& messageFile);

} // namespace velmar::ui
