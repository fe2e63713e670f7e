// The sound module: the notification chime through Qt Multimedia.
#include "platform/chime_player.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

namespace velmar::platform {
namespace {

class SoundEffectPlayer final : public ChimePlayer {
public:
    void Play(const QUrl& source) override
    {
        // One effect for the program's life: loading the file once keeps
        // every later notice instant. It belongs to the application so it
        // ends with it.
        if (!effect_ && qApp) {
            effect_ = new QSoundEffect(qApp);
            effect_->setVolume(0.8f);
        }
        if (!effect_)
            return;
        if (effect_->source() != source)
            effect_->setSource(source);
        effect_->stop();
        effect_->play();
    }

private:
    QPointer<QSoundEffect> effect_;
};

} // namespace
} // namespace velmar::platform

extern "C" __attribute__((visibility("default"))) velmar::platform::ChimePlayer* velmar_make_chime_player(int abi)
{
    if (abi != velmar::platform::kChimeModuleAbi || !qApp)
        return nullptr;
    // Never deleted: the process keeps the module loaded to its end.
    static velmar::platform::SoundEffectPlayer* player = new velmar::platform::SoundEffectPlayer;
    return player;
}
