// The platform's event service: declared events with held-back sends, and subscriptions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <boost/exception/exception.hpp>
#include <qx_event.h>

#include "common/application/ComponentStatus.h"
#include "common/thread/Future.h"
#include "common/thread/Mutex.h"

namespace Corvane {
namespace Embra {

// Declarations complete asynchronously: a send issued before the platform confirmed its
// declaration is held back and goes out from the confirmation, and every send's Future resolves
// once the event has gone out. Platform callbacks arrive on the GLib main loop; sendEvent may be
// called from any thread.
class EventManager {
public:
    // The alternatives' indexes are the platform's value-type codes: int, bool, double, text.
    using Value = std::variant<int32_t, bool, double, std::string>;

    enum EventType : int32_t { Data = 0, Source = 1 };

    struct EventData {
        std::string key;
        std::string niceName;
        int32_t type;  // EventType; other values leave the key unmarked
        Value initialValue;
    };
    struct EventElement {
        std::string topic1Name;
        std::string topic1NiceName;
        std::string topic2Name;
        std::string topic2NiceName;
        std::vector<EventData> data;
    };
    struct EventKeyValuePair {
        std::string key;
        Value value;
    };
    struct SendEventFuture {
        std::shared_ptr<Future> future;
        std::vector<EventKeyValuePair> items;
    };
    struct SubscribeEventData {
        std::string key;
        int32_t valueType;  // 0 int, 1 bool, 2 double, 3 text
    };
    struct SubscribeEventElement {
        std::string topic0;
        std::string topic1;
        std::string topic2;
        std::vector<SubscribeEventData> data;
    };
    // (subscription id, key -> value as text, user data)
    using SubscribeCallback =
        std::function<void(uint32_t, const std::map<std::string, std::string>&, void*)>;
    struct subscribeParam {
        void* userData;
        SubscribeCallback callback;
        std::vector<SubscribeEventData> data;
    };

#define VISTREL_EVENT_EXCEPTION(Name, Base)                                            \
    class Name : public virtual boost::exception, public Base {                        \
    public:                                                                            \
        explicit Name(const std::string& message) : Base(message) {}                   \
    }
    VISTREL_EVENT_EXCEPTION(InvalidEventSetException, std::runtime_error);
    VISTREL_EVENT_EXCEPTION(FailAddEventKeyValueException, std::runtime_error);
    VISTREL_EVENT_EXCEPTION(FailAddNiceNameException, std::runtime_error);
    VISTREL_EVENT_EXCEPTION(FailMarkValueTypeException, std::runtime_error);
    CORVANE_EMBRA_STATUS_EXCEPTION(FailDeclareEventException, std::runtime_error, Event, DeclareEventFailure);
    CORVANE_EMBRA_STATUS_EXCEPTION(FailUndeclareEventException, std::runtime_error, Event, UndeclareEventFailure);
    CORVANE_EMBRA_STATUS_EXCEPTION(FailSendEventException, std::runtime_error, Event, SendEventFailure);
    VISTREL_EVENT_EXCEPTION(FailSubscribeEventException, std::runtime_error);
    VISTREL_EVENT_EXCEPTION(IncompleteEventDeclarationException, std::runtime_error);
    VISTREL_EVENT_EXCEPTION(InvalidDeclarationIdException, std::invalid_argument);
#undef VISTREL_EVENT_EXCEPTION

    EventManager();
    // Undeclares every declared id, then frees the handler; never throws.
    ~EventManager();
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // Declares under the topics "EmbraPlatform" / topic 1 / topic 2 (namespace "tnsquillon").
    uint32_t declareEvent(const EventElement& element, bool stateless);
    void undeclareEvent(uint32_t declarationId);
    // Sends now when the declaration is confirmed, else holds the send back; the Future resolves
    // when the event has gone out.
    std::shared_ptr<Future> sendEvent(uint32_t declarationId,
                                      const std::vector<EventKeyValuePair>& items);
    uint32_t subscribeEventCallback(const SubscribeEventElement& element,
                                    SubscribeCallback callback, void* userData);

    // Platform callbacks (user data: the manager). Nothing thrown inside leaves them.
    static void declareCallback(guint declarationId, gpointer userData);
    static void subscribeCallback(guint subscriptionId, QXEvent* event, gpointer userData);

    static void setEventKeyValueNiceName(QXEventKeyValueSet* set, const std::string& key,
                                         const char* nameSpace, int32_t value,
                                         const std::string& keyNiceName,
                                         const std::string& valueNiceName);
    static void setEventKeyValueNiceName(QXEventKeyValueSet* set, const std::string& key,
                                         const char* nameSpace, bool value,
                                         const std::string& keyNiceName,
                                         const std::string& valueNiceName);
    static void setEventKeyValueNiceName(QXEventKeyValueSet* set, const std::string& key,
                                         const char* nameSpace, double value,
                                         const std::string& keyNiceName,
                                         const std::string& valueNiceName);
    static void setEventKeyValueNiceName(QXEventKeyValueSet* set, const std::string& key,
                                         const char* nameSpace, const std::string& value,
                                         const std::string& keyNiceName,
                                         const std::string& valueNiceName);
    static void setEventKeyValueNiceNameCommon(QXEventKeyValueSet* set, const std::string& key,
                                               const char* nameSpace, const Value& value,
                                               const std::string& keyNiceName,
                                               const std::string& valueNiceName);
    static void setEventData(QXEventKeyValueSet* set, const std::vector<EventData>& data);
    static void setEventValueMark(QXEventKeyValueSet* set, const std::string& key,
                                  int32_t type);

    bool isValidDeclarationId(uint32_t declarationId);
    // Sends at once; the declaration must be known and confirmed.
    void sendEventCommon(uint32_t declarationId, const std::vector<EventKeyValuePair>& items);

    // The value as the logs and subscription deliveries show it (bool as 1 or 0).
    static std::string valueText(const Value& value);

private:
    void completeDeclaration(uint32_t declarationId);
    void deliver(uint32_t subscriptionId, QXEvent* event);

    struct HandlerDeleter {
        void operator()(QXEventHandler* handler) const { qx_event_handler_free(handler); }
    };

    std::unique_ptr<QXEventHandler, HandlerDeleter> handler_;
    // Everything below up to the subscriptions is guarded by futureMutex_.
    std::vector<uint32_t> declaredIds_;
    std::map<uint32_t, bool> completion_;
    std::map<uint32_t, std::vector<SendEventFuture>> pendingSends_;
    Mutex futureMutex_;
    // Held across the platform's subscribe call, so a delivery never misses its entry.
    Mutex subscriptionMutex_;
    std::map<uint32_t, subscribeParam> subscriptions_;
};

}  // namespace Embra
}  // namespace Corvane
