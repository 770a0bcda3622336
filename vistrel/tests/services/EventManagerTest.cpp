// The event manager against the stand-in event service and the real GLib main loop.
#include <gtest/gtest.h>

#include <syslog.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <picojson.h>

#include "Platform.h"
#include "PlatformRoot.h"
#include "event/EventManager.h"

using Corvane::Future;
using Corvane::Embra::EventManager;
using namespace Corvane::Testing;

namespace {

// Builds the declaration used by every test, with one key, "active", declared as data with initial
// value false. That false initial value is what the declaration log shows as active=0.
EventManager::EventElement tamperingEvent() {
    return {"Vistrel", "Vistrel", "CameraTampering", "Camera tampering",
            {{"active", "Active", EventManager::Data, false}}};
}

// The payload for a send: only the "active" key, carrying a boolean.
std::vector<EventManager::EventKeyValuePair> active(bool value) { return {{"active", value}}; }

// Tracks how a Future ended; committed at once so the callbacks run when it is decided.
struct Outcome {
    // Registers both callbacks before commit so that no outcome is missed. The lambdas capture
    // this, so the Outcome must stay alive until the Future is decided.
    explicit Outcome(const std::shared_ptr<Future>& future) {
        future->done([this] { ++done; });
        future->fail([this] { ++failed; });
        future->commit();
    }
    // These are counters rather than flags, so a callback that ran twice shows up as 2 in the
    // EXPECT_EQ checks.
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
};

class EventManagerTest : public ::testing::Test {
protected:
    // Clears the captured syslog lines so that each test's loggedAt sees only what that test
    // caused.
    void SetUp() override {
        ensureLogger();
        SyslogCapture::clear();
    }

    // The "active" values of the application events in the platform's event log, in order.
    std::vector<std::string> loggedActiveValues() const {
        std::vector<std::string> values;
        // The event log holds one JSON object per line.
        std::istringstream lines(root.read("/var/log/embra/events.jsonl"));
        std::string line;
        while (std::getline(lines, line)) {
            picojson::value event;
            const std::string error = picojson::parse(event, line);
            // A malformed line is reported with EXPECT, so the remaining lines are still checked.
            EXPECT_TRUE(error.empty()) << error;
            // Skips entries of any other origin; only the events sent by the manager count.
            if (event.get("origin").to_str() != "application") {
                continue;
            }
            // picojson renders a boolean as "true" or "false", which is what the tests compare
            // against.
            values.push_back(event.get("data").get("active").to_str());
        }
        return values;
    }

