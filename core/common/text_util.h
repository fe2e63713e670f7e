#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

namespace velmar {

// An e-mail address (already lower-cased and trimmed) passes when it has a
// non-empty local part before the first "@" and a domain containing ".".
bool AddressIsValid(std::string_view address);

// Byte count as "1.50KB", "2.00MB", "3.00GB" or "999Bytes"; the long form adds
// " (1536Bytes)" to the unit forms. Decimal thresholds, binary divisors.
// The separator defaults to the one of the user's numeric locale.
std::string SizeText(uint64_t bytes, bool longForm = false);
std::string SizeText(uint64_t bytes, bool longForm, std::string_view decimalSeparator);

std::string ToLowerAscii(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
std::string_view TrimView(std::string_view text);
std::string Trim(std::string_view text);

// Leading optional sign and decimal digits after blanks, as system INI readers
// take integers ("12abc" is 12); nullopt when no digit stands there.
std::optional<int64_t> ParseLeadingInteger(std::string_view text);

// Text from a file made safe to write to a terminal: C0 controls, DEL and
// bytes that are not valid UTF-8 become "\xNN" (ESC is "\x1b"), C1 controls
// (U+0080..U+009F, which some terminals obey) "\u0085"; everything else,
// valid multi-byte characters included, stays as it is.
std::string TerminalSafeText(std::string_view text);

// The first of several failures, with " (and N more)" when there are more.
std::string FirstFailureText(const std::vector<std::string>& failures);
// Adds `clause` to `text`, after "; " when `text` says something already.
void AppendClause(std::string& text, const std::string& clause);

} // namespace velmar
