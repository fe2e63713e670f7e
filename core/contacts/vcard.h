#pragma once
// Cards as vCard (RFC 6350 version 4.0, and RFC 2426 version 3.0): the
// address-book format other programs read and write.
#include "core/common/result.h"
#include "core/contacts/card.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

enum class VCardVersion : uint8_t { V4, V3 };

// A vCard file is bounded; a larger one is refused unread.
inline constexpr size_t kMaxVCardBytes = 64u << 20;
inline constexpr size_t kMaxVCardCards = 100000;

// The cards as one vCard text: UTF-8, CR LF line ends, lines folded at 75
// bytes.
std::string CardsToVCard(const std::vector<TCar>& cards, VCardVersion version);

// The cards of a vCard text (version 4.0, 3.0 or 2.1 properties that map to
// a card; others are ignored). A text that is not vCard is refused with the
// number of the line at fault. Inside a card, what cannot be read (a line
// that is no property, a nested card, bytes of no known character set) is
// skipped and named, line by line, in `warnings`.
Result<std::vector<TCar>> CardsFromVCard(std::string_view text, std::vector<std::string>* warnings = nullptr);

} // namespace velmar
