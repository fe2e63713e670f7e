#include "core/common/close_round.h"

#include <memory>
#include <utility>

namespace velmar {

namespace {

struct RoundState {
    std::vector<CloseRound::Party> parties;
    std::function<void(bool)> finished;
    size_t next = 0; // the party asked now
    bool over = false;
};

void Finish(const std::shared_ptr<RoundState>& state, bool closed)
{
    state->over = true;
    // Whatever `finished` does (start another round, close the caller), this
    // round holds nothing of it any more.
    auto finished = std::exchange(state->finished, {});
    state->parties.clear();
    if (finished)
        finished(closed);
}

void AskNext(const std::shared_ptr<RoundState>& state)
{
    if (state->next < state->parties.size()) {
        const size_t asked = state->next;
        // A copy: answering at once may end the round, which clears the list.
        const auto ask = state->parties[asked].ask;
        ask([state, asked](bool agreed) {
            if (state->over || state->next != asked)
                return;
            if (!agreed) {
                Finish(state, false);
                return;
            }
            ++state->next;
            AskNext(state);
        });
        return;
    }
    const std::vector<CloseRound::Party> parties = std::move(state->parties);
    for (const CloseRound::Party& p : parties) {
        if (p.close && !p.close()) {
            Finish(state, false);
            return;
        }
    }
    Finish(state, true);
}

} // namespace

void CloseRound::Run(std::vector<Party> parties, std::function<void(bool closed)> finished)
{
    auto state = std::make_shared<RoundState>();
    state->parties = std::move(parties);
    state->finished = std::move(finished);
    AskNext(state);
}

} // namespace velmar
