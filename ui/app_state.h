#pragma once
// What the program holds for its whole run: the data paths, the settings,
// the account list and the password store. Owned by the entry point and
// lent to the main window.
#include "core/accounts/accounts.h"
#include "core/settings/data_paths.h"
#include "core/settings/settings.h"
#include "ui/desktop_integration.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velmar::ui {

struct AppState {
    TDataPaths Paths;
    TSettings Settings;
    TAccountList Accounts;
    std::unique_ptr<PasswordStore> Passwords;
    DesktopPlaces Places;
    std::filesystem::path Executable;
    // The message list's date-time pattern (QDateTime form, four-digit
    // years); the "Date (" header names it in lower case.
    std::string DateTimeFormat;
    // Session-only secrets (the demo) must not reach the settings file or keyring.
    bool Demo = false;
};

// The date-time column pattern from the user's locale.
std::string LocaleDateTimeFormat();

} // namespace velmar::ui
