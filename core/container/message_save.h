#pragma once
#include "core/common/message_text.h"
#include "core/container/container.h"
#include "core/container/head.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmar {

struct ComposedBody {
    std::string Id;   // kept across saves of a draft; drawn when empty
    std::string Text; // as the compose window saves it
};

struct ComposedAttachment {
    std::filesystem::path SourcePath;
    std::string DisplayName;            // the name written into the record
    std::optional<size_t> OwnerBody;    // index into the bodies, or the message
};

// What the checksum extension point gets: everything it covers.
struct ChecksumInput {
    std::string FromAddress;
    std::string Subject;
    std::string MessageId;
    std::vector<uint32_t> StoredLengths;
};

struct MessageToSave {
    // Every header field that the sender decides (From, Return, Reply, Card,
    // Addressees, Subject, Priority, Id when re-saving a draft, Encryption
    // and Password kinds, Mailer, language and country). Sizes, Created,
    // PDSchecksum and the fixed values are set by the save.
    THead Head;
    std::vector<ComposedBody> Bodies;
    std::vector<ComposedAttachment> Attachments;
    std::string Password; // empty: not protected
    // Returns the checksum text, or empty when the account has no valid PDS.
    std::function<std::string(const ChecksumInput&)> PdsChecksum;
    // Called after each stored part: parts done, parts in all.
    std::function<void(size_t, size_t)> Progress;
};

struct SaveResult {
    bool Ok = false;
    THead Head;                        // the header as written
    std::vector<TMessageText> Messages; // what the window shows, in order
    uint64_t ContainerSize = 0;
};

// Builds the container at `output` (replaced atomically): bodies, then
// attachments, checksum, header, file. Bodies or attachments that cannot be
// stored are left out with a message; a missing attachment file stops the
// save. The body ids drawn for empty ones are written back into `message`.
// `created` is the header's Created: the moment the sender saves it.
SaveResult SaveComposedMessage(MessageToSave& message, const std::filesystem::path& output, const TIsoTime& created);

// The refusal of containers of 20 MiB and more.
bool ContainerIsTooLarge(uint64_t size);
TMessageText ContainerTooLargeMessage();

// An attachment name fitted into the one-byte length field: names over 255
// bytes are shortened, keeping the extension and whole UTF-8 characters.
std::string FitAttachmentName(std::string_view name);

// The mailer text of messages written by this program.
std::string MailerText();

} // namespace velmar
