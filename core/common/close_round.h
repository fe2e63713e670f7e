#pragma once
// Closing several windows as one step, all or nothing: each is asked in
// turn whether it may close (its question may wait for the user, so the
// answer comes later, through a callback), and only when every one agreed
// are they closed. The first refusal ends the round with nothing closed.
#include <functional>
#include <vector>

namespace velmar {

class CloseRound {
public:
    using Answer = std::function<void(bool agreed)>;
    struct Party {
        // Asks; the answer may come at once or later. One that goes away
        // while asked answers for itself (it agreed, by going). A second
        // answer, or one after the round ended, is not heard.
        std::function<void(Answer)> ask;
        // After everyone agreed; false when it stayed open after all.
        std::function<bool()> close;
    };

    // Asks the parties in their order, one at a time, then closes them in
    // that order. `finished` runs once: true when every party closed; false
    // at the first refusal (nothing closed) or the first close that failed
    // (the ones before it are closed).
    static void Run(std::vector<Party> parties, std::function<void(bool closed)> finished);
};

} // namespace velmar
