// The event service: declaration confirmation, sends, log, event stream and subscriptions.
#define PICOJSON_USE_INT64
#include <glib/gstdio.h>
#include <picojson.h>

#include "EventTypes.h"
#include "Platform.h"
#include "TestSupport.h"
#include "qx_event.h"

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>

using namespace embra_test;

namespace {

// Collects declaration confirmations in the order the callback runs. When declareReturned is set,
// it points at a flag the test raises right after declare returns, so a callback that runs while
// that flag is still false marks sawEarlyConfirmation.
struct Confirmations {
    std::vector<guint> ids;
    const std::atomic<bool>* declareReturned = nullptr;
    bool sawEarlyConfirmation = false;
};

// Confirmation callback passed to qx_event_handler_declare, with user being a Confirmations. The
// early check runs before the id is recorded, so a confirmation delivered inside declare itself is
// caught.
void onConfirmed(guint id, gpointer user) {
    auto* c = static_cast<Confirmations*>(user);
    if (c->declareReturned && !c->declareReturned->load())
        c->sawEarlyConfirmation = true;
    c->ids.push_back(id);
}

// One delivered event as onEvent sees it: the subscription id, the topic2 string, the PresetToken
// integer and the on_preset boolean. The defaults -1 and FALSE stay in place when a key is absent
// or has another type.
struct Delivery {
    guint subscription;
    std::string topic2;
    gint token = -1;
    gboolean flag = FALSE;
};

// Subscription callback whose user is a std::vector<Delivery>. The result of each getter is
// ignored, so missing keys keep the defaults. topic2 is asked in the tnsquillon namespace, while
// the data keys pass a null namespace.
void onEvent(guint subscription, QXEvent* event, gpointer user) {
    Delivery d{subscription, "", -1, FALSE};
    QXEventKeyValueSet* set = qx_event_get_key_value_set(event);
    gchar* topic2 = nullptr;
    // The string getter hands back an allocated copy, which is freed right after it is copied into
    // the Delivery. When the key is missing, topic2 stays nullptr and g_free does nothing.
    if (qx_event_key_value_set_get_string(set, "topic2", "tnsquillon", &topic2, nullptr))
        d.topic2 = topic2;
    g_free(topic2);
    qx_event_key_value_set_get_integer(set, "PresetToken", nullptr, &d.token, nullptr);
    qx_event_key_value_set_get_boolean(set, "on_preset", nullptr, &d.flag, nullptr);
    static_cast<std::vector<Delivery>*>(user)->push_back(d);
}

// ASSERT_TRUE inside a void helper returns only from this helper, so a failed add fails the test
// but the caller keeps building the set.
void addString(QXEventKeyValueSet* set, const char* key, const char* ns, const char* value) {
    ASSERT_TRUE(
        qx_event_key_value_set_add_key_value(set, key, ns, value, QX_VALUE_TYPE_STRING, nullptr));
}

// A declaration shaped like the application's stateful tampering event.
QXEventKeyValueSet* tamperingDeclaration() {
    // Three string topics in tnsquillon plus one boolean data key "active" with initial value
    // false. The caller owns the returned set and frees it after declaring.
    QXEventKeyValueSet* set = qx_event_key_value_set_new();
    addString(set, "topic0", "tnsquillon", "EmbraPlatform");
    addString(set, "topic1", "tnsquillon", "Vistrel");
    addString(set, "topic2", "tnsquillon", "Vistrel");
    EXPECT_TRUE(qx_event_key_value_set_add_nice_names(set, "topic1", "tnsquillon", "Vistrel",
                                                      "Vistrel", nullptr));
    // add_key_value takes the value by address, so a local holds the initial state.
    gboolean initial = FALSE;
    EXPECT_TRUE(qx_event_key_value_set_add_key_value(set, "active", "", &initial,
                                                     QX_VALUE_TYPE_BOOL, nullptr));
    EXPECT_TRUE(qx_event_key_value_set_add_nice_names(set, "active", "", "Active", "", nullptr));
    EXPECT_TRUE(qx_event_key_value_set_mark_as_data(set, "active", "", nullptr));
    return set;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
QXEvent* activeEvent(gboolean active, GTimeVal* when) {
    QXEventKeyValueSet* set = qx_event_key_value_set_new();
    qx_event_key_value_set_add_key_value(set, "active", nullptr, &active, QX_VALUE_TYPE_BOOL,
                                         nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    QXEvent* event = qx_event_new(set, when);
    G_GNUC_END_IGNORE_DEPRECATIONS
    qx_event_key_value_set_free(set);
    return event;
}
G_GNUC_END_IGNORE_DEPRECATIONS

int sendCode(QXEventHandler* h, guint id, QXEvent* event) {
    GError* error = nullptr;
    gboolean ok = qx_event_handler_send_event(h, id, event, &error);
    qx_event_free(event);
    if (ok)
        return 0;
    int code = error->code;
    EXPECT_EQ(error->domain, QX_EVENT_ERROR);
    g_error_free(error);
    return code;
}

// Member order matters here: root_ is constructed first, so EMBRA_ROOT already points at the
// temporary root when SetUp creates the handler. The root is removed only after TearDown has freed
// the handler.
class Events : public ::testing::Test {
protected:
    void SetUp() override { handler_ = qx_event_handler_new(); }
    void TearDown() override {
        if (handler_)
            qx_event_handler_free(handler_);
        // Iterating the loop briefly lets callbacks queued by this test run now, instead of
        // running inside the next test's loop.
        runLoopFor(20);  // drain queued work of this test
    }
    // Declares the tampering event and waits until the last confirmation seen is this id. Sends
    // made before that are refused with NOT_CONFIRMED, as SendsAreCheckedAgainstTheDeclaration
    // shows.
    guint declareConfirmed(Confirmations& c) {
        QXEventKeyValueSet* set = tamperingDeclaration();
        guint id = 0;
        EXPECT_TRUE(qx_event_handler_declare(handler_, set, FALSE, &id, onConfirmed, &c, nullptr));
        qx_event_key_value_set_free(set);
        EXPECT_TRUE(runLoopUntil([&] { return !c.ids.empty() && c.ids.back() == id; }));
        return id;
    }
    // Parses the JSON-lines event log under the temporary root. A missing file reads as empty and
    // gives zero records, and each line must parse as one JSON value.
    std::vector<picojson::value> logRecords() {
        std::vector<picojson::value> records;
        std::istringstream in(root_.read("/var/log/embra/events.jsonl"));
        std::string line;
        while (std::getline(in, line)) {
            picojson::value v;
            EXPECT_EQ(picojson::parse(v, line), "") << line;
            records.push_back(v);
        }
        return records;
    }

    TempRoot root_;
    QXEventHandler* handler_ = nullptr;
};

// declare must return before its callback runs. The id is nonzero, nothing is confirmed until the
// loop iterates, and exactly one confirmation arrives.
TEST_F(Events, DeclarationIsConfirmedOnTheMainLoopAfterDeclareReturned) {
    Confirmations c;
    std::atomic<bool> returned{false};
    c.declareReturned = &returned;
    QXEventKeyValueSet* set = tamperingDeclaration();
    guint id = 0;
    ASSERT_TRUE(qx_event_handler_declare(handler_, set, FALSE, &id, onConfirmed, &c, nullptr));
    returned = true;
    qx_event_key_value_set_free(set);
    EXPECT_GT(id, 0u);
    EXPECT_TRUE(c.ids.empty());
    ASSERT_TRUE(runLoopUntil([&] { return !c.ids.empty(); }));
    // Running the loop on after the first confirmation shows that no duplicate follows.
    runLoopFor(50);
    EXPECT_EQ(c.ids, std::vector<guint>{id});
    EXPECT_FALSE(c.sawEarlyConfirmation);
}

// Declarations come from another thread while the main thread iterates, so a confirmation may be
// ready before declare has returned its id. All 50 must still arrive, in declare order.
TEST_F(Events, ConfirmationsReadyBeforeDeclareReturnsAreNotLost) {
    // A worker declares while the main loop runs flat out, so confirmations are ready at once.
    Confirmations c;
    std::vector<guint> declared;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            QXEventKeyValueSet* set = tamperingDeclaration();
            guint id = 0;
            // Only the worker touches declared, and the main thread reads it only after join, so
            // it needs no lock. c.ids is appended by callbacks on the main thread.
            if (qx_event_handler_declare(handler_, set, FALSE, &id, onConfirmed, &c, nullptr))
                declared.push_back(id);
            qx_event_key_value_set_free(set);
        }
        done = true;
    });
    ASSERT_TRUE(runLoopUntil([&] { return done.load() && c.ids.size() >= 50; }));
    worker.join();
    runLoopFor(50);
    ASSERT_EQ(declared.size(), 50u);
    // Comparing whole vectors checks the count, the order, and that no id is confirmed twice.
    EXPECT_EQ(c.ids, declared);
}

