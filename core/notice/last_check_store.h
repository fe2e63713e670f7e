#pragma once
// The date of the last evaluated notice, kept per user outside the data
// root (the settings file goes with a data root; this date goes with the
// user). The stored value is obscured, not secret.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

inline constexpr std::string_view kLastCheckName = "notice-check";

// $XDG_CONFIG_HOME when it is absolute, else $HOME/.config, then the
// vendor and product folders and `name`; nullopt without either.
std::optional<std::filesystem::path> LastCheckFile(std::string_view xdgConfigHome, std::string_view home,
                                                   std::string_view name = kLastCheckName);
// The same from the process environment.
std::optional<std::filesystem::path> LastCheckFile(std::string_view name = kLastCheckName);

// Empty when the file is missing, unreadable or not ours.
std::string ReadLastCheck(const std::filesystem::path& file);
// Creates the folders as needed and replaces the file atomically.
bool StoreLastCheck(const std::filesystem::path& file, std::string_view date);

} // namespace velmar
