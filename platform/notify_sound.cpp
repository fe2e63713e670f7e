#include "platform/notify_sound.h"
#include "platform/chime_player.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QTimer>

#include <iostream>

namespace velmar::platform {

namespace {

SoundCounts counts;

// The module is looked for beside the program (a build tree) and in
// lib/velmar/ beside its bin/ once installed. Loaded once; without it the
// program goes on silently after one line in the log.
ChimePlayer* Player()
{
    static bool tried = false;
    static ChimePlayer* player = nullptr;
    if (tried || !qApp)
        return player;
    tried = true;
    const QString bin = QCoreApplication::applicationDirPath();
    const QString file = QString::fromLatin1(kChimeModuleFile);
    QString why = QStringLiteral("not found beside the program or in ../lib/velmar");
    for (const QString& path : {bin + QLatin1Char('/') + file, bin + QStringLiteral("/../lib/velmar/") + file}) {
        if (!QFileInfo::exists(path))
            continue;
        // Left loaded: the player lives to the end of the process.
        QLibrary module(path);
        const auto make = reinterpret_cast<MakeChimePlayerFn>(module.resolve(kMakeChimePlayer));
        if (!make) {
            why = module.errorString();
            continue;
        }
        if ((player = make(kChimeModuleAbi)))
            return player;
        why = path + QStringLiteral(" is of another version");
    }
    std::cerr << "velmar-mail: no notification chime: the sound module " << kChimeModuleFile << " "
              << why.toStdString() << '\n';
    return nullptr;
}

} // namespace

void PlaySoundOutput(int output, const QUrl& chime)
{
    if (output == 0 || output == 1) {
        if (ChimePlayer* player = Player()) {
            player->Play(chime);
            ++counts.Chimes;
        }
    } else if (output == 2) {
        // No PC speaker to drive on a desktop: two short system beeps.
        QApplication::beep();
        QTimer::singleShot(130, qApp, [] { QApplication::beep(); });
        counts.Beeps += 2;
    }
}

SoundCounts PlayedSounds() { return counts; }

} // namespace velmar::platform
