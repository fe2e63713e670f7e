#pragma once
// One addressee as people write it: "bob@demo.velmar", "Bob Demo
// <bob@demo.velmar>" or "\"Demo, Bob\" <bob@demo.velmar>". Whatever a
// field, the contacts or a command line hand over, the list of addressees
// and the message keep only the bare address.
#include "core/common/ema.h"
#include "core/common/result.h"

#include <string_view>

namespace velmar {

// The display name (unquoted, may be empty) and the address (lowercased and
// trimmed, passing AddressIsValid). Anything but exactly one address fails
// with the text that says what is wrong: two addresses, a "<" or a quote
// left open, text after the ">", spaces inside the address, nothing at all.
Result<TEma> ParseAddress(std::string_view text);

} // namespace velmar
