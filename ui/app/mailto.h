#pragma once
// mailto: links (RFC 6068) as the desktop hands them to the program: the
// addressees and the subject a compose window opens with.
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace velmar::ui {

// A link longer than this is refused whole; nothing a desktop sends needs more.
inline constexpr int kMaxMailtoLength = 8192;

struct MailtoRequest {
    std::vector<std::string> To;
    std::string Subject;
};

// Addressees from the path and every "to" field, the first "subject"; other
// fields (body, cc, headers) are left out. Nothing when the text is not a
// mailto: link, is too long, or an address or the subject holds a line break
// or another control character.
std::optional<MailtoRequest> ParseMailto(const QString& link);

} // namespace velmar::ui
