/*
 * Checks who is told when subscriptions change in the middle of a notification round. Each
 * listener appends its name and the text to a shared log, so the log's order and content show who
 * was reached. TellAll runs one round, and a second round then shows the list as the change left
 * it. The last test covers moving, replacing and outliving a subscription.
 */
#include "core/mailbox/message_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmar {
namespace {

// Writes its name into a shared log when told; `during` runs inside the
// notification, as a window closing or opening from there would.
class LoggingListener : public StoreListener {
public:
    LoggingListener(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    // The log entry comes before `during`, so a listener that ends its own subscription there
    // still appears in the current round.
    void StoreFailed(const std::string& text) override
    {
        log_.push_back(name_ + ":" + text);
        if (during)
            during();
    }
    std::function<void()> during;
    // Held as a member so that destroying the listener also ends its subscription; the row where a
    // destroys b depends on this.
    StoreSubscription subscription;

private:
    std::string name_;
    std::vector<std::string>& log_;
};

void TellAll(StoreListeners& listeners, const std::string& text)
{
    listeners.Tell([&](StoreListener& l) { l.StoreFailed(text); });
}

// Three listeners a, b, c subscribed in that order; one of them changes
// the subscriptions while the first round is told.
TEST(StoreListeners, JoiningAndLeavingDuringANotification)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<std::unique_ptr<LoggingListener>>&, std::shared_ptr<StoreListeners>&)> during;
        std::vector<std::string> first, second;
    };
    // A listener removed before its turn is skipped in the same round, but the ones after it are
    // still told: without b, round one gives "a:1", "c:1".
    const std::vector<Case> cases = {
        {"nobody changes anything", nullptr, {"a:1", "b:1", "c:1"}, {"a:2", "b:2", "c:2"}},
        {"a ends b's subscription before b is told",
         [](auto& l, auto&) { l[1]->subscription.Reset(); },
         {"a:1", "c:1"},
         {"a:2", "c:2"}},
        {"a destroys b, the listener itself",
         [](auto& l, auto&) { l[1].reset(); },
         {"a:1", "c:1"},
         {"a:2", "c:2"}},
        {"a ends its own subscription", [](auto& l, auto&) { l[0]->subscription.Reset(); }, {"a:1", "b:1", "c:1"},
         {"b:2", "c:2"}},
        {"a ends c's and b's subscriptions", [](auto& l, auto&) { l[2]->subscription.Reset(), l[1]->subscription.Reset(); },
         {"a:1"},
         {"a:2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> log;
        auto listeners = std::make_shared<StoreListeners>();
        std::vector<std::unique_ptr<LoggingListener>> l;
        for (const char* name : {"a", "b", "c"}) {
            l.push_back(std::make_unique<LoggingListener>(name, log));
            l.back()->subscription = StoreSubscription(listeners, listeners->Add(l.back().get()));
        }
        // std::exchange returns the old value and clears the flag, so the change happens in round
        // "1" only and round "2" runs undisturbed.
        bool once = true;
        if (c.during)
            l[0]->during = [&] {
                if (std::exchange(once, false))
                    c.during(l, listeners);
            };
        TellAll(*listeners, "1");
        EXPECT_EQ(log, c.first);
        log.clear();
        TellAll(*listeners, "2");
        EXPECT_EQ(log, c.second);
    }
}

TEST(StoreListeners, OneSubscribedDuringANotificationIsToldFromTheNextOneOn)
{
    std::vector<std::string> log;
    auto listeners = std::make_shared<StoreListeners>();
    LoggingListener a("a", log);
    a.subscription = StoreSubscription(listeners, listeners->Add(&a));
    std::unique_ptr<LoggingListener> late;
    a.during = [&] {
        // The check keeps round "2" from replacing the late listener, which would end the
        // subscription under test.
        if (!late) {
            late = std::make_unique<LoggingListener>("late", log);
            late->subscription = StoreSubscription(listeners, listeners->Add(late.get()));
        }
    };
    TellAll(*listeners, "1");
    TellAll(*listeners, "2");
    // The late listener joined while "1" was being told, so its first entry is "late:2".
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a:2", "late:2"}));
    EXPECT_EQ(listeners->size(), 2u);
}

TEST(StoreListeners, ASubscriptionEndsOnceAndMayOutliveItsStore)
{
    std::vector<std::string> log;
    auto listeners = std::make_shared<StoreListeners>();
    LoggingListener a("a", log);
    StoreSubscription first(listeners, listeners->Add(&a));
    // Moved: the moved-from one no longer ends anything.
    StoreSubscription second = std::move(first);
    // If the move had left the subscription in `first`, this reset would end it and the round
    // below would log nothing.
    first.Reset();
    EXPECT_TRUE(second.Active());
    TellAll(*listeners, "1");
    EXPECT_EQ(log, (std::vector<std::string>{"a:1"}));
    // Taking another subscription ends the one held before.
    second = StoreSubscription(listeners, listeners->Add(&a));
    // Had the replaced subscription stayed alive, the same listener would be in the list twice and
    // log "a:2" twice.
    TellAll(*listeners, "2");
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a:2"}));

    listeners.reset(); // the store went first
    // The subscription does not keep the list alive: once the list is gone it reports inactive,
    // and resetting it must still be harmless.
    EXPECT_FALSE(second.Active());
    second.Reset();
}

} // namespace
} // namespace velmar
