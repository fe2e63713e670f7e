/*
 * Builds a container file from a composed message. SaveComposedMessage checks that the attachment
 * files exist, then streams each body and attachment through a RecordSource into StorePart, which
 * also gets the password. The results decide the header's sizes and checksum, so the header is
 * completed and stored only after the parts, and WriteContainer comes last. A part that cannot be
 * stored adds a message and is left out, but the save stops if all bodies or all attachments fail.
 */
#include "core/container/message_save.h"

#include "core/common/file_util.h"
#include "core/common/iso_time.h"
#include "core/common/random.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace velmar {

namespace {

// A part record: its fixed fields followed by the content, streamed.
class RecordSource final : public ByteSource {
public:
    // Keeps only a reference to `content`, which must outlive the record.
    RecordSource(std::string head, ByteSource& content) : head_(std::move(head)), content_(content) {}
    size_t Read(uint8_t* data, size_t count) override
    {
        size_t n = 0;
        // Head bytes go out first, and one call may cross the border: with a 40-byte head and room
        // for 100 bytes, the first call copies 40 and asks the content for up to 60. While the
        // head fills the request, the content is not touched.
        if (at_ < head_.size()) {
            n = std::min(count, head_.size() - at_);
            std::memcpy(data, head_.data() + at_, n);
            at_ += n;
        }
        if (n < count) {
            const size_t got = content_.Read(data + n, count - n);
            // Counts content bytes without the head, so the caller can compare the total with the
            // size already written into the head.
            contentRead_ += got;
            n += got;
        }
        return n;
    }
    bool failed() const override { return content_.failed(); }
    uint64_t contentRead() const { return contentRead_; }

private:
    std::string head_;
    size_t at_ = 0;
    ByteSource& content_;
    uint64_t contentRead_ = 0;
};

TMessageText CannotSaveFile() { return {"Save e-mail...", "Error occurred", "Cannot save file."}; }

} // namespace

bool ContainerIsTooLarge(uint64_t size) { return size >= kContainerSizeLimit; }

TMessageText ContainerTooLargeMessage()
{
    return {"Send e-mail...", "Error occurred",
            "This is still a beta release, the e-mail size is currently limited to 20MB. We apologize for any "
            "inconvenience..."};
}

std::string FitAttachmentName(std::string_view name)
{
    if (name.size() <= 255)
        return std::string(name);
    std::string_view ext;
    const size_t dot = name.rfind('.');
    // The extension counts only if it is at most 16 bytes including its dot; otherwise the name is
    // cut as a whole. For a 300-byte name ending in ".pdf", `ext` takes 4 bytes and `keep` starts
    // at 251, which gives 255 in all.
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= 16)
        ext = name.substr(dot);
    size_t keep = 255 - ext.size();
    // Do not cut inside a UTF-8 sequence.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    // name[keep] is the first byte dropped. If a three-byte character occupies bytes 250 to 252,
    // `keep` moves from 251 back to 250 and the whole character goes.
    return std::string(name.substr(0, keep)) + std::string(ext);
}

std::string MailerText()
{
    return "Velmar Mail Client, version 0.9 Beta (build 009000)";
}