// Undeclaring before the loop runs must cancel the pending confirmation. Afterwards the id is
// unknown, so a send reports INVALID_DECLARATION rather than NOT_CONFIRMED.
TEST_F(Events, UndeclaredBeforeConfirmationIsNeverConfirmed) {
    Confirmations c;
    QXEventKeyValueSet* set = tamperingDeclaration();
    guint id = 0;
    ASSERT_TRUE(qx_event_handler_declare(handler_, set, FALSE, &id, onConfirmed, &c, nullptr));
    qx_event_key_value_set_free(set);
    ASSERT_TRUE(qx_event_handler_undeclare(handler_, id, nullptr));
    runLoopFor(100);
    EXPECT_TRUE(c.ids.empty());
    EXPECT_EQ(sendCode(handler_, id, activeEvent(TRUE, nullptr)),
              QX_EVENT_ERROR_INVALID_DECLARATION);
}

// Walks the send checks in order: not yet confirmed, accepted, wrong value type, extra undeclared
// key, unknown id, another handler's id, and an undeclared id.
TEST_F(Events, SendsAreCheckedAgainstTheDeclaration) {
    Confirmations c;
    QXEventKeyValueSet* set = tamperingDeclaration();
    guint pending = 0;
    ASSERT_TRUE(qx_event_handler_declare(handler_, set, FALSE, &pending, onConfirmed, &c, nullptr));
    qx_event_key_value_set_free(set);
    EXPECT_EQ(sendCode(handler_, pending, activeEvent(TRUE, nullptr)),
              QX_EVENT_ERROR_NOT_CONFIRMED);
    ASSERT_TRUE(runLoopUntil([&] { return !c.ids.empty(); }));
    EXPECT_EQ(sendCode(handler_, pending, activeEvent(TRUE, nullptr)), 0);

    // "active" is declared as a boolean, so an integer under that name is reported as an
    // undeclared key. The same set then gains an extra key and is still refused.
    QXEventKeyValueSet* wrong = qx_event_key_value_set_new();
    gint number = 1;
    qx_event_key_value_set_add_key_value(wrong, "active", nullptr, &number, QX_VALUE_TYPE_INT,
                                         nullptr);
    EXPECT_EQ(sendCode(handler_, pending, qx_event_new(wrong, nullptr)),
              QX_EVENT_ERROR_UNDECLARED_KEY);
    qx_event_key_value_set_add_key_value(wrong, "other", nullptr, &number, QX_VALUE_TYPE_INT,
                                         nullptr);
    EXPECT_EQ(sendCode(handler_, pending, qx_event_new(wrong, nullptr)),
              QX_EVENT_ERROR_UNDECLARED_KEY);
    qx_event_key_value_set_free(wrong);

    EXPECT_EQ(sendCode(handler_, 99999, activeEvent(TRUE, nullptr)),
              QX_EVENT_ERROR_INVALID_DECLARATION);
    // Declaration ids belong to the handler that made them, so a fresh handler sees this id as
    // invalid.
    QXEventHandler* other = qx_event_handler_new();
    EXPECT_EQ(sendCode(other, pending, activeEvent(TRUE, nullptr)),
              QX_EVENT_ERROR_INVALID_DECLARATION);
    qx_event_handler_free(other);
    ASSERT_TRUE(qx_event_handler_undeclare(handler_, pending, nullptr));
    EXPECT_EQ(sendCode(handler_, pending, activeEvent(TRUE, nullptr)),
              QX_EVENT_ERROR_INVALID_DECLARATION);
    // Only the single accepted send in the middle is written to the log; refused sends leave no
    // record.
    EXPECT_EQ(logRecords().size(), 1u);  // only the one accepted send
}