    // Each fixture has its own platform root, and files are read and written through it by path.
    PlatformRoot root;
};

// The second argument false gives stateless=0, and the initial false of "active" gives active=0 in
// the single info line.
TEST_F(EventManagerTest, DeclarationIsLoggedWithItsInitialValues) {
    EventManager manager;
    const uint32_t id = manager.declareEvent(tamperingEvent(), false);
    EXPECT_EQ(loggedAt(LOG_INFO),
              std::vector<std::string>{"Event has been declared: declId=" + std::to_string(id) +
                                       " Vistrel.CameraTampering stateless=0 active=0"});
}

// Sends issued before the platform confirms the declaration are held back: neither Future is done
// and nothing is logged. Running the main loop delivers the confirmation, and both sends then go
// out in the order they were issued.
TEST_F(EventManagerTest, HeldBackSendsGoOutInIssueOrderOnConfirmation) {
    EventManager manager;
    const uint32_t id = manager.declareEvent(tamperingEvent(), false);
    Outcome first(manager.sendEvent(id, active(true)));
    Outcome second(manager.sendEvent(id, active(false)));
    EXPECT_EQ(first.done + second.done, 0);
    EXPECT_TRUE(loggedActiveValues().empty());

    // Waits only for the second send; the first must already be done by then, or the order was
    // broken.
    ASSERT_TRUE(runMainLoopUntil([&] { return second.done == 1; }));
    EXPECT_EQ(first.done, 1);
    EXPECT_EQ(first.failed + second.failed, 0);
    EXPECT_EQ(loggedActiveValues(), (std::vector<std::string>{"true", "false"}));
}

// After confirmation, sendEvent completes at once: direct.done is 1 without running the loop
// again. The debug line prints the boolean as 0.
TEST_F(EventManagerTest, SendAfterConfirmationGoesOutAtOnce) {
    EventManager manager;
    const uint32_t id = manager.declareEvent(tamperingEvent(), false);
    Outcome held(manager.sendEvent(id, active(true)));
    ASSERT_TRUE(runMainLoopUntil([&] { return held.done == 1; }));
    Outcome direct(manager.sendEvent(id, active(false)));
    EXPECT_EQ(direct.done, 1);
    EXPECT_EQ(loggedActiveValues(), (std::vector<std::string>{"true", "false"}));
    EXPECT_EQ(loggedAt(LOG_DEBUG).back(), "Event declId=" + std::to_string(id) + " active=0");
}

// No confirmation ever arrives for id 999, so sendEvent keeps its Future undecided.
// sendEventCommon does not queue, so it throws instead.
TEST_F(EventManagerTest, UnknownIdsAreHeldBackForeverButRefusedWhenSentDirectly) {
    EventManager manager;
    Outcome held(manager.sendEvent(999, active(true)));
    // Gives the loop 100 ms to show that nothing decides the held-back Future.
    runMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_EQ(held.done + held.failed, 0);
    try {
        manager.sendEventCommon(999, active(true));
        FAIL() << "unknown id sent";
    } catch (const EventManager::InvalidDeclarationIdException& error) {
        EXPECT_STREQ(error.what(), "Invalid declarationId:999");
    }
}

// sendEventCommon never holds a send back, so an unconfirmed declaration makes it throw with the
// id in the message.
TEST_F(EventManagerTest, DirectSendBeforeConfirmationIsRefused) {
    EventManager manager;
    const uint32_t id = manager.declareEvent(tamperingEvent(), false);
    try {
        manager.sendEventCommon(id, active(true));
        FAIL() << "unconfirmed declaration sent";
    } catch (const EventManager::IncompleteEventDeclarationException& error) {
        EXPECT_EQ(std::string(error.what()), "Incomplete declarationId:" + std::to_string(id));
    }
}

// Once the declaration is confirmed, a platform refusal surfaces as an exception from sendEvent
// rather than as a failed Future. Only the earlier valid send reaches the log.
TEST_F(EventManagerTest, RefusedPlatformSendRaises) {
    EventManager manager;
    const uint32_t id = manager.declareEvent(tamperingEvent(), false);
    Outcome held(manager.sendEvent(id, active(true)));
    ASSERT_TRUE(runMainLoopUntil([&] { return held.done == 1; }));
    try {
        // "active" is declared as a boolean, not as an integer.
        manager.sendEvent(id, {{"active", int32_t{1}}});
        FAIL() << "wrongly typed key sent";
    } catch (const EventManager::FailSendEventException& error) {
        // rfind(prefix, 0) == 0 checks that the message starts with the platform call's name.
        EXPECT_EQ(std::string(error.what()).rfind("qx_event_handler_send_event: Key active", 0), 0u)
            << error.what();
    }
    EXPECT_EQ(loggedActiveValues(), std::vector<std::string>{"true"});
}

// During the hand-over, a held-back send with an undeclared key fails its own Future and is logged
// as an error. The next held-back send still goes out.
TEST_F(EventManagerTest, FailingHeldBackSendIsRejectedAndTheOthersStillGoOut) {
    EventManager manager;
    const uint32_t id = manager.declareEvent(tamperingEvent(), false);
    Outcome bad(manager.sendEvent(id, {{"undeclared", std::string("x")}}));
    Outcome good(manager.sendEvent(id, active(true)));
    ASSERT_TRUE(runMainLoopUntil([&] { return good.done == 1; }));
    EXPECT_EQ(bad.failed, 1);
    EXPECT_EQ(bad.done, 0);
    EXPECT_EQ(loggedActiveValues(), std::vector<std::string>{"true"});
    EXPECT_FALSE(loggedAt(LOG_ERR).empty());
}

// An exception thrown by the first send's done callback is logged once, and the second held-back
// send is still delivered.
TEST_F(EventManagerTest, ThrowingCompletionCallbackKeepsNoLaterSendBack) {
    EventManager manager;
    const uint32_t id = manager.declareEvent(tamperingEvent(), false);
    auto first = manager.sendEvent(id, active(true));
    // The Future is not wrapped in an Outcome, so the throwing callback is registered by hand
    // before commit.
    first->done([] { throw std::runtime_error("completion failed"); });
    first->commit();
    Outcome second(manager.sendEvent(id, active(false)));
    ASSERT_TRUE(runMainLoopUntil([&] { return second.done == 1; }));
    EXPECT_EQ(loggedActiveValues(), (std::vector<std::string>{"true", "false"}));
    const auto errors = loggedAt(LOG_ERR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("completion failed"), std::string::npos) << errors[0];
}

// While the confirmation hands the held-back sends over, a send from another thread must wait:
// otherwise it could go out before them and leave the stateful event in the older state.
TEST_F(EventManagerTest, SendFromAnotherThreadWaitsForTheHandOver) {
    EventManager manager;
    const uint32_t id = manager.declareEvent(tamperingEvent(), false);
    auto heldFuture = manager.sendEvent(id, active(true));
    std::future<void> concurrent;
    // Starts true, so the test also fails if the done callback never runs.
    bool overtook = true;
    heldFuture->done([&] {
        // Runs inside the hand-over, right after the held-back send went out.
        concurrent = std::async(std::launch::async, [&] { manager.sendEvent(id, active(false)); });
        overtook = concurrent.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
    });
    heldFuture->commit();
    // concurrent becomes valid only once the done callback has assigned it, that is, once the
    // hand-over reached it.
    ASSERT_TRUE(runMainLoopUntil([&] { return concurrent.valid(); }));
    // get waits for the async thread and rethrows anything its send threw.
    concurrent.get();
    EXPECT_FALSE(overtook);
    EXPECT_EQ(loggedActiveValues(), (std::vector<std::string>{"true", "false"}));
}

// One held-back true, then a stream of false from another thread spanning the confirmation. The
// true must come first and appear exactly once.
TEST_F(EventManagerTest, ManyThreadsSendingDuringConfirmationKeepOneOrder) {
    EventManager manager;
    const uint32_t id = manager.declareEvent(tamperingEvent(), false);
    // The Future is dropped; only the log is checked.
    manager.sendEvent(id, active(true));
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop) {
            manager.sendEvent(id, active(false));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    runMainLoopFor(std::chrono::milliseconds(100));
    stop = true;
    sender.join();
    // Extra loop time after the sender stopped, so that its last sends are also processed before
    // the log is read.
    runMainLoopFor(std::chrono::milliseconds(20));
    const auto values = loggedActiveValues();
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), "true");
    EXPECT_EQ(std::count(values.begin(), values.end(), "true"), 1);
}

