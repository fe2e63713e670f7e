/*
 * Moves the program's settings between the INI file and TSettings, with the proxy password handled
 * apart through a PasswordStore. LoadSettings fills each value from the file or a default, and
 * SaveSettings writes the same keys back with the password left blank. LoadProxyPassword has to
 * follow a load, since it moves a password found in the file to the store or fetches the stored
 * one. ClampMainGeometry then fits the loaded main window to the screen.
 */
#include "core/settings/settings.h"

#include "core/common/file_util.h"
#include "core/settings/data_paths.h"

#include <algorithm>

namespace velmar {

namespace {

// The position is the index into TSettings::Sort and the name is the key prefix in the file, so
// load and save must share this one table. Reordering it would attach saved sort orders to other
// slots.
constexpr const char* kSortNames[6] = {"Account", "Inbox", "Outbox", "Sent", "Draft", "Trash"};

// A number that does not fit 32 bits gives the fallback instead of being cut down: 3000000000 is
// above INT32_MAX, so the default is used.
int32_t ReadInt32(const IniFile& ini, std::string_view section, std::string_view key, int32_t fallback)
{
    const int64_t v = ini.ReadInteger(section, key, fallback);
    return v < INT32_MIN || v > INT32_MAX ? fallback : static_cast<int32_t>(v);
}

} // namespace

TSettings LoadSettings(const IniFile& ini, int screenWidth, int screenHeight, const TBodyFont& systemFont)
{
    TSettings s;
    s.Version = ini.ReadString(kProductKey, "Version");

    // Without a saved place the default window of 750 by 550 is centred: on a screen 1920 wide,
    // Left is (1920 - 750) / 2 = 585.
    s.Main.Left = ReadInt32(ini, "Position", "MainX", (screenWidth - 750) / 2);
    s.Main.Top = ReadInt32(ini, "Position", "MainY", (screenHeight - 550) / 2);
    s.UtilPanX = ReadInt32(ini, "Position", "UtilPanX", 205);
    s.UtilPanY = ReadInt32(ini, "Position", "UtilPanY", 400);
    s.Mail.Left = ReadInt32(ini, "Position", "MailX", 100);
    s.Mail.Top = ReadInt32(ini, "Position", "MailY", 100);
    s.Main.Width = ReadInt32(ini, "Size", "MainW", 750);
    s.Main.Height = ReadInt32(ini, "Size", "MainH", 550);
    s.Mail.Width = ReadInt32(ini, "Size", "MailW", 650);
    s.Mail.Height = ReadInt32(ini, "Size", "MailH", 450);

    TConfig& c = s.Config;
    c.LaunchInTrayicon = ini.ReadBool("Configuration", "LaunchInTrayicon", false);
    c.SendReceiveStartup = ini.ReadBool("Configuration", "SendReceiveStartup", false);
    c.CheckEveryActive = ini.ReadBool("Configuration", "CheckEveryActive", false);
    c.CheckEveryMinutes = ReadInt32(ini, "Configuration", "CheckEveryMinutes", 30);
    c.NotifyWhenArrive = ini.ReadBool("Configuration", "NotifyWhenArrive", false);
    c.NotifySound = ini.ReadBool("Configuration", "NotifySound", true);
    // Held in one byte, as the original record does.
    c.SoundOutput = static_cast<uint8_t>(ini.ReadInteger("Configuration", "SoundOutput", 1));
    c.AlwaysToTrayicon = ini.ReadBool("Configuration", "AlwaysToTrayicon", true);
    c.NoticeUrl = ini.ReadString("Configuration", "NoticeUrl");
    if (c.NoticeUrl.empty())
        c.NoticeUrl = kDefaultNoticeUrl;

    // The whole system font is copied first, and its fields also serve as the fallbacks, so a file
    // without a Font section leaves it unchanged.
    s.Font = systemFont;
    s.Font.Name = ini.ReadString("Font", "Name", systemFont.Name);
    s.Font.CharSet = ReadInt32(ini, "Font", "CharSet", systemFont.CharSet);
    s.Font.Color = ReadInt32(ini, "Font", "Color", systemFont.Color);
    s.Font.Size = ReadInt32(ini, "Font", "Size", systemFont.Size);
    s.Font.Style = ReadInt32(ini, "Font", "Style", systemFont.Style);

    TProxy& p = c.Proxy;
    p.Enabled = ini.ReadBool("Proxy", "Enabled", false);
    p.Address = ini.ReadString("Proxy", "Address");
    p.Port = ini.ReadString("Proxy", "Port");
    p.Authenticate = ini.ReadBool("Proxy", "Authenticate", false);
    p.Username = ini.ReadString("Proxy", "Username");
    // An older file may hold the password in the clear: take it over.
    p.Password = ini.ReadString("Proxy", "Password");
    // Tells LoadProxyPassword that the password came from the file and still has to go into the
    // store.
    s.ProxyPasswordFromFile = !p.Password.empty();

    for (size_t i = 0; i < 6; ++i) {
        const std::string name = kSortNames[i];
        // The fallback is the value the slot already holds from TSettings' own initialisation, so
        // each slot may have its own default.
        s.Sort[i].Column = ReadInt32(ini, "Sort", name + ".Column", s.Sort[i].Column);
        s.Sort[i].Ascending = ini.ReadBool("Sort", name + ".Ascending", s.Sort[i].Ascending);
    }
    return s;
}

void SaveSettings(const TSettings& s, IniFile& ini)
{
    // Writes the current version constant, not s.Version, which still holds what was loaded.
    ini.WriteString(kProductKey, "Version", kSettingsVersion);

    ini.WriteInteger("Position", "MainX", s.Main.Left);
    ini.WriteInteger("Position", "MainY", s.Main.Top);
    ini.WriteInteger("Position", "UtilPanX", s.UtilPanX);
    ini.WriteInteger("Position", "UtilPanY", s.UtilPanY);
    ini.WriteInteger("Position", "MailX", s.Mail.Left);
    ini.WriteInteger("Position", "MailY", s.Mail.Top);
    ini.WriteInteger("Size", "MainW", s.Main.Width);
    ini.WriteInteger("Size", "MainH", s.Main.Height);
    ini.WriteInteger("Size", "MailW", s.Mail.Width);
    ini.WriteInteger("Size", "MailH", s.Mail.Height);

    const TConfig& c = s.Config;
    ini.WriteBool("Configuration", "LaunchInTrayicon", c.LaunchInTrayicon);
    ini.WriteBool("Configuration", "SendReceiveStartup", c.SendReceiveStartup);
    ini.WriteBool("Configuration", "CheckEveryActive", c.CheckEveryActive);
    ini.WriteInteger("Configuration", "CheckEveryMinutes", c.CheckEveryMinutes);
    ini.WriteBool("Configuration", "NotifyWhenArrive", c.NotifyWhenArrive);
    ini.WriteBool("Configuration", "NotifySound", c.NotifySound);
    ini.WriteInteger("Configuration", "SoundOutput", c.SoundOutput);
    ini.WriteBool("Configuration", "AlwaysToTrayicon", c.AlwaysToTrayicon);
    // The default address is not stored: erasing the key makes the next load fall back to
    // kDefaultNoticeUrl, whatever that is by then.
    if (c.NoticeUrl != kDefaultNoticeUrl)
        ini.WriteString("Configuration", "NoticeUrl", c.NoticeUrl);
    else
        ini.EraseKey("Configuration", "NoticeUrl");

    ini.WriteString("Font", "Name", s.Font.Name);
    ini.WriteInteger("Font", "CharSet", s.Font.CharSet);
    ini.WriteInteger("Font", "Color", s.Font.Color);
    ini.WriteInteger("Font", "Size", s.Font.Size);
    ini.WriteInteger("Font", "Style", s.Font.Style);

    const TProxy& p = c.Proxy;
    ini.WriteBool("Proxy", "Enabled", p.Enabled);
    ini.WriteString("Proxy", "Address", p.Address);
    ini.WriteString("Proxy", "Port", p.Port);
    ini.WriteBool("Proxy", "Authenticate", p.Authenticate);
    ini.WriteString("Proxy", "Username", p.Username);
    // The key keeps its place in the layout; the secret itself is in the keyring.
    ini.WriteString("Proxy", "Password", "");

    for (size_t i = 0; i < 6; ++i) {
        const std::string name = kSortNames[i];
        ini.WriteInteger("Sort", name + ".Column", s.Sort[i].Column);
        ini.WriteBool("Sort", name + ".Ascending", s.Sort[i].Ascending);
    }
}

TSettings LoadSettingsFile(const std::filesystem::path& file, int screenWidth, int screenHeight, const TBodyFont& systemFont)
{
    // A file that cannot be loaded is treated as an empty one, so the caller gets defaults and no
    // error.
    const auto ini = IniFile::Load(file);
    return LoadSettings(ini ? *ini : IniFile(), screenWidth, screenHeight, systemFont);
}

bool SaveSettingsFile(const TSettings& settings, const std::filesystem::path& file)
{
    // An unreadable file is replaced rather than merged.
    IniFile ini = IniFile::Load(file).value_or(IniFile());
    SaveSettings(settings, ini);
    return ini.SaveAtomically(file);
}

// Rewrites the file when its version differs from the current one. The settings were loaded
// beforehand, so their values outlast the removal; deleting first makes SaveSettingsFile start
// from an empty INI and drops keys SaveSettings does not write. A proxy password from the old file
// stays in memory with its flag, for LoadProxyPassword to pick up.
bool ApplySettingsVersionRule(TSettings& settings, const std::filesystem::path& file)
{
    if (settings.Version == kSettingsVersion)
        return false;
    RemoveQuietly(file);
    SaveSettingsFile(settings, file);
    settings.Version = kSettingsVersion;
    return true;
}

void LoadProxyPassword(TSettings& settings, PasswordStore& store)
{
    TProxy& p = settings.Config.Proxy;
    // A password from the file wins over a stored one and overwrites it. Clearing the flag keeps a
    // second call from doing this again.
    if (settings.ProxyPasswordFromFile) {
        store.Set(kProxyPasswordAccount, p.Username, p.Password);
        settings.ProxyPasswordFromFile = false;
        return;
    }
    std::string password;
    // With any result but Ok the password in memory stays as it was.
    if (store.Get(kProxyPasswordAccount, p.Username, password) == PasswordStore::Result::Ok)
        p.Password = std::move(password);
}

// An empty password removes the entry instead of storing an empty secret. The user name is part of
// the key, so a later lookup must use the same one.
void StoreProxyPassword(const TSettings& settings, PasswordStore& store)
{
    const TProxy& p = settings.Config.Proxy;
    if (p.Password.empty())
        store.Remove(kProxyPasswordAccount, p.Username);
    else
        store.Set(kProxyPasswordAccount, p.Username, p.Password);
}

void ClampMainGeometry(TSettings& s, int screenWidth, int screenHeight)
{
    TWindowGeometry& g = s.Main;
    // Sizes are settled before places, because the checks below use them. The minimum is applied
    // last and therefore wins on a screen smaller than it.
    g.Width = std::max(std::min(g.Width, screenWidth), kMinMainWidth);
    g.Height = std::max(std::min(g.Height, screenHeight), kMinMainHeight);
    // The saved place comes from a file anyone can edit: sums in 64 bits.
    if (g.Left < 0)
        g.Left = 10;
    // A window reaching past the right edge is moved to end 10 pixels before it: Left 1500 with
    // Width 750 on a screen 1920 wide becomes 1160.
    if (int64_t{g.Left} + g.Width > screenWidth)
        g.Left = screenWidth - g.Width - 10;
    if (g.Top < 0)
        g.Top = 10;
    if (int64_t{g.Top} + g.Height > screenHeight)
        g.Top = screenHeight - g.Height - 10;
    // Uses the clamped size, so it has to come last. A UtilPanX of 900 in a window 750 wide
    // becomes 740; one equal to the width is kept.
    if (g.Width < s.UtilPanX)
        s.UtilPanX = g.Width - 10;
    if (g.Height < s.UtilPanY)
        s.UtilPanY = g.Height - 10;
}

} // namespace velmar