TEST_F(Events, SentEventsAreLoggedWithTopicsDataAndTheGivenTime) {
    Confirmations c;
    guint id = declareConfirmed(c);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GTimeVal when{1700000000, 123456};
    G_GNUC_END_IGNORE_DEPRECATIONS
    ASSERT_EQ(sendCode(handler_, id, activeEvent(TRUE, &when)), 0);
    ASSERT_EQ(sendCode(handler_, id, activeEvent(FALSE, nullptr)), 0);
    auto records = logRecords();
    ASSERT_EQ(records.size(), 2u);
    const auto& r = records[0];
    EXPECT_EQ(r.get("declaration").get<int64_t>(), static_cast<int64_t>(id));
    EXPECT_EQ(r.get("time_us").get<int64_t>(), 1700000000123456);
    EXPECT_EQ(r.get("time").get<std::string>(), "2023-11-14T22:13:20.123456Z");
    // tamperingDeclaration is declared with FALSE as the third argument, and the record reports
    // stateless as false.
    EXPECT_FALSE(r.get("stateless").get<bool>());
    // Topics are written by name, with no namespaces. Neither the nice names nor the data mark
    // appear in the record.
    EXPECT_EQ(r.get("topics").serialize(),
              R"({"topic0":"EmbraPlatform","topic1":"Vistrel","topic2":"Vistrel"})");
    EXPECT_EQ(r.get("data").serialize(), R"({"active":true})");
    EXPECT_EQ(records[1].get("data").serialize(), R"({"active":false})");
    gint64 now = g_get_real_time();
    // The second event had no given time, so its stamp is checked against the wall clock with ten
    // seconds of slack.
    EXPECT_LE(std::llabs(records[1].get("time_us").get<int64_t>() - now), 10 * G_USEC_PER_SEC);
}

