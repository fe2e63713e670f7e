#pragma once
// The notification sound: the program's own chime through the sound card
// (Qt Multimedia), or two short beeps for the "PC speaker" choice.
#include <QUrl>

namespace velmar::ui {

// Output 0 or 1: the chime; 2: two short beeps; anything else: nothing.
// Asynchronous; without an audio device Qt stays silent.
void PlaySoundOutput(int output);

// What has been started since the program began, for tests.
struct SoundCounts {
    int Chimes = 0;
    int Beeps = 0;
};
SoundCounts PlayedSounds();

// The bundled chime, as the sound effect loads it.
QUrl ChimeUrl();

} // namespace velmar::ui