SaveResult SaveComposedMessage(MessageToSave& message, const std::filesystem::path& output, const TIsoTime& created)
{
    SaveResult result;
    THead& head = message.Head;
    // The id is needed before any part is stored, because the part records carry it as their
    // owner. It is written back into `message`, so saving again keeps it.
    if (head.Id.empty())
        head.Id = RandomId();

    const size_t totalParts = message.Bodies.size() + message.Attachments.size();
    size_t done = 0;
    // Runs for parts that failed as well, so the count reaches the total whenever both loops run
    // to their end.
    auto progress = [&] {
        if (message.Progress)
            message.Progress(++done, totalParts);
    };

    // Every attachment must be there before anything is stored.
    bool missing = false;
    // The loop goes on after a missing file, so that one attempt reports all of them.
    for (const ComposedAttachment& a : message.Attachments) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(a.SourcePath, ec)) {
            result.Messages.push_back({"Attachments...", "Error occurred",
                                       "The file \"" + a.DisplayName + "\" does not exist or cannot be accessed."});
            missing = true;
        }
    }
    if (missing)
        return result;

    std::vector<StoredPart> bodies, attachments;
    uint64_t bodiesSize = 0, attachmentsSize = 0;
    for (size_t i = 0; i < message.Bodies.size(); ++i) {
        ComposedBody& body = message.Bodies[i];
        if (body.Id.empty())
            body.Id = RandomId();
        std::optional<StoredPart> stored;
        // The record head takes the length as 32 bits, so a longer text is not stored and is
        // reported like any other failure.
        if (body.Text.size() <= UINT32_MAX) {
            MemorySource text(body.Text);
            RecordSource record(EncodePartRecordHead(body.Id, head.Id, 0, static_cast<uint32_t>(body.Text.size()),
                                                     static_cast<uint8_t>(i), {}),
                                text);
            stored = StorePart(record, message.Password);
        }
        if (stored) {
            // Adds the plain length, and only for stored bodies, so the header's BodiesSize
            // matches what the container holds.
            bodiesSize += body.Text.size();
            bodies.push_back(std::move(*stored));
        } else {
            result.Messages.push_back(CannotSaveFile());
        }
        progress();
    }
    // Stops only when there were bodies and none could be stored; a message without bodies goes
    // on.
    if (!message.Bodies.empty() && bodies.empty())
        return result;

    for (const ComposedAttachment& a : message.Attachments) {
        std::optional<StoredPart> stored;
        FilePtr file = OpenFile(a.SourcePath, "rb");
        // UINT64_MAX stands for a file that could not be opened or measured, so the one comparison
        // below rejects these along with files too long for the 32-bit field.
        const uint64_t size = file ? FileSize(file.get()).value_or(UINT64_MAX) : UINT64_MAX;
        if (size <= UINT32_MAX) {
            // The record holds the size of the file as it is read now, so the
            // count and the content always agree.
            const std::string name = FitAttachmentName(a.DisplayName);
            // Body ids were filled in by the loop above, so an owner index can be resolved here.
            // No index, or one out of range, makes the message itself the owner.
            const std::string owner =
                a.OwnerBody && *a.OwnerBody < message.Bodies.size() ? message.Bodies[*a.OwnerBody].Id : head.Id;
            FileSource content(file.get(), size);
            RecordSource record(EncodePartRecordHead(RandomId(), owner, 0, static_cast<uint32_t>(size),
                                                     static_cast<uint8_t>(name.size()), name),
                                content);
            stored = StorePart(record, message.Password);
            if (record.contentRead() != size)
                stored.reset(); // the file shrank while it was read
        }
        if (stored) {
            attachmentsSize += size;
            attachments.push_back(std::move(*stored));
        } else {
            result.Messages.push_back(CannotSaveFile());
        }
        progress();
    }
    if (!message.Attachments.empty() && attachments.empty())
        return result;

    head.Version = "1.0";
    head.PostMasters.clear();
    head.SenderAddress.clear();
    head.OriginalCount = static_cast<uint16_t>(head.Addressees.size());
    head.Created = created;
    head.BodiesSize = static_cast<uint32_t>(bodiesSize);
    head.AttachmentsSize = static_cast<uint32_t>(attachmentsSize);
    head.Compression = "Deflate";
    // message.Password is the secret itself, while head.Password only names its kind. Without a
    // secret both header fields are overwritten; with one, a kind already chosen by the caller is
    // kept.
    if (message.Password.empty()) {
        head.Encryption = "None";
        head.Password = "External";
    } else {
        head.Encryption = "AES";
        if (head.Password.empty())
            head.Password = "External";
    }
    if (head.Priority.empty())
        head.Priority = "Normal";
    head.Status = "Correct";
    // Cleared first so that a checksum from an earlier save cannot stay when no callback is set.
    head.PDSchecksum.clear();
    if (message.PdsChecksum) {
        // The checksum covers stored lengths, bodies before attachments, so it can be computed
        // only once all parts are stored, and it must be set before StoreHeader runs.
        ChecksumInput input{head.From.Email, head.Subject, head.Id, {}};
        for (const StoredPart& p : bodies)
            input.StoredLengths.push_back(p.size);
        for (const StoredPart& p : attachments)
            input.StoredLengths.push_back(p.size);
        head.PDSchecksum = message.PdsChecksum(input);
    }

    const std::optional<StoredPart> header = StoreHeader(head);
    std::vector<PartToWrite> parts;
    // The entries point into `bodies` and `attachments`, so neither vector may change until
    // WriteContainer has returned.
    for (const StoredPart& p : bodies)
        parts.push_back({kBodySignature, &p});
    for (const StoredPart& p : attachments)
        parts.push_back({kAttachmentSignature, &p});
    if (!header || !WriteContainer(output, *header, parts)) {
        result.Messages.push_back(CannotSaveFile());
        return result;
    }
    std::error_code ec;
    result.ContainerSize = std::filesystem::file_size(output, ec);
    result.Head = head;
    result.Ok = true;
    return result;
}

} // namespace velmar