// Reads the platform's event stream on its own thread until a text shows up.
class StreamClient {
public:
    // The reader thread starts at construction. It stops when the received text contains until_,
    // when the server closes, or when the ten-second receive timeout expires.
    StreamClient(guint16 port, std::string until) : until_(std::move(until)) {
        thread_ = std::thread([this, port] {
            int fd = connectLoopback(port, 10);
            if (fd >= 0) {
                std::string req = "GET /embra/events/stream HTTP/1.1\r\nHost: t\r\n\r\n";
                send(fd, req.data(), req.size(), MSG_NOSIGNAL);
                char buf[4096];
                ssize_t n;
                while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
                    // text_ is shared with text(), which the main thread calls while waiting,
                    // hence the mutex. done_ is atomic for the same reason.
                    std::lock_guard<std::mutex> lock(mutex_);
                    text_.append(buf, static_cast<size_t>(n));
                    if (text_.find(until_) != std::string::npos)
                        break;
                }
            }
            close(fd);
            done_ = true;
        });
    }
    // The destructor joins the reader, so the object must not be destroyed before the reader ends.
    // The test's waits make sure it has finished; otherwise the join blocks until the receive
    // timeout.
    ~StreamClient() { thread_.join(); }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    bool done() const { return done_; }

private:
    std::string until_;
    std::mutex mutex_;
    std::string text_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// httpServerStart(nullptr) gives the listening port, with 0 meaning failure. The test waits for
// the stream's greeting text before sending, so the event is not sent before the client is
// connected.
TEST_F(Events, SentEventsReachTheEventStream) {
    guint16 port = embra::httpServerStart(nullptr);
    ASSERT_NE(port, 0);
    Confirmations c;
    guint id = declareConfirmed(c);
    StreamClient client(port, "\"active\":true");
    ASSERT_TRUE(runLoopUntil(
        [&] { return client.text().find("embra event stream") != std::string::npos; }));
    ASSERT_EQ(sendCode(handler_, id, activeEvent(TRUE, nullptr)), 0);
    ASSERT_TRUE(runLoopUntil([&] { return client.done(); }, 10000));
    std::string text = client.text();
    EXPECT_NE(text.find("HTTP/1.1 200"), std::string::npos);
    EXPECT_NE(text.find("text/event-stream"), std::string::npos);
    size_t data = text.find("data: ");
    ASSERT_NE(data, std::string::npos) << text;
    picojson::value v;
    // Parses one server-sent-events line "data: {...}". The JSON runs from after the six-character
    // prefix up to the newline.
    std::string json = text.substr(data + 6, text.find('\n', data) - data - 6);
    ASSERT_EQ(picojson::parse(v, json), "") << json;
    EXPECT_EQ(v.get("declaration").get<int64_t>(), static_cast<int64_t>(id));
    EXPECT_EQ(v.get("data").serialize(), R"({"active":true})");
}

