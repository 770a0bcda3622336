// Event declarations, sends held back until confirmation, undeclaration and subscriptions.
#include "event/EventManager.h"

#include <cstdio>
#include <sstream>

#include <boost/throw_exception.hpp>

#include "common/Common.h"
#include "common/application/QuillonUtility.h"
#include "common/log/LoggerCreater.h"
#include "common/log/LoggerItemStream.h"
#include "common/thread/MutexWrapper.h"
#include "common/thread/ScopeGuard.h"

namespace Corvane {
namespace Embra {

namespace {

// Namespace of the three topic keys of a declared event; subscribeEventCallback uses it for topic1
// and topic2, but "tns1" for topic0.
const char* const TOPIC_NAMESPACE = "tnsquillon";
// Namespace of every data key, both when values are added and when they are marked as data or
// source.
const char* const EMPTY_NAMESPACE = "";

// Opens one log entry at the given level on the shared logger; every log line in this file goes
// through it.
LoggerItemStream logAt(Logger::Level level) {
    return LoggerItemStream(safeDeref(LoggerCreater::getLogger()->get()), level);
}

// Logs the message at ERROR, then throws Exception carrying the same text; BOOST_THROW_EXCEPTION
// also records where it was thrown.
template <typename Exception>
[[noreturn]] void logAndThrow(const std::string& message) {
    logAt(Logger::ERROR) << message;
    BOOST_THROW_EXCEPTION(Exception(message));
}

// Lets KeyValueSet free its set with qx_event_key_value_set_free, so a set built in declareEvent,
// sendEventCommon or subscribeEventCallback is freed even when a later step throws.
struct KeyValueSetDeleter {
    void operator()(QXEventKeyValueSet* set) const { qx_event_key_value_set_free(set); }
};
using KeyValueSet = std::unique_ptr<QXEventKeyValueSet, KeyValueSetDeleter>;

// Frees a QXEvent with qx_event_free when the owning unique_ptr in sendEventCommon goes out of
// scope.
struct EventDeleter {
    void operator()(QXEvent* event) const { qx_event_free(event); }
};

// Adds the key and its value, then attaches the key's and the value's nice names; each platform
// failure becomes its own exception type carrying the platform's message.
void addKeyValue(QXEventKeyValueSet* set, const std::string& key, const char* nameSpace,
                 gconstpointer value, QXValueType type, const std::string& keyNiceName,
                 const std::string& valueNiceName) {
    // Only this helper checks for a null set; addWildcard passes the set on unchecked.
    if (set == nullptr) {
        logAndThrow<EventManager::InvalidEventSetException>("Invalid QXEventKeyValueSet");
    }
    QuillonUtility::Error error;
    if (!qx_event_key_value_set_add_key_value(set, key.c_str(), nameSpace, value, type,
                                              error.error())) {
        logAndThrow<EventManager::FailAddEventKeyValueException>(
            "qx_event_key_value_set_add_key_value: " + error.message());
    }
    if (!qx_event_key_value_set_add_nice_names(set, key.c_str(), nameSpace, keyNiceName.c_str(),
                                               valueNiceName.c_str(), error.error())) {
        logAndThrow<EventManager::FailAddNiceNameException>(
            "qx_event_key_value_set_add_nice_names: " + error.message());
    }
}

// A subscription key without a value: any value of the type matches.
void addWildcard(QXEventKeyValueSet* set, const std::string& key, const char* nameSpace,
                 const std::string* value, int32_t type) {
    QuillonUtility::Error error;
    // A null value pointer leaves the value open, so any value of the type matches;
    // subscribeEventCallback passes a value for the three topics and none for the data keys.
    const gconstpointer pointer = value != nullptr ? value->c_str() : nullptr;
    if (!qx_event_key_value_set_add_key_value(set, key.c_str(), nameSpace, pointer,
                                              static_cast<QXValueType>(type), error.error())) {
        logAndThrow<EventManager::FailAddEventKeyValueException>(
            "qx_event_key_value_set_add_key_value: " + error.message());
    }
}

// One value of a delivered event as text: int and bool with "%d", double with "%f".
std::string readValueText(const QXEventKeyValueSet* set, const EventManager::SubscribeEventData& data) {
    QuillonUtility::Error error;
    // 512 bytes fit every "%d" text and every finite "%f" text of a double, which is at most about
    // 317 characters.
    char buffer[512];
    switch (data.valueType) {
        case QX_VALUE_TYPE_INT: {
            gint value = 0;
            // The namespace is null here, so the lookup goes by key alone.
            if (qx_event_key_value_set_get_integer(set, data.key.c_str(), nullptr, &value,
                                                   error.error())) {
                std::snprintf(buffer, sizeof buffer, "%d", value);
                return buffer;
            }
            break;
        }
        case QX_VALUE_TYPE_BOOL: {
            gboolean value = FALSE;
            if (qx_event_key_value_set_get_boolean(set, data.key.c_str(), nullptr, &value,
                                                   error.error())) {
                // Written as 1 or 0, the same form valueText uses for a bool.
                std::snprintf(buffer, sizeof buffer, "%d", value ? 1 : 0);
                return buffer;
            }
            break;
        }
        case QX_VALUE_TYPE_DOUBLE: {
            gdouble value = 0.0;
            if (qx_event_key_value_set_get_double(set, data.key.c_str(), nullptr, &value,
                                                  error.error())) {
                std::snprintf(buffer, sizeof buffer, "%f", value);
                return buffer;
            }
            break;
        }
        case QX_VALUE_TYPE_STRING: {
            gchar* value = nullptr;
            if (qx_event_key_value_set_get_string(set, data.key.c_str(), nullptr, &value,
                                                  error.error())) {
                // A null string reads as empty; g_free releases the platform's copy only after it
                // has been copied into text.
                std::string text = value != nullptr ? value : "";
                g_free(value);
                return text;
            }
            break;
        }
        default:
            // A valueType outside 0..3 throws here; through deliver and subscribeCallback it is
            // only logged, and that delivery is dropped.
            BOOST_THROW_EXCEPTION(std::invalid_argument("Unknown value type " +
                                                        std::to_string(data.valueType) +
                                                        " of key " + data.key));
    }
    // Reached only when one of the getters above returned false; error then holds the platform's
    // reason.
    BOOST_THROW_EXCEPTION(std::runtime_error(error.makeErrorMessage(
        "qx_event_key_value_set_get (key=" + data.key + ")")));
}

}  // namespace

// One platform handler for the manager's whole life; the mutex names only label the locks.
EventManager::EventManager()
    : handler_(qx_event_handler_new()),
      futureMutex_("future-mutex"),
      subscriptionMutex_("subscription-mutex") {}

// Takes a copy of the ids under the lock, then undeclares them one by one, each call taking
// futureMutex_ itself through isValidDeclarationId.
EventManager::~EventManager() {
    std::vector<uint32_t> ids;
    {
        MutexWrapper lock(futureMutex_, "~EventManager");
        ids = declaredIds_;
    }
    for (uint32_t id : ids) {
        try {
            // undeclareEvent removes nothing from declaredIds_, so an id undeclared earlier is
            // tried again here; its failure is swallowed like any other.
            undeclareEvent(id);
        } catch (...) {
            // Already undeclared, or no logger left at process exit: nothing more to do.
        }
    }
    // Freed before the members go: no callback of the handler runs after this.
    handler_.reset();
}

// Streams whichever alternative the variant holds with default stream formatting, so 3.5 gives
// "3.5", 3.14159265 gives "3.14159" (six significant digits), true gives "1" and "abc" stays
// "abc".
std::string EventManager::valueText(const Value& value) {
    std::ostringstream text;
    std::visit(
        [&text](const auto& item) {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, bool>) {
                text << (item ? 1 : 0);
            } else {
                text << item;
            }
        },
        value);
    return text.str();
}

void EventManager::setEventKeyValueNiceName(QXEventKeyValueSet* set, const std::string& key,
                                            const char* nameSpace, int32_t value,
                                            const std::string& keyNiceName,
                                            const std::string& valueNiceName) {
    // Copied into a gint so the platform gets a pointer to its own integer type.
    const gint platformValue = value;
    addKeyValue(set, key, nameSpace, &platformValue, QX_VALUE_TYPE_INT, keyNiceName,
                valueNiceName);
}

void EventManager::setEventKeyValueNiceName(QXEventKeyValueSet* set, const std::string& key,
                                            const char* nameSpace, bool value,
                                            const std::string& keyNiceName,
                                            const std::string& valueNiceName) {
    // The platform reads a gboolean (an int), never a one-byte bool.
    const gboolean platformValue = value ? TRUE : FALSE;
    addKeyValue(set, key, nameSpace, &platformValue, QX_VALUE_TYPE_BOOL, keyNiceName,
                valueNiceName);
}

void EventManager::setEventKeyValueNiceName(QXEventKeyValueSet* set, const std::string& key,
                                            const char* nameSpace, double value,
                                            const std::string& keyNiceName,
                                            const std::string& valueNiceName) {
    // Copied into a gdouble so the pointer handed over is of the platform's double type.
    const gdouble platformValue = value;
    addKeyValue(set, key, nameSpace, &platformValue, QX_VALUE_TYPE_DOUBLE, keyNiceName,
                valueNiceName);
}

void EventManager::setEventKeyValueNiceName(QXEventKeyValueSet* set, const std::string& key,
                                            const char* nameSpace, const std::string& value,
                                            const std::string& keyNiceName,
                                            const std::string& valueNiceName) {
    // The pointer into value stays valid for the whole call.
    addKeyValue(set, key, nameSpace, value.c_str(), QX_VALUE_TYPE_STRING, keyNiceName,
                valueNiceName);
}

// Picks the overload that matches the variant's alternative exactly, so an int32_t goes to the
// int32_t form and never to the bool one.
void EventManager::setEventKeyValueNiceNameCommon(QXEventKeyValueSet* set, const std::string& key,
                                                  const char* nameSpace, const Value& value,
                                                  const std::string& keyNiceName,
                                                  const std::string& valueNiceName) {
    std::visit(
        [&](const auto& item) {
            setEventKeyValueNiceName(set, key, nameSpace, item, keyNiceName, valueNiceName);
        },
        value);
}

// Only Data and Source mark the key; any other type leaves it unmarked and throws nothing.
void EventManager::setEventValueMark(QXEventKeyValueSet* set, const std::string& key,
                                     int32_t type) {
    QuillonUtility::Error error;
    if (type == Data) {
        if (!qx_event_key_value_set_mark_as_data(set, key.c_str(), EMPTY_NAMESPACE,
                                                 error.error())) {
            logAndThrow<FailMarkValueTypeException>("qx_event_key_value_set_mark_as_data: " +
                                                    error.message());
        }
    } else if (type == Source) {
        if (!qx_event_key_value_set_mark_as_source(set, key.c_str(), EMPTY_NAMESPACE,
                                                   error.error())) {
            logAndThrow<FailMarkValueTypeException>("qx_event_key_value_set_mark_as_source: " +
                                                    error.message());
        }
    }
}

// For each item, the key gets its initial value with niceName as the key's nice name and an empty
// value nice name, and is then marked by type.
void EventManager::setEventData(QXEventKeyValueSet* set, const std::vector<EventData>& data) {
    for (const EventData& item : data) {
        setEventKeyValueNiceNameCommon(set, item.key, EMPTY_NAMESPACE, item.initialValue,
                                       item.niceName, "");
        setEventValueMark(set, item.key, item.type);
    }
}

// Builds the set as topic0 "EmbraPlatform", topic1 and topic2 (each using its name as the key nice
// name), then the data items; declares it, and records the id as known but not yet confirmed.
uint32_t EventManager::declareEvent(const EventElement& element, bool stateless) {
    KeyValueSet set(qx_event_key_value_set_new());
    setEventKeyValueNiceName(set.get(), "topic0", TOPIC_NAMESPACE, std::string("EmbraPlatform"),
                             "", "");
    setEventKeyValueNiceName(set.get(), "topic1", TOPIC_NAMESPACE, element.topic1Name,
                             element.topic1Name, element.topic1NiceName);
    setEventKeyValueNiceName(set.get(), "topic2", TOPIC_NAMESPACE, element.topic2Name,
                             element.topic2Name, element.topic2NiceName);
    setEventData(set.get(), element.data);

    QuillonUtility::Error error;
    guint id = 0;
    // The declare call registers declareCallback with this manager, so a confirmation may arrive
    // at any moment after it returns, even before the lock below is taken.
    if (!qx_event_handler_declare(handler_.get(), set.get(), stateless ? TRUE : FALSE, &id,
                                  &EventManager::declareCallback, this, error.error())) {
        // A failed declaration records nothing, and the set is still freed by its KeyValueSet.
        logAndThrow<FailDeclareEventException>("qx_event_handler_declare: " + error.message());
    }
    {
        MutexWrapper lock(futureMutex_, "declareEvent");
        declaredIds_.push_back(id);
        // A confirmation that already arrived keeps its flag.
        completion_.emplace(id, false);
    }
    auto line = logAt(Logger::INFO);
    // The INFO line lists the id, both topics, the stateless flag and each initial value as
    // valueText shows it.
    line << "Event has been declared:" << " declId=" << id << " " << element.topic1Name << "."
         << element.topic2Name << " stateless=" << (stateless ? 1 : 0);
    for (const EventData& item : element.data) {
        line << " " << item.key << "=" << valueText(item.initialValue);
    }
    return id;
}

void EventManager::undeclareEvent(uint32_t declarationId) {
    // Only ids returned by declareEvent pass; the id then stays in declaredIds_ and completion_,
    // so the destructor undeclares it again.
    if (!isValidDeclarationId(declarationId)) {
        logAndThrow<InvalidDeclarationIdException>("Invalid declarationId:" +
                                                   std::to_string(declarationId));
    }
    QuillonUtility::Error error;
    if (!qx_event_handler_undeclare(handler_.get(), declarationId, error.error())) {
        logAndThrow<FailUndeclareEventException>("qx_event_handler_undeclare: " +
                                                 error.message());
    }
    logAt(Logger::INFO) << "Event has been undeclared:" << " declId=" << declarationId;
}

// Linear search over every declared id, under futureMutex_.
bool EventManager::isValidDeclarationId(uint32_t declarationId) {
    MutexWrapper lock(futureMutex_, "isValidDeclarationId");
    for (uint32_t id : declaredIds_) {
        if (id == declarationId) {
            return true;
        }
    }
    return false;
}

void EventManager::sendEventCommon(uint32_t declarationId,
                                   const std::vector<EventKeyValuePair>& items) {
    // Both callers, sendEvent and completeDeclaration, already hold futureMutex_; it is taken
    // again here and in isValidDeclarationId.
    if (!isValidDeclarationId(declarationId)) {
        logAndThrow<InvalidDeclarationIdException>("Invalid declarationId:" +
                                                   std::to_string(declarationId));
    }
    {
        MutexWrapper lock(futureMutex_, "sendEventCommon");
        const auto flag = completion_.find(declarationId);
        // An id that has no entry yet, or whose confirmation has not come, is refused.
        if (flag == completion_.end() || !flag->second) {
            logAndThrow<IncompleteEventDeclarationException>("Incomplete declarationId:" +
                                                             std::to_string(declarationId));
        }
    }
    // Only values go into the set here, with empty nice names and nothing marked.
    KeyValueSet set(qx_event_key_value_set_new());
    for (const EventKeyValuePair& item : items) {
        setEventKeyValueNiceNameCommon(set.get(), item.key, EMPTY_NAMESPACE, item.value, "", "");
    }
    // GTimeVal and g_get_current_time are deprecated in GLib; the macros silence those warnings
    // for just these lines.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GTimeVal now;
    g_get_current_time(&now);
    // The event is destroyed before the set, since locals go in reverse order of declaration.
    std::unique_ptr<QXEvent, EventDeleter> event(qx_event_new(set.get(), &now));
    G_GNUC_END_IGNORE_DEPRECATIONS
    QuillonUtility::Error error;
    if (!qx_event_handler_send_event(handler_.get(), declarationId, event.get(), error.error())) {
        logAndThrow<FailSendEventException>("qx_event_handler_send_event: " + error.message());
    }
    // The DEBUG line is written only after the platform accepted the send.
    auto line = logAt(Logger::DEBUG);
    line << "Event declId=" << declarationId;
    for (const EventKeyValuePair& item : items) {
        line << " " << item.key << "=" << valueText(item.value);
    }
}

std::shared_ptr<Future> EventManager::sendEvent(uint32_t declarationId,
                                                const std::vector<EventKeyValuePair>& items) {
    // The whole call runs under futureMutex_, so it cannot interleave with completeDeclaration
    // draining the held-back sends.
    MutexWrapper lock(futureMutex_, "sendEvent");
    auto future = std::make_shared<Future>();
    // operator[] inserts false for an id not yet in completion_, so such a send is held back
    // rather than refused.
    if (completion_[declarationId]) {
        try {
            sendEventCommon(declarationId, items);
        } catch (const FailSendEventException& error) {
            // The Future is rejected before the same message is thrown again to the caller.
            future->reject();
            BOOST_THROW_EXCEPTION(FailSendEventException(error.what()));
        }
        future->resolve();
    } else {
        // Held-back sends queue per id in call order, and completeDeclaration sends them in that
        // order.
        pendingSends_[declarationId].push_back(SendEventFuture{future, items});
    }
    return future;
}

void EventManager::completeDeclaration(uint32_t declarationId) {
    // The flag is set and the held-back sends go out under the same lock that sendEvent holds,
    // so a direct send cannot overtake them (a stateful event would otherwise end up in the
    // state of the older send).
    MutexWrapper lock(futureMutex_, "declareCallback");
    // The flag is set before the drain so each held-back send passes the confirmation check in
    // sendEventCommon.
    completion_[declarationId] = true;
    std::vector<SendEventFuture> held;
    const auto pending = pendingSends_.find(declarationId);
    if (pending != pendingSends_.end()) {
        // The queue is moved out and erased first, so it is gone even if a send or a completion
        // below throws.
        held = std::move(pending->second);
        pendingSends_.erase(pending);
    }
    // Each failing send is logged and its Future rejected; the loop goes on with the next one.
    for (const SendEventFuture& send : held) {
        bool sent = false;
        try {
            sendEventCommon(declarationId, send.items);
            sent = true;
        } catch (const std::exception& error) {
            logAt(Logger::ERROR) << "Held-back event send failed: declId=" << declarationId
                                 << " " << error.what();
        }
        // A failing completion callback of one send must not keep the later ones back.
        try {
            if (sent) {
                send.future->resolve();
            } else {
                send.future->reject();
            }
        } catch (const std::exception& error) {
            logAt(Logger::ERROR) << "Event send completion failed: declId=" << declarationId
                                 << " " << error.what();
        }
    }
}

// Static trampoline for the platform's confirmation; userData is the manager passed at
// declaration, and every exception, including a failure to log, ends here so nothing unwinds into
// the platform.
void EventManager::declareCallback(guint declarationId, gpointer userData) {
    try {
        static_cast<EventManager*>(userData)->completeDeclaration(declarationId);
    } catch (const std::exception& error) {
        try {
            logAt(Logger::ERROR) << "Event declaration callback failed: declId=" << declarationId
                                 << " " << error.what();
        } catch (...) {
        }
    } catch (...) {
    }
}

// The filter set is built before the lock; the three topics carry fixed values and each data key
// matches any value of its type.
uint32_t EventManager::subscribeEventCallback(const SubscribeEventElement& element,
                                              SubscribeCallback callback, void* userData) {
    KeyValueSet set(qx_event_key_value_set_new());
    addWildcard(set.get(), "topic0", "tns1", &element.topic0, QX_VALUE_TYPE_STRING);
    addWildcard(set.get(), "topic1", TOPIC_NAMESPACE, &element.topic1, QX_VALUE_TYPE_STRING);
    addWildcard(set.get(), "topic2", TOPIC_NAMESPACE, &element.topic2, QX_VALUE_TYPE_STRING);
    for (const SubscribeEventData& data : element.data) {
        addWildcard(set.get(), data.key, nullptr, nullptr, data.valueType);
    }

    // deliver takes this same lock, so a delivery that arrives while the platform's subscribe call
    // runs waits until the entry below is stored.
    MutexWrapper lock(subscriptionMutex_, "subscribeEventCallback");
    QuillonUtility::Error error;
    guint id = 0;
    if (!qx_event_handler_subscribe(handler_.get(), set.get(), &id,
                                    &EventManager::subscribeCallback, this, error.error())) {
        logAndThrow<FailSubscribeEventException>("qx_event_handler_subscribe: " +
                                                 error.message());
    }
    // Stored under the platform's id, replacing any entry already there; data is kept so deliver
    // knows which keys to read and how.
    subscriptions_[id] = subscribeParam{userData, std::move(callback), element.data};
    return id;
}

void EventManager::deliver(uint32_t subscriptionId, QXEvent* event) {
    // A copy of the entry is taken under the lock, so the callback below runs with no lock held.
    subscribeParam param;
    {
        MutexWrapper lock(subscriptionMutex_, "subscribeCallback");
        const auto found = subscriptions_.find(subscriptionId);
        if (found == subscriptions_.end()) {
            // A delivery for an id that has no entry throws; subscribeCallback logs it and drops
            // that delivery.
            BOOST_THROW_EXCEPTION(std::out_of_range("Unknown subscription id " +
                                                    std::to_string(subscriptionId)));
        }
        param = found->second;
    }
    const QXEventKeyValueSet* set = qx_event_get_key_value_set(event);
    std::map<std::string, std::string> values;
    for (const SubscribeEventData& data : param.data) {
        // Each subscribed key is read in its own type as text; a key listed twice keeps its last
        // reading.
        values[data.key] = readValueText(set, data);
    }
    // Called outside the lock: a callback may subscribe again.
    param.callback(subscriptionId, values, param.userData);
}

// Static trampoline for deliveries; like declareCallback it lets no exception reach the platform.
void EventManager::subscribeCallback(guint subscriptionId, QXEvent* event, gpointer userData) {
    try {
        static_cast<EventManager*>(userData)->deliver(subscriptionId, event);
    } catch (const std::exception& error) {
        try {
            logAt(Logger::ERROR) << "Event delivery failed: subscriptionId=" << subscriptionId
                                 << " " << error.what();
        } catch (...) {
        }
    } catch (...) {
    }
}

}  // namespace Embra
}  // namespace Corvane
