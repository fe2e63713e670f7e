#pragma once
// The notification sound: a chime through the sound card (the sound module,
// loaded at the first chime: see chime_player.h), or
// two short beeps for the "PC speaker" choice.
#include <QUrl>

namespace velmar::platform {

// Output 0 or 1: the chime at `chime`; 2: two short beeps; anything else:
// nothing. Asynchronous; without an audio device Qt stays silent.
void PlaySoundOutput(int output, const QUrl& chime);

// What has been started since the program began, for tests.
struct SoundCounts {
    int Chimes = 0;
    int Beeps = 0;
};
SoundCounts PlayedSounds();

} // namespace velmar::platform