// topic0 is in namespace tns1 and the other topics are in tnsquillon. PresetToken and on_preset
// are added with null values; the matching test treats these as keys that must be present with
// that type but may hold any value.
QXEventKeyValueSet* presetSubscription(const char* channel) {
    QXEventKeyValueSet* set = qx_event_key_value_set_new();
    addString(set, "topic0", "tns1", "PTZController");
    addString(set, "topic1", "tnsquillon", "PTZPresets");
    addString(set, "topic2", "tnsquillon", channel);
    qx_event_key_value_set_add_key_value(set, "PresetToken", nullptr, nullptr, QX_VALUE_TYPE_INT,
                                         nullptr);
    qx_event_key_value_set_add_key_value(set, "on_preset", nullptr, nullptr, QX_VALUE_TYPE_BOOL,
                                         nullptr);
    return set;
}

// The fault switch of the platform root refuses subscriptions while its file exists.
TEST_F(Events, FaultSwitchRefusesSubscriptionsWhileItsFileExists) {
    // The subscription set is built before the switch file appears and is reused for both
    // attempts.
    std::vector<Delivery> got;
    QXEventKeyValueSet* sub = presetSubscription("Channel_1");
    root_.write("/run/embra/faults/refuse-subscriptions", "");
    guint subId = 0;
    GError* error = nullptr;
    // While the file exists, subscribe fails with QX_EVENT_ERROR_FAILED and leaves subId at 0.
    // Once the file is removed, the same set subscribes.
    EXPECT_FALSE(qx_event_handler_subscribe(handler_, sub, &subId, onEvent, &got, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, QX_EVENT_ERROR);
    EXPECT_EQ(error->code, QX_EVENT_ERROR_FAILED);
    g_error_free(error);
    EXPECT_EQ(subId, 0u);
    ASSERT_EQ(g_remove(root_.file("/run/embra/faults/refuse-subscriptions").c_str()), 0);
    EXPECT_TRUE(qx_event_handler_subscribe(handler_, sub, &subId, onEvent, &got, nullptr));
    EXPECT_NE(subId, 0u);
    qx_event_key_value_set_free(sub);
}

// One injected event, and whether the Channel_1 subscription should receive it.
struct MatchCase {
    const char* body;  // injected event as JSON
    bool delivered;
};

TEST_F(Events, SubscriptionsMatchTopicValuesAndWildcardKeys) {
    std::vector<Delivery> got;
    QXEventKeyValueSet* sub = presetSubscription("Channel_1");
    guint subId = 0;
    ASSERT_TRUE(qx_event_handler_subscribe(handler_, sub, &subId, onEvent, &got, nullptr));
    qx_event_key_value_set_free(sub);
    // Cases in order: exact match; an extra data key still matches; wrong topic2 value; wrong
    // topic1; PresetToken missing; PresetToken as a string instead of an int; topic0 in another
    // namespace; PresetToken given a namespace still matches, since the subscription gave that key
    // none.
    const MatchCase cases[] = {
        {R"({"topics":{"topic0":"PTZController","topic1":"PTZPresets","topic2":"Channel_1"},"data":{"PresetToken":3,"on_preset":true}})",
         true},
        {R"({"topics":{"topic0":"PTZController","topic1":"PTZPresets","topic2":"Channel_1"},"data":{"PresetToken":4,"on_preset":false,"extra":"x"}})",
         true},
        {R"({"topics":{"topic0":"PTZController","topic1":"PTZPresets","topic2":"Channel_2"},"data":{"PresetToken":3,"on_preset":true}})",
         false},
        {R"({"topics":{"topic0":"PTZController","topic1":"Move","topic2":"Channel_1"},"data":{"PresetToken":3,"on_preset":true}})",
         false},
        {R"({"topics":{"topic0":"PTZController","topic1":"PTZPresets","topic2":"Channel_1"},"data":{"on_preset":true}})",
         false},
        {R"({"topics":{"topic0":"PTZController","topic1":"PTZPresets","topic2":"Channel_1"},"data":{"PresetToken":"3","on_preset":true}})",
         false},
        {R"({"topics":{"topic0":"PTZController","topic1":"PTZPresets","topic2":"Channel_1"},"data":{"PresetToken":3,"on_preset":true},"namespaces":{"topic0":"other"}})",
         false},
        {R"({"topics":{"topic0":"PTZController","topic1":"PTZPresets","topic2":"Channel_1"},"data":{"PresetToken":5,"on_preset":true},"namespaces":{"PresetToken":"tnsquillon"}})",
         true},
    };
    // expected counts the true cases, three here. Deliveries are checked by index below, so they
    // must arrive in injection order.
    int expected = 0;
    for (const auto& c : cases) {
        std::string why;
        // eventSetFromJson returns null with a reason in why when it rejects the JSON. injectEvent
        // then hands the set to subscribers.
        std::unique_ptr<_QXEventKeyValueSet> set(embra::eventSetFromJson(c.body, &why));
        ASSERT_TRUE(set) << why;
        ASSERT_TRUE(embra::injectEvent(set.get(), nullptr));
        expected += c.delivered ? 1 : 0;
    }
    // Deliveries wait for the main loop, so they are counted only after iterating.
    runLoopFor(200);
    ASSERT_EQ(got.size(), static_cast<size_t>(expected));
    EXPECT_EQ(got[0].subscription, subId);
    EXPECT_EQ(got[0].topic2, "Channel_1");
    EXPECT_EQ(got[0].token, 3);
    EXPECT_TRUE(got[0].flag);
    EXPECT_EQ(got[1].token, 4);
    EXPECT_FALSE(got[1].flag);
    EXPECT_EQ(got[2].token, 5);

    // After unsubscribing, injecting the first case again, which matched before, must add nothing.
    ASSERT_TRUE(qx_event_handler_unsubscribe(handler_, subId, nullptr));
    std::unique_ptr<_QXEventKeyValueSet> again(embra::eventSetFromJson(cases[0].body, nullptr));
    ASSERT_TRUE(embra::injectEvent(again.get(), nullptr));
    runLoopFor(100);
    EXPECT_EQ(got.size(), static_cast<size_t>(expected));
}

// Events sent through one handler reach a subscription held by another handler. The subscription
// names only topic1 and a valueless "active", so the extra topics on the sent event do not prevent
// the match.
TEST_F(Events, ApplicationEventsReachSubscribersAndFreedHandlersGetNothing) {
    QXEventHandler* listener = qx_event_handler_new();
    QXEventKeyValueSet* sub = qx_event_key_value_set_new();
    addString(sub, "topic1", "tnsquillon", "Vistrel");
    qx_event_key_value_set_add_key_value(sub, "active", nullptr, nullptr, QX_VALUE_TYPE_BOOL,
                                         nullptr);
    std::vector<Delivery> got;
    guint subId = 0;
    ASSERT_TRUE(qx_event_handler_subscribe(listener, sub, &subId, onEvent, &got, nullptr));
    qx_event_key_value_set_free(sub);
    Confirmations c;
    guint id = declareConfirmed(c);
    ASSERT_EQ(sendCode(handler_, id, activeEvent(TRUE, nullptr)), 0);
    ASSERT_TRUE(runLoopUntil([&] { return got.size() == 1; }));
    ASSERT_EQ(sendCode(handler_, id, activeEvent(FALSE, nullptr)), 0);
    // The second send is already accepted, but freeing the listener before the loop runs must drop
    // its queued delivery, so the count stays at 1.
    qx_event_handler_free(listener);  // its delivery is still queued
    runLoopFor(100);
    EXPECT_EQ(got.size(), 1u);
}

// Throws out of a C-style callback; the test expects the platform to keep this from reaching the
// other subscriber or the test.
void throwingSubscriber(guint, QXEvent*, gpointer) {
    throw std::runtime_error("application failure");
}

// Two subscriptions with the same filter: the first throws and the second records. Each injection
// must still reach the recording one, so two injections give two deliveries.
TEST_F(Events, ASubscriberThatThrowsCostsTheOthersNothing) {
    std::vector<Delivery> got;
    for (bool throws : {true, false}) {
        QXEventKeyValueSet* sub = presetSubscription("Channel_1");
        guint id = 0;
        ASSERT_TRUE(qx_event_handler_subscribe(
            handler_, sub, &id, throws ? throwingSubscriber : onEvent, &got, nullptr));
        qx_event_key_value_set_free(sub);
    }
    std::unique_ptr<_QXEventKeyValueSet> set(embra::eventSetFromJson(
        R"({"topics":{"topic0":"PTZController","topic1":"PTZPresets","topic2":"Channel_1"},"data":{"PresetToken":3,"on_preset":true}})",
        nullptr));
    ASSERT_TRUE(embra::injectEvent(set.get(), nullptr));
    ASSERT_TRUE(embra::injectEvent(set.get(), nullptr));
    ASSERT_TRUE(runLoopUntil([&] { return got.size() == 2; }));
}

TEST_F(Events, SendingNeverWaitsForTheMainLoop) {
    // Workers send while holding a mutex and the main thread does not run the loop at all: a
    // send that waited for the main loop would never finish.
    std::vector<Delivery> got;
    QXEventKeyValueSet* sub = qx_event_key_value_set_new();
    addString(sub, "topic1", "tnsquillon", "Vistrel");
    guint subId = 0;
    ASSERT_TRUE(qx_event_handler_subscribe(handler_, sub, &subId, onEvent, &got, nullptr));
    qx_event_key_value_set_free(sub);
    Confirmations c;
    guint id = declareConfirmed(c);
    std::mutex appMutex;
    std::condition_variable cv;
    int finished = 0;
    std::atomic<int> failures{0};
    // Each worker holds appMutex for all 20 of its sends, so the workers run one after the other
    // and never wait for the main thread. i % 2 alternates active between false and true.
    auto work = [&] {
        std::lock_guard<std::mutex> hold(appMutex);
        for (int i = 0; i < 20; ++i)
            if (sendCode(handler_, id, activeEvent(i % 2, nullptr)) != 0)
                failures++;
    };
    // finished is raised under appMutex, and the main thread waits on cv with that same mutex.
    std::thread a([&] {
        work();
        std::lock_guard<std::mutex> l(appMutex);
        finished++;
        cv.notify_all();
    });
    std::thread b([&] {
        work();
        std::lock_guard<std::mutex> l(appMutex);
        finished++;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(appMutex);
        // wait_for releases appMutex while it waits, which lets the workers take it. The
        // ten-second limit turns a hang into a failed expectation.
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished == 2; }));
    }
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // The main thread has not iterated the loop since the workers started, so no delivery may have
    // run yet.
    EXPECT_TRUE(got.empty()) << "deliveries wait for the main loop";
    // Once the loop runs, all 40 sends are delivered and all 40 appear in the log.
    ASSERT_TRUE(runLoopUntil([&] { return got.size() == 40; }));
    EXPECT_EQ(logRecords().size(), 40u);
}

