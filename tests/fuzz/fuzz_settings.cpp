// A settings file as anyone may have edited it, through the whole start-up:
// read, proxy password taken over, version rule, window geometry clamped;
// and at exit written again. What was read must come back from what was
// written, except the proxy password, which never reaches the file.
#include "core/accounts/password_store.h"
#include "core/common/file_util.h"
#include "core/settings/settings.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace velmar;

namespace {

using velmar::fuzz::Check;

bool SameExceptSecrets(const TSettings& a, const TSettings& b)
{
    const TConfig& x = a.Config;
    const TConfig& y = b.Config;
    const auto sameGeometry = [](const TWindowGeometry& g, const TWindowGeometry& h) {
        return g.Left == h.Left && g.Top == h.Top && g.Width == h.Width && g.Height == h.Height;
    };
    bool same = sameGeometry(a.Main, b.Main) && sameGeometry(a.Mail, b.Mail) && a.UtilPanX == b.UtilPanX &&
                a.UtilPanY == b.UtilPanY && x.LaunchInTrayicon == y.LaunchInTrayicon &&
                x.SendReceiveStartup == y.SendReceiveStartup && x.CheckEveryActive == y.CheckEveryActive &&
                x.CheckEveryMinutes == y.CheckEveryMinutes && x.NotifyWhenArrive == y.NotifyWhenArrive &&
                x.NotifySound == y.NotifySound && x.SoundOutput == y.SoundOutput &&
                x.AlwaysToTrayicon == y.AlwaysToTrayicon && x.Proxy.Enabled == y.Proxy.Enabled &&
                x.Proxy.Address == y.Proxy.Address && x.Proxy.Port == y.Proxy.Port &&
                x.Proxy.Authenticate == y.Proxy.Authenticate && x.Proxy.Username == y.Proxy.Username &&
                a.Font.Name == b.Font.Name && a.Font.CharSet == b.Font.CharSet && a.Font.Color == b.Font.Color &&
                a.Font.Size == b.Font.Size && a.Font.Style == b.Font.Style;
    for (size_t i = 0; i < a.Sort.size(); ++i)
        same = same && a.Sort[i].Column == b.Sort[i].Column && a.Sort[i].Ascending == b.Sort[i].Ascending;
    return same;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::ScratchDir scratch;
    scratch.Clear();
    const auto file = scratch.path() / "velmar-mail.ini";
    {
        FilePtr f = OpenFile(file, "wb");
        Check(f != nullptr);
        if (size > 0) // an empty input has no buffer at all
            std::fwrite(data, 1, size, f.get());
    }
    const TBodyFont systemFont;
    TSettings loaded = LoadSettingsFile(file, 1280, 1024, systemFont);
    MemoryPasswordStore store;
    const std::string passwordInFile = loaded.Config.Proxy.Password;
    LoadProxyPassword(loaded, store);
    Check(!loaded.ProxyPasswordFromFile);
    std::string filed;
    if (!passwordInFile.empty())
        Check(store.Get(kProxyPasswordAccount, loaded.Config.Proxy.Username, filed) == PasswordStore::Result::Ok &&
              filed == passwordInFile);

    TSettings started = loaded;
    ApplySettingsVersionRule(started, file);
    ClampMainGeometry(started, 1280, 1024);
    Check(started.Main.Width >= kMinMainWidth && started.Main.Width <= 1280);
    Check(started.Main.Height >= kMinMainHeight && started.Main.Height <= 1024);

    // Exit: the loaded values (not the clamped ones) written over the file.
    Check(SaveSettingsFile(loaded, file));
    const TSettings again = LoadSettingsFile(file, 1280, 1024, systemFont);
    Check(again.Version == kSettingsVersion);
    Check(again.Config.Proxy.Password.empty() && !again.ProxyPasswordFromFile);
    Check(SameExceptSecrets(loaded, again));
    return 0;
}