// One recorded call of the subscription callback.
struct Delivery {
    uint32_t id;
    std::map<std::string, std::string> values;
    void* userData;
};

// A platform event with topics in the given namespaces and one key of every type.
void injectTestEvent(int number, bool flag) {
    // Each key is added with a namespace (topics only) and a value passed by address together with
    // its type.
    QXEventKeyValueSet* set = qx_event_key_value_set_new();
    const std::string topic0 = "Test", topic1 = "Sub", topic2 = "Channel_1", text = "text";
    // GLib types that match the QX_VALUE_TYPE given with each value.
    const gint integer = number;
    const gboolean boolean = flag ? TRUE : FALSE;
    const gdouble decimal = 2.5;
    qx_event_key_value_set_add_key_value(set, "topic0", "tns1", topic0.c_str(),
                                         QX_VALUE_TYPE_STRING, nullptr);
    qx_event_key_value_set_add_key_value(set, "topic1", "tnsquillon", topic1.c_str(),
                                         QX_VALUE_TYPE_STRING, nullptr);
    qx_event_key_value_set_add_key_value(set, "topic2", "tnsquillon", topic2.c_str(),
                                         QX_VALUE_TYPE_STRING, nullptr);
    qx_event_key_value_set_add_key_value(set, "i", nullptr, &integer, QX_VALUE_TYPE_INT, nullptr);
    qx_event_key_value_set_add_key_value(set, "b", nullptr, &boolean, QX_VALUE_TYPE_BOOL, nullptr);
    qx_event_key_value_set_add_key_value(set, "d", nullptr, &decimal, QX_VALUE_TYPE_DOUBLE,
                                         nullptr);
    qx_event_key_value_set_add_key_value(set, "s", nullptr, text.c_str(), QX_VALUE_TYPE_STRING,
                                         nullptr);
    EXPECT_TRUE(embra::injectEvent(set, nullptr));
    qx_event_key_value_set_free(set);
}