// One getter call: the key, the namespace, the type asked for, and the expected error code.
struct GetterCase {
    const char* key;
    const char* ns;
    QXValueType asked;
    int errorCode;  // 0: found
};

// Keys are stored with three namespace forms: "ns", nullptr and "". The cases show that a null
// namespace in a lookup finds "i" stored under "ns", a different namespace does not, and "d"
// stored under "" is found with nullptr.
TEST(EventKeyValueSet, TypedGettersCheckKeyNamespaceAndType) {
    QXEventKeyValueSet* set = qx_event_key_value_set_new();
    gint i = 7;
    gboolean b = TRUE;
    gdouble d = 2.5;
    ASSERT_TRUE(
        qx_event_key_value_set_add_key_value(set, "i", "ns", &i, QX_VALUE_TYPE_INT, nullptr));
    ASSERT_TRUE(
        qx_event_key_value_set_add_key_value(set, "b", nullptr, &b, QX_VALUE_TYPE_BOOL, nullptr));
    ASSERT_TRUE(
        qx_event_key_value_set_add_key_value(set, "d", "", &d, QX_VALUE_TYPE_DOUBLE, nullptr));
    ASSERT_TRUE(qx_event_key_value_set_add_key_value(set, "s", nullptr, "text",
                                                     QX_VALUE_TYPE_STRING, nullptr));
    // A type with a null value declares the key without a value, and the integer getter reports
    // WRONG_TYPE for it (case "w").
    ASSERT_TRUE(qx_event_key_value_set_add_key_value(set, "w", nullptr, nullptr, QX_VALUE_TYPE_INT,
                                                     nullptr));
    // An empty key name and a value type outside the enum are both refused, and mark_as_source on
    // an absent key fails.
    EXPECT_FALSE(
        qx_event_key_value_set_add_key_value(set, "", nullptr, &i, QX_VALUE_TYPE_INT, nullptr));
    EXPECT_FALSE(qx_event_key_value_set_add_key_value(set, "x", nullptr, &i,
                                                      static_cast<QXValueType>(9), nullptr));
    EXPECT_FALSE(qx_event_key_value_set_mark_as_source(set, "missing", nullptr, nullptr));
    const GetterCase cases[] = {
        {"i", "ns", QX_VALUE_TYPE_INT, 0},
        {"i", nullptr, QX_VALUE_TYPE_INT, 0},
        {"i", "other", QX_VALUE_TYPE_INT, QX_EVENT_ERROR_KEY_NOT_FOUND},
        {"i", "ns", QX_VALUE_TYPE_BOOL, QX_EVENT_ERROR_WRONG_TYPE},
        {"b", nullptr, QX_VALUE_TYPE_BOOL, 0},
        {"d", nullptr, QX_VALUE_TYPE_DOUBLE, 0},
        {"s", nullptr, QX_VALUE_TYPE_STRING, 0},
        {"s", nullptr, QX_VALUE_TYPE_INT, QX_EVENT_ERROR_WRONG_TYPE},
        {"w", nullptr, QX_VALUE_TYPE_INT, QX_EVENT_ERROR_WRONG_TYPE},
        {"none", nullptr, QX_VALUE_TYPE_DOUBLE, QX_EVENT_ERROR_KEY_NOT_FOUND},
    };
    for (const auto& c : cases) {
        GError* error = nullptr;
        gboolean ok = FALSE;
        gint iv = 0;
        gboolean bv = FALSE;
        gdouble dv = 0;
        gchar* sv = nullptr;
        // Dispatches on the asked type; ok must be true exactly when errorCode is 0.
        switch (c.asked) {
            case QX_VALUE_TYPE_INT:
                ok = qx_event_key_value_set_get_integer(set, c.key, c.ns, &iv, &error);
                break;
            case QX_VALUE_TYPE_BOOL:
                ok = qx_event_key_value_set_get_boolean(set, c.key, c.ns, &bv, &error);
                break;
            case QX_VALUE_TYPE_DOUBLE:
                ok = qx_event_key_value_set_get_double(set, c.key, c.ns, &dv, &error);
                break;
            case QX_VALUE_TYPE_STRING:
                ok = qx_event_key_value_set_get_string(set, c.key, c.ns, &sv, &error);
                break;
        }
        EXPECT_EQ(ok, c.errorCode == 0) << c.key;
        if (c.errorCode) {
            ASSERT_NE(error, nullptr) << c.key;
            EXPECT_EQ(error->code, c.errorCode) << c.key;
            g_error_free(error);
        } else {
            switch (c.asked) {
                case QX_VALUE_TYPE_INT:
                    EXPECT_EQ(iv, 7);
                    break;
                case QX_VALUE_TYPE_BOOL:
                    EXPECT_TRUE(bv);
                    break;
                case QX_VALUE_TYPE_DOUBLE:
                    EXPECT_EQ(dv, 2.5);
                    break;
                case QX_VALUE_TYPE_STRING:
                    EXPECT_STREQ(sv, "text");
                    break;
            }
        }
        // sv is set only by a successful string get; on every other round it is still nullptr, and
        // freeing it does nothing.
        g_free(sv);
    }
    // A missing set or destination is refused by every getter as an invalid argument.
    GError* errors[5] = {};
    // Four calls pass a null destination and one passes a null set; each must return FALSE with
    // INVALID_ARGUMENT.
    EXPECT_FALSE(qx_event_key_value_set_get_integer(set, "i", "ns", nullptr, &errors[0]));
    EXPECT_FALSE(qx_event_key_value_set_get_boolean(set, "b", nullptr, nullptr, &errors[1]));
    EXPECT_FALSE(qx_event_key_value_set_get_double(set, "d", nullptr, nullptr, &errors[2]));
    EXPECT_FALSE(qx_event_key_value_set_get_string(set, "s", nullptr, nullptr, &errors[3]));
    EXPECT_FALSE(qx_event_key_value_set_get_integer(nullptr, "i", "ns", &i, &errors[4]));
    // g_clear_error frees each error and nulls its entry. A missing error is reported through the
    // "no error" message.
    for (GError*& error : errors) {
        EXPECT_TRUE(error != nullptr && error->code == QX_EVENT_ERROR_INVALID_ARGUMENT)
            << (error ? error->message : "no error");
        g_clear_error(&error);
    }
    qx_event_key_value_set_free(set);
}

}  // namespace
