#pragma once
// What the program holds for its whole run: the workspace (data paths,
// settings, password store, accounts, folder tree and message store) and
// what only the desktop needs. Owned by the entry point and lent to the
// windows.
#include "core/workspace/workspace.h"
#include "platform/desktop_integration.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velmar::ui {

struct AppState : Workspace {
    platform::DesktopPlaces Places;
    std::filesystem::path Executable;
    // The message list's date-time pattern (QDateTime form, four-digit
    // years); the "Date (" header names it in lower case.
    std::string DateTimeFormat;
    // Session-only secrets (the demo) must not reach the settings file or keyring.
    bool Demo = false;
    // No settings file yet: the main window opens at a size fitting the screen.
    bool FirstStart = false;
};

// The date-time column pattern from the user's locale.
std::string LocaleDateTimeFormat();

} // namespace velmar::ui
