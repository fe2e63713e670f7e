// The notification sound and the GUI thread's latency during a large
// Send / Receive.
#include "gui_scenarios.h"
#include "support/test_support.h"
#include "ui/common/icons.h"
#include "platform/notify_sound.h"

#include <QFile>

#include <gtest/gtest.h>

namespace velmar::ui {
namespace {

using velmar::testing::ScopedDir;

TEST(NotifySoundTest, SettingsChooseTheChimeTheBeepsOrSilence)
{
    ScopedDir dir;
    AppState app;
    scenarios::PrepareTestApp(app, dir.path());
    MainWindow w(app);
    struct Case {
        bool notifySound;
        int soundOutput;
        int asked; // 0: as the settings say, as a notice asks
        int chimes, beeps;
    } cases[] = {
        {true, 0, 0, 1, 0},  {true, 1, 0, 1, 0},  {true, 2, 0, 0, 2},  {false, 1, 0, 0, 0},
        {false, 2, 0, 0, 0}, {true, 7, 0, 0, 0},
        // The configuration dialog's test plays what it names whatever the settings say.
        {false, 0, 1, 1, 0}, {false, 1, 2, 0, 2}, {true, 1, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.notifySound << " " << c.soundOutput << " " << c.asked);
        app.Settings.Config.NotifySound = c.notifySound;
        app.Settings.Config.SoundOutput = c.soundOutput;
        const platform::SoundCounts before = platform::PlayedSounds();
        w.PlayNotifySound(c.asked);
        EXPECT_EQ(platform::PlayedSounds().Chimes - before.Chimes, c.chimes);
        EXPECT_EQ(platform::PlayedSounds().Beeps - before.Beeps, c.beeps);
    }
}

TEST(NotifySoundTest, TheChimeIsAShortBundledPcmWave)
{
    InitUiResources();
    QFile f(QStringLiteral(":") + ChimeUrl().path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << ChimeUrl().toString().toStdString();
    const QByteArray wav = f.readAll();
    ASSERT_GE(wav.size(), 44);
    EXPECT_EQ(wav.mid(0, 4), "RIFF");
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    auto u16 = [&](int at) { return uint8_t(wav[at]) | uint8_t(wav[at + 1]) << 8; };
    auto u32 = [&](int at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    EXPECT_EQ(u16(20), 1);  // PCM
    EXPECT_EQ(u16(34), 16); // bits per sample
    ASSERT_EQ(wav.mid(36, 4), "data");
    const double seconds = double(u32(40)) / u32(28);
    EXPECT_EQ(u32(40) + 44, uint32_t(wav.size()));
    EXPECT_GT(seconds, 0.1);
    EXPECT_LT(seconds, 2.0);
}

// A whole Send / Receive of a 16 MiB message must leave the GUI thread free:
// the worst gap of a 10 ms timer is printed; the strict 50 ms is checked by
// the GUI benchmark, here only a bound that a loaded, sanitised run keeps.
TEST(GuiLatencyTest, LargeSendReceiveKeepsTheEventLoopTurning)
{
    ScopedDir dir;
    const auto r = scenarios::LargeSendReceive(::velmar::testing::TestdPath(), dir.path(), 16u << 20, 120000);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.BobInboxRows, 1);
    EXPECT_GT(r.ReceivedBytes, uintmax_t(16u << 20));
    std::printf("gui_worst_gap_ms=%.1f during a 16 MiB Send / Receive of %.2f s\n", r.WorstGapMs, r.Seconds);
    EXPECT_LT(r.WorstGapMs, 500.0);
}

} // namespace
} // namespace velmar::ui
