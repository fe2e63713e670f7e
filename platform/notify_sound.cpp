#include "platform/notify_sound.h"

#include <QApplication>
#include <QPointer>
#include <QSoundEffect>
#include <QTimer>

namespace velmar::platform {

namespace {

SoundCounts counts;

QSoundEffect* Chime(const QUrl& source)
{
    // One effect for the program's life: loading the file once keeps every
    // later notice instant. It belongs to the application so it ends with it.
    static QPointer<QSoundEffect> effect;
    if (!effect && qApp) {
        effect = new QSoundEffect(qApp);
        effect->setVolume(0.8f);
    }
    if (effect && effect->source() != source)
        effect->setSource(source);
    return effect;
}

} // namespace

void PlaySoundOutput(int output, const QUrl& chime)
{
    if (output == 0 || output == 1) {
        if (QSoundEffect* effect = Chime(chime)) {
            // A chime still ringing starts again rather than overlapping.
            effect->stop();
            effect->play();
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
