#pragma once
// What the brief panel of the main window shows of the one selected message.
#include "core/common/iso_time.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velmar {

struct TSenderBrief {
    std::string Name; // the header's sender name, else the card's full name
    std::string Email;
    std::string City; // "City - State", or whichever of the two the card has
    std::string Subject;
    TIsoTime Created;
    std::string Sizes;       // "Bodies 1 KB, Attachments 0 bytes"
    bool CardInMessage = false; // the message carries the sender's card
    std::string Photo;       // the card's JPEG bytes; empty without one
};

// Reads the message's header and the sender's card: the one the message
// carries, else the contact with the sender's address. Nothing when the
// header cannot be read.
std::optional<TSenderBrief> ReadSenderBrief(const std::filesystem::path& messageFile,
                                            const std::filesystem::path& contactsDir);

} // namespace velmar
