#pragma once
// The fixed country and language tables: English name and lowercase
// two-letter code per row. The tables are constants, so the lookups are safe
// from any thread without a lock.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar {

// Code of the last row whose name equals `name` without regard to case;
// empty when none does.
std::string LanguageCodeOf(std::string_view name);
std::string CountryCodeOf(std::string_view name);
// Name of the last country row whose code equals `code` lowercased; empty
// when none does.
std::string CountryNameOf(std::string_view code);

// Rows in their order (the card editor fills its country lists from it).
const std::vector<std::pair<std::string_view, std::string_view>>& CountryTable();
const std::vector<std::pair<std::string_view, std::string_view>>& LanguageTable();

} // namespace velmar
