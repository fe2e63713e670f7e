#include "ui/notify_sound.h"

#include "ui/icons.h"

#include <QApplication>
#include <QPointer>
#include <QSoundEffect>
#include <QTimer>

namespace velmar::ui {

namespace {

SoundCounts counts;

QSoundEffect* Chime()
{
    // One effect for the program's life: loading the file once keeps every
    // later notice instant. It belongs to the application so it ends with it.
    static QPointer<QSoundEffect> effect;
    if (!effect && qApp) {
        InitUiResources();
        effect = new QSoundEffect(qApp);
        effect->setSource(ChimeUrl());
        effect->setVolume(0.8f);
    }
    return effect;
}

} // namespace

QUrl ChimeUrl() { return QUrl(QStringLiteral("qrc:/velmar/notify.wav")); }

void PlaySoundOutput(int output)
{
    if (output == 0 || output == 1) {
        if (QSoundEffect* effect = Chime()) {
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

} // namespace velmar::ui
