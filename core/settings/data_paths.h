#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// Fixed names of the program's own.
inline constexpr std::string_view kVendorFolder = "Velmar";
inline constexpr std::string_view kProductKey = "VelmarMail";
inline constexpr std::string_view kSettingsFileName = "velmar-mail.ini";
inline constexpr std::string_view kProductTitle = "Velmar Mail Client";
// The folders below the data root.
inline constexpr std::string_view kAccountsFolderName = "Accounts";
inline constexpr std::string_view kContactsFolderName = "Contacts";

// Where the user's data lives and the folders below it. Read-only after start-up.
struct TDataPaths {
    std::filesystem::path DataRoot;
    std::filesystem::path SettingsFile;
    std::filesystem::path AccountsDir;
    std::filesystem::path ContactsDir;
};

// The data root as a pure function of the inputs: an explicit root
// (--data-root or VELMAR_DATA_ROOT) wins; otherwise $XDG_DATA_HOME when it is
// absolute, else $HOME/.local/share, followed by the vendor and product
// folders. nullopt when neither an explicit root nor a home is known.
// `levels` receives the folders to create one by one (outermost first).
std::optional<TDataPaths> ResolveDataPaths(const std::optional<std::string>& explicitRoot,
                                           std::string_view xdgDataHome, std::string_view home,
                                           std::vector<std::filesystem::path>* levels = nullptr);

// Resolves from the process environment (XDG_DATA_HOME, HOME), creates the
// data root level by level, then the accounts (failure ignored) and contacts
// folders. On failure returns nullopt and a clear message in `error`.
std::optional<TDataPaths> PrepareDataPaths(const std::optional<std::string>& explicitRoot, std::string* error);

// Same, from explicit inputs (tests).
std::optional<TDataPaths> PrepareDataPaths(const std::optional<std::string>& explicitRoot,
                                           std::string_view xdgDataHome, std::string_view home, std::string* error);

// The two halves of PrepareDataPaths, for a start that must hold the
// single-instance lock (a file in the data root) before it creates anything
// else: the data root alone, then the folders below it.
std::optional<TDataPaths> PrepareDataRoot(const std::optional<std::string>& explicitRoot, std::string_view xdgDataHome,
                                          std::string_view home, std::string* error);
std::optional<TDataPaths> PrepareDataRoot(const std::optional<std::string>& explicitRoot, std::string* error);
bool CreateDataFolders(const TDataPaths& paths, std::string* error);

// True when the process was started by the autostart entry: the first
// argument is "/autorun" in any letter case; later arguments do not count.
bool IsAutorunStart(int argc, const char* const* argv);

} // namespace velmar
