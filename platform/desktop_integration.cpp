/*
 * Writes and removes the desktop entry files that start the program with the session or from a
 * launcher. DefaultDesktopPlaces supplies the folders, and both setters take their text from
 * DesktopEntryText. Each setter removes the old file before it writes, so a changed executable
 * path replaces the old one.
 */
#include "platform/desktop_integration.h"

#include "core/common/atomic_file.h"
#include "core/common/file_util.h"
#include "core/settings/data_paths.h"

#include <QStandardPaths>

#include <cstdlib>

namespace velmar::platform {

namespace fs = std::filesystem;

namespace {

// Only an absolute value counts; an empty or relative one is treated as unset. With HOME=/home/u
// and XDG_CONFIG_HOME=conf the result is /home/u/.config.
fs::path EnvDir(const char* name, const char* fallbackUnderHome)
{
    if (const char* v = std::getenv(name); v && *v == '/')
        return v;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / fallbackUnderHome;
}

} // namespace

DesktopPlaces DefaultDesktopPlaces()
{
    DesktopPlaces places;
    places.AutostartDir = EnvDir("XDG_CONFIG_HOME", ".config") / "autostart";
    places.ApplicationsDir = EnvDir("XDG_DATA_HOME", ".local/share") / "applications";
    // Can be empty when no desktop folder is known; the shortcut functions below answer false for
    // an empty folder.
    places.DesktopDir = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
    return places;
}

fs::path AutostartEntryPath(const DesktopPlaces& places)
{
    return places.AutostartDir / (std::string(kProductKey) + ".desktop");
}

bool AutostartEntryExists(const DesktopPlaces& places)
{
    std::error_code ec;
    return fs::exists(AutostartEntryPath(places), ec);
}

std::string QuoteExecArgument(const std::string& text)
{
    // Desktop entry rules: inside double quotes, backslash-escape " ` $ and
    // backslash; a literal percent sign is doubled.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += "\\\\";
        // A single percent sign would start a field code in Exec, so "50%" is written as "50%%".
        if (c == '%')
            out += '%';
        // Line breaks are dropped, because a break would end the Exec line and turn the rest into
        // a line of its own.
        if (c == '\n' || c == '\r')
            continue;
        out += c;
    }
    return out + "\"";
}

// The arguments are not quoted here, so the caller passes them ready for Exec. "/opt/v/velmar"
// with "/autorun" gives Exec="/opt/v/velmar" /autorun and Path=/opt/v.
std::string DesktopEntryText(const fs::path& executable, const std::string& arguments, bool autostart)
{
    std::string exec = QuoteExecArgument(executable.string());
    if (!arguments.empty())
        exec += " " + arguments;
    std::string text = "[Desktop Entry]\nType=Application\nName=" + std::string(kProductTitle) +
                       "\nComment=" + std::string(kProductTitle) + "\nExec=" + exec +
                       "\nPath=" + executable.parent_path().string() + "\nIcon=mail-client\nTerminal=false\n"
                       "Categories=Network;Email;\n";
    if (autostart)
        text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

bool SetAutostartEntry(const DesktopPlaces& places, bool enable, const fs::path& executable)
{
    const fs::path entry = AutostartEntryPath(places);
    RemoveQuietly(entry);
    if (!enable)
        return true;
    std::error_code ec;
    // The error code is not looked at: if the folder could not be made, the write below fails and
    // reports it.
    fs::create_directories(places.AutostartDir, ec);
    return WriteFileAtomically(entry, DesktopEntryText(executable, "/autorun", true), FileAccess::KeepOrUser);
}

bool ShortcutExists(const fs::path& folder)
{
    std::error_code ec;
    return !folder.empty() && fs::exists(folder / kShortcutFileName, ec);
}

bool SetShortcut(const fs::path& folder, bool enable, const fs::path& executable)
{
    if (folder.empty())
        return false;
    // Comes before the folder test, so switching off also succeeds where the folder does not
    // exist.
    RemoveQuietly(folder / kShortcutFileName);
    std::error_code ec;
    if (!enable)
        return true;
    // Written only when the folder exists, as the desktop's own shortcuts are.
    if (!fs::is_directory(folder, ec))
        return false;
    return WriteFileAtomically(folder / kShortcutFileName, DesktopEntryText(executable, "", false), FileAccess::KeepOrUser);
}

} // namespace velmar::platform
