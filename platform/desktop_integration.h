#pragma once
// Start with the session and shortcuts, the XDG way: an autostart entry
// whose command passes "/autorun", and "VelmarMail.desktop" launchers on the
// desktop and in the applications menu.
#include <filesystem>
#include <string>

namespace velmar::platform {

struct DesktopPlaces {
    std::filesystem::path AutostartDir;    // $XDG_CONFIG_HOME/autostart
    std::filesystem::path DesktopDir;      // the user's desktop folder
    std::filesystem::path ApplicationsDir; // $XDG_DATA_HOME/applications
};

// From the environment (XDG_CONFIG_HOME, XDG_DATA_HOME, the desktop folder).
DesktopPlaces DefaultDesktopPlaces();

inline constexpr const char* kShortcutFileName = "VelmarMail.desktop";

// The autostart entry is named after the product key.
std::filesystem::path AutostartEntryPath(const DesktopPlaces& places);
bool AutostartEntryExists(const DesktopPlaces& places);
// Removes an existing entry; when `enable`, writes one whose command is the
// quoted executable followed by " /autorun". False when writing failed.
bool SetAutostartEntry(const DesktopPlaces& places, bool enable, const std::filesystem::path& executable);

// A launcher in `folder`: removed when present, then written when `enable`
// and the folder exists.
bool SetShortcut(const std::filesystem::path& folder, bool enable, const std::filesystem::path& executable);
bool ShortcutExists(const std::filesystem::path& folder);

// The text of a desktop entry; `arguments` are appended after the quoted
// executable as they are.
std::string DesktopEntryText(const std::filesystem::path& executable, const std::string& arguments, bool autostart);
// An argument quoted for a desktop entry's Exec key.
std::string QuoteExecArgument(const std::string& text);

} // namespace velmar::platform
