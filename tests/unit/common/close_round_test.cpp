#include "core/common/close_round.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmar {
namespace {

// Parties that answer from a script, at once or when told; what happened
// is written down in order.
struct Windows {
    struct Script {
        std::optional<bool> answer; // nullopt: holds the answer until Answer()
        bool closes = true;
    };
    std::vector<Script> scripts;
    std::vector<std::string> log;
    std::vector<CloseRound::Answer> held;
    std::vector<bool> outcomes;

    void Run()
    {
        std::vector<CloseRound::Party> parties;
        for (size_t i = 0; i < scripts.size(); ++i) {
            const std::string name = "w" + std::to_string(i);
            parties.push_back({[this, i, name](CloseRound::Answer answer) {
                                   log.push_back("ask " + name);
                                   if (scripts[i].answer)
                                       answer(*scripts[i].answer);
                                   else
                                       held.push_back(std::move(answer));
                               },
                               [this, i, name] {
                                   log.push_back("close " + name);
                                   return scripts[i].closes;
                               }});
        }
        CloseRound::Run(std::move(parties), [this](bool closed) { outcomes.push_back(closed); });
    }
    void Answer(size_t heldIndex, bool agreed) { held.at(heldIndex)(agreed); }
};

TEST(CloseRound, AllOrNothing)
{
    using S = Windows::Script;
    struct Case {
        const char* what;
        std::vector<S> scripts;
        std::vector<std::string> log;
        std::vector<bool> outcomes;
    };
    const Case cases[] = {
        {"none open", {}, {}, {true}},
        {"all agree", {{true}, {true}, {true}},
         {"ask w0", "ask w1", "ask w2", "close w0", "close w1", "close w2"}, {true}},
        {"the second refuses: nothing closes, the third is not asked", {{true}, {false}, {true}},
         {"ask w0", "ask w1"}, {false}},
        {"a close that fails ends the round", {{true}, {true, false}, {true}},
         {"ask w0", "ask w1", "ask w2", "close w0", "close w1"}, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Windows w;
        w.scripts = c.scripts;
        w.Run();
        EXPECT_EQ(w.log, c.log);
        EXPECT_EQ(w.outcomes, c.outcomes);
    }
}

// A question waits for the user: the next window is asked only after the
// answer, and an answer given twice or after the round is not heard again.
TEST(CloseRound, OneQuestionAtATimeAndEachAnswerOnce)
{
    Windows w;
    w.scripts = {{std::nullopt}, {std::nullopt}};
    w.Run();
    EXPECT_EQ(w.log, std::vector<std::string>{"ask w0"});
    EXPECT_TRUE(w.outcomes.empty());
    w.Answer(0, true);
    w.Answer(0, false); // a second answer of the first window
    EXPECT_EQ(w.log, (std::vector<std::string>{"ask w0", "ask w1"}));
    EXPECT_TRUE(w.outcomes.empty());
    w.Answer(1, false);
    EXPECT_EQ(w.outcomes, std::vector<bool>{false});
    w.Answer(1, true);
    w.Answer(0, true);
    EXPECT_EQ(w.outcomes, std::vector<bool>{false});
    EXPECT_EQ(w.log, (std::vector<std::string>{"ask w0", "ask w1"}));

    // A later round asks again from the start.
    w.log.clear();
    w.held.clear();
    w.scripts = {{true}, {std::nullopt}};
    w.Run();
    w.Answer(0, true);
    EXPECT_EQ(w.log, (std::vector<std::string>{"ask w0", "ask w1", "close w0", "close w1"}));
    EXPECT_EQ(w.outcomes, (std::vector<bool>{false, true}));
}

} // namespace
} // namespace velmar
