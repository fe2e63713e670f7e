#pragma once
// Between the desktop program and its sound module (velmar-chime.so): the
// module holds Qt Multimedia and the codecs below it, which the program loads
// only when a chime first plays instead of at every start.
class QUrl;

namespace velmar::platform {

class ChimePlayer {
public:
    virtual ~ChimePlayer() = default;
    // Plays `source`, starting a chime still ringing again. Asynchronous;
    // without an audio device it stays silent. GUI thread only.
    virtual void Play(const QUrl& source) = 0;
};

// Bumped whenever ChimePlayer changes, so that a stale module is refused.
inline constexpr int kChimeModuleAbi = 1;
inline constexpr char kChimeModuleFile[] = "velmar-chime.so";
// extern "C" ChimePlayer* velmar_make_chime_player(int abi): a player that
// lives as long as the process, or nullptr for another abi or no QApplication.
inline constexpr char kMakeChimePlayer[] = "velmar_make_chime_player";
using MakeChimePlayerFn = ChimePlayer* (*)(int abi);

} // namespace velmar::platform