// Values arrive as text: the integer in decimal, the boolean as 1, the double with six decimals
// ("2.500000") and the string unchanged. The subscription id and user pointer are passed through.
TEST_F(EventManagerTest, SubscriptionDeliversValuesAsText) {
    EventManager manager;
    std::vector<Delivery> deliveries;
    int marker = 0;
    const uint32_t id = manager.subscribeEventCallback(
        {"Test", "Sub", "Channel_1", {{"i", 0}, {"b", 1}, {"d", 2}, {"s", 3}}},
        [&](uint32_t subscription, const std::map<std::string, std::string>& values, void* user) {
            deliveries.push_back({subscription, values, user});
        },
        &marker);
    injectTestEvent(7, true);
    ASSERT_TRUE(runMainLoopUntil([&] { return !deliveries.empty(); }));
    EXPECT_EQ(deliveries[0].id, id);
    EXPECT_EQ(deliveries[0].userData, &marker);
    const std::map<std::string, std::string> expected{
        {"i", "7"}, {"b", "1"}, {"d", "2.500000"}, {"s", "text"}};
    EXPECT_EQ(deliveries[0].values, expected);
}

TEST_F(EventManagerTest, RefusedSubscriptionRaisesAndIsLogged) {
    EventManager manager;
    const EventManager::SubscribeEventElement element{"Test", "Sub", "Channel_1", {{"i", 0}}};
    const auto ignore = [](uint32_t, const std::map<std::string, std::string>&, void*) {};
    // The platform refuses every subscription while this file exists.
    root.write("/run/embra/faults/refuse-subscriptions", "");
    try {
        manager.subscribeEventCallback(element, ignore, nullptr);
        ADD_FAILURE() << "a refused subscription returned an id";
    } catch (const EventManager::FailSubscribeEventException& error) {
        EXPECT_EQ(std::string(error.what())
                      .rfind("qx_event_handler_subscribe: Subscriptions are refused", 0),
                  0u)
            << error.what();
    }
    // The refusal is also logged exactly once, with the same call-name prefix.
    const auto errors = loggedAt(LOG_ERR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("qx_event_handler_subscribe: ", 0), 0u) << errors[0];
    std::remove(root.file("/run/embra/faults/refuse-subscriptions").c_str());
    // With the fault file removed, the same element subscribes and yields a non-zero id.
    EXPECT_NE(manager.subscribeEventCallback(element, ignore, nullptr), 0u);
}

// A subscriber that throws is logged once, and the next matching event is still delivered to it.
TEST_F(EventManagerTest, ThrowingSubscriberIsLoggedAndLaterEventsStillArrive) {
    EventManager manager;
    std::vector<std::string> seen;
    manager.subscribeEventCallback(
        {"Test", "Sub", "Channel_1", {{"i", 0}}},
        [&](uint32_t, const std::map<std::string, std::string>& values, void*) {
            seen.push_back(values.at("i"));
            if (values.at("i") == "1") {
                throw std::runtime_error("subscriber failed");
            }
        },
        nullptr);
    injectTestEvent(1, false);
    injectTestEvent(2, false);
    ASSERT_TRUE(runMainLoopUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
    const auto errors = loggedAt(LOG_ERR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("subscriber failed"), std::string::npos) << errors[0];
}

// Declares two events, undeclares one and then undeclares it again, which throws. Destroying the
// manager then undeclares the remaining one without throwing and logs an info line for it.
TEST_F(EventManagerTest, DestructionUndeclaresWithoutThrowing) {
    uint32_t kept = 0;
    uint32_t undeclared = 0;
    EXPECT_NO_THROW({
        EventManager manager;
        undeclared = manager.declareEvent(tamperingEvent(), true);
        kept = manager.declareEvent(tamperingEvent(), false);
        manager.undeclareEvent(undeclared);
        try {
            manager.undeclareEvent(undeclared);
            ADD_FAILURE() << "undeclared twice";
        } catch (const EventManager::FailUndeclareEventException& error) {
            EXPECT_EQ(std::string(error.what()).rfind("qx_event_handler_undeclare: ", 0), 0u);
        }
        SyslogCapture::clear();
    });
    const auto info = loggedAt(LOG_INFO);
    EXPECT_NE(std::find(info.begin(), info.end(),
                        "Event has been undeclared: declId=" + std::to_string(kept)),
              info.end());
    // The confirmations still queued on the main loop find no handler any more.
    runMainLoopFor(std::chrono::milliseconds(50));
}

}  // namespace
