#pragma once
#include "core/accounts/password_store.h"
#include "core/common/ini_file.h"
#include "core/protocol/proxy.h"
#include "core/store/sort_setting.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace velmar {

inline constexpr std::string_view kSettingsVersion = "009000";
// Where the daily notice file comes from unless the settings name another.
inline constexpr std::string_view kDefaultNoticeUrl = "https://www.velmar.example/notice/velmar-mail.ini";

struct TConfig {
    bool LaunchWithWindows = false; // the autostart entry exists; not in the file
    bool LaunchInTrayicon = false;
    bool SendReceiveStartup = false;
    bool CheckEveryActive = false;
    int32_t CheckEveryMinutes = 30;
    bool NotifyWhenArrive = false;
    bool NotifySound = true;
    uint8_t SoundOutput = 1;
    bool AlwaysToTrayicon = true;
    TProxy Proxy;
    // Written only when it differs from the default, so the usual file keeps
    // its fixed layout.
    std::string NoticeUrl = std::string(kDefaultNoticeUrl);
    bool Autorun = false; // started with "/autorun"; not in the file
};

// The body font as plain data; the GUI maps it to its own font type.
struct TBodyFont {
    std::string Name = "DejaVu Sans";
    int32_t CharSet = 1; // Windows character-set number (1: default)
    int32_t Color = 0;   // 0x00BBGGRR
    int32_t Size = 9;    // points
    int32_t Style = 0;   // bit 0 bold, 1 italic, 2 underline, 3 strike-out
};

struct TWindowGeometry {
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
};

// Everything the settings file holds, plus the values kept beside it.
struct TSettings {
    std::string Version; // as read; empty when the file had none
    TConfig Config;
    TWindowGeometry Main;      // last normal geometry (client size)
    bool MainMaximised = false; // never persisted
    int32_t UtilPanX = 205, UtilPanY = 400;
    TWindowGeometry Mail{100, 100, 650, 450};
    TBodyFont Font;
    TSortSettings Sort{{{0, true}, {2, true}, {2, true}, {2, true}, {2, true}, {3, true}}};
    // A proxy password found in the clear in the file read; the caller moves
    // it into the keyring. SaveSettings never writes it back.
    bool ProxyPasswordFromFile = false;
};

// Reads every key, applying the defaults; the main window's default place
// centres 750x550 on a screen of the given size, and each missing Font key
// keeps the value of `systemFont`.
TSettings LoadSettings(const IniFile& ini, int screenWidth, int screenHeight, const TBodyFont& systemFont);
// Writes every key in the fixed order into `ini` (existing foreign keys
// stay where they are, as a profile writer would leave them). The proxy
// password key is written empty.
void SaveSettings(const TSettings& settings, IniFile& ini);

// File forms. Loading a missing or unreadable file gives the defaults.
TSettings LoadSettingsFile(const std::filesystem::path& file, int screenWidth, int screenHeight, const TBodyFont& systemFont);
bool SaveSettingsFile(const TSettings& settings, const std::filesystem::path& file);

// The start-up version rule: when the version read differs from the current
// one (also when empty), the file is deleted and written again from the
// loaded values, dropping keys the program does not use. True when it rewrote.
bool ApplySettingsVersionRule(TSettings& settings, const std::filesystem::path& file);

// The proxy password lives in the password store under kProxyPasswordAccount
// and the proxy's user name. After LoadSettings: a password found in the file
// is filed in the store (the next save drops it from the file); otherwise it
// is read from the store. Before SaveSettings after a change: files it.
void LoadProxyPassword(TSettings& settings, PasswordStore& store);
void StoreProxyPassword(const TSettings& settings, PasswordStore& store);

// Clamps the main window's saved geometry to the screen and the utility
// panel to the window (start-up step before the window is placed).
void ClampMainGeometry(TSettings& settings, int screenWidth, int screenHeight);

inline constexpr int kMinMainWidth = 650;
inline constexpr int kMinMainHeight = 500;

} // namespace velmar
