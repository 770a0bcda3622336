// The event service: key/value sets, declarations, sends, subscriptions and the event log.
#include "EventTypes.h"
#include "MainQueue.h"
#include "Platform.h"
#include "embra_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

G_DEFINE_QUARK(qx - event - error - quark, qx_event_error)

struct _QXEventHandler {
    // Declarations and subscriptions record this id rather than the pointer; a handler counts as
    // alive only while its id is in the bus's handler set.
    guint64 id;
};

// Two entries are equal only when they have the same type and both hold a value, so two valueless
// entries never compare equal. Booleans compare by truth, so 2 and TRUE match; doubles compare
// exactly; any type other than INT, BOOL and DOUBLE compares as strings.
bool EmbraKeyValue::sameValue(const EmbraKeyValue& other) const {
    if (type != other.type || !hasValue || !other.hasValue)
        return false;
    switch (type) {
        case QX_VALUE_TYPE_INT:
            return intValue == other.intValue;
        case QX_VALUE_TYPE_BOOL:
            return (boolValue != FALSE) == (other.boolValue != FALSE);
        case QX_VALUE_TYPE_DOUBLE:
            return doubleValue == other.doubleValue;
        default:
            return stringValue == other.stringValue;
    }
}

// Looks for the exact key and namespace first. Only when ns is empty and the fallback is allowed
// does it take the first entry with that key in any namespace: with an entry ("topic0", "tns1"),
// find("topic0", "", true) returns it and find("topic0", "", false) does not.
const EmbraKeyValue* _QXEventKeyValueSet::find(const std::string& key, const std::string& ns,
                                               bool anyNamespaceIfEmpty) const {
    for (const auto& e : entries)
        if (e.key == key && e.nameSpace == ns)
            return &e;
    if (ns.empty() && anyNamespaceIfEmpty)
        for (const auto& e : entries)
            if (e.key == key)
                return &e;
    return nullptr;
}

EmbraKeyValue* _QXEventKeyValueSet::find(const std::string& key, const std::string& ns,
                                         bool anyNamespaceIfEmpty) {
    return const_cast<EmbraKeyValue*>(
        static_cast<const _QXEventKeyValueSet*>(this)->find(key, ns, anyNamespaceIfEmpty));
}

namespace embra {

// Overwrites the entry with the same key and namespace, or appends a new one, and always marks it
// as holding a value. The nice names and the data and source flags of an existing entry are kept;
// the unused value fields take the zeros passed in.
void addValue(_QXEventKeyValueSet& set, const std::string& key, const std::string& ns,
              QXValueType type, gint i, gboolean b, gdouble d, const std::string& s) {
    EmbraKeyValue* e = set.find(key, ns, false);
    if (!e) {
        set.entries.emplace_back();
        e = &set.entries.back();
        e->key = key;
        e->nameSpace = ns;
    }
    e->type = type;
    e->hasValue = true;
    e->intValue = i;
    e->boolValue = b;
    e->doubleValue = d;
    e->stringValue = s;
}

// Each subscription entry must be found in the event, with an empty namespace matching any
// namespace, and must hold a value of the same type. A subscription entry with a value must also
// match it exactly; one without a value matches any value. A subscription with no entries matches
// every event, and extra keys in the event are ignored.
bool subscriptionMatches(const _QXEventKeyValueSet& subscription,
                         const _QXEventKeyValueSet& event) {
    for (const auto& want : subscription.entries) {
        const EmbraKeyValue* have = event.find(want.key, want.nameSpace, true);
        if (!have || !have->hasValue || have->type != want.type)
            return false;
        if (want.hasValue && !want.sameValue(*have))
            return false;
    }
    return true;
}

namespace {

std::string str(const gchar* s) {
    return s ? s : "";
}

// set holds the declared keys and, after each send, the latest values, so every published event
// carries the whole declared state. confirmed stays false until confirmDeclaration runs on the
// main loop, and sends are refused until then.
struct Declaration {
    guint64 handler;
    _QXEventKeyValueSet set;  // topics and data keys with their current values
    bool stateless;
    bool confirmed = false;
    QXDeclarationCompleteCallback callback;
    gpointer userData;
};

struct Subscription {
    guint64 handler;
    _QXEventKeyValueSet set;
    QXSubscriptionCallback callback;
    gpointer userData;
};

// mutex guards the handler set, both maps and the two plain counters; logMutex only serializes
// writes to the event log, so logging never holds the main lock. nextHandler is atomic because it
// is incremented before the lock is taken. All ids start at 1 and count up.
struct EventBus {
    std::mutex mutex;
    std::set<guint64> handlers;
    std::map<guint, Declaration> declarations;
    std::map<guint, Subscription> subscriptions;
    guint nextDeclaration = 1;
    guint nextSubscription = 1;
    std::atomic<guint64> nextHandler{1};
    std::mutex logMutex;
};

EventBus& bus() {
    static EventBus* b = new EventBus;  // lives until exit: queued main-loop work refers to it
    return *b;
}

// Runs on the main loop: confirms a declaration unless it was undeclared meanwhile.
void confirmDeclaration(guint id) {
    // The callback is read under the lock but called after the lock is released, because
    // std::mutex is not recursive and the callback may call back into the service, for example to
    // send on this declaration.
    QXDeclarationCompleteCallback callback = nullptr;
    gpointer userData = nullptr;
    {
        std::lock_guard<std::mutex> lock(bus().mutex);
        auto it = bus().declarations.find(id);
        if (it == bus().declarations.end())
            return;
        // Set before the callback runs, so a send from inside the callback succeeds.
        it->second.confirmed = true;
        callback = it->second.callback;
        userData = it->second.userData;
    }
    if (callback) {
        try {
            callback(id, userData);
        } catch (...) {
            g_warning("a declaration callback threw an exception; it was dropped");
        }
    }
}

// Runs on the main loop: hands an event to every matching subscription that still exists.
void deliverToSubscribers(const _QXEvent* event) {
    // Matching ids are collected under the lock, and each is looked up again before its call. A
    // subscription removed by an earlier callback in this pass is skipped, and one added during
    // the pass does not get this event.
    std::vector<guint> matching;
    {
        std::lock_guard<std::mutex> lock(bus().mutex);
        for (const auto& [id, sub] : bus().subscriptions)
            if (subscriptionMatches(sub.set, event->set))
                matching.push_back(id);
    }
    for (guint id : matching) {
        QXSubscriptionCallback callback = nullptr;
        gpointer userData = nullptr;
        {
            std::lock_guard<std::mutex> lock(bus().mutex);
            auto it = bus().subscriptions.find(id);
            if (it == bus().subscriptions.end())
                continue;
            callback = it->second.callback;
            userData = it->second.userData;
        }
        _QXEvent copy = *event;  // the callback may not keep or change ours
        try {
            callback(id, &copy, userData);
        } catch (...) {
            g_warning("a subscription callback threw an exception; it was dropped");
        }
    }
}

// Each call creates the directory, then opens, appends to and closes the file. A failure only logs
// a warning; the event is still streamed and delivered.
void appendToLog(const std::string& line) {
    std::string path = rootPath(EMBRA_EVENT_LOG);
    g_autofree gchar* dir = g_path_get_dirname(path.c_str());
    std::lock_guard<std::mutex> lock(bus().logMutex);
    makeDirs(dir, nullptr);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        g_warning("cannot open the event log %s: %s", path.c_str(), std::strerror(errno));
        return;
    }
    std::string record = line + "\n";
    // O_APPEND with one write keeps lines whole between writers.
    if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()))
        g_warning("cannot write the event log %s", path.c_str());
    ::close(fd);
}

// Log, stream and deliver; never waits for the main loop.
void publish(const _QXEventKeyValueSet& set, gint64 timeUs, guint declaration, bool stateless,
             const char* origin) {
    // Logging and streaming happen at once on the calling thread, in that order, and only delivery
    // is queued. The shared_ptr keeps the copied event alive until the queued work runs, so the
    // caller's set may change or be freed right afterwards.
    std::string json = eventJson(set, timeUs, declaration, stateless, origin);
    appendToLog(json);
    httpBroadcastEvent(json);
    auto event = std::make_shared<_QXEvent>(_QXEvent{set, timeUs});
    postToMainLoop([event] { deliverToSubscribers(event.get()); });
}

// Returns false so that callers can end with return invalid(...) in a gboolean function.
bool invalid(GError** error, const char* what) {
    g_set_error(error, QX_EVENT_ERROR, QX_EVENT_ERROR_INVALID_ARGUMENT, "Invalid argument: %s",
                what);
    return false;
}

bool handlerAlive(QXEventHandler* handler) {
    // Reads the handler set, so the caller must hold bus().mutex.
    return handler != nullptr && bus().handlers.count(handler->id) != 0;
}

// Looks a key up with the any-namespace fallback and tells a missing key (KEY_NOT_FOUND) apart
// from one of another type or without a value (WRONG_TYPE): asking for an INT key as a double
// gives WRONG_TYPE.
const EmbraKeyValue* findTyped(const QXEventKeyValueSet* set, const gchar* key,
                               const gchar* name_space, QXValueType type, GError** error) {
    if (set == nullptr || key == nullptr) {
        invalid(error, "null set or key");
        return nullptr;
    }
    const EmbraKeyValue* e = set->find(key, str(name_space), true);
    if (!e) {
        g_set_error(error, QX_EVENT_ERROR, QX_EVENT_ERROR_KEY_NOT_FOUND, "No key %s in the set",
                    key);
        return nullptr;
    }
    if (e->type != type || !e->hasValue) {
        g_set_error(error, QX_EVENT_ERROR, QX_EVENT_ERROR_WRONG_TYPE,
                    "Key %s holds no value of type %d", key, static_cast<int>(type));
        return nullptr;
    }
    return e;
}

// The four typed getters differ only in the type they ask for and in how the value leaves the set.
template <typename Value, typename Read>
gboolean getTyped(const QXEventKeyValueSet* set, const gchar* key, const gchar* name_space,
                  QXValueType type, Value* value, GError** error, Read read) {
    // A found key with a null value pointer is an invalid argument; when the key is missing,
    // findTyped has already set the error.
    const EmbraKeyValue* e = findTyped(set, key, name_space, type, error);
    if (!e || !value)
        return e ? invalid(error, "null value") : FALSE;
    *value = read(*e);
    return TRUE;
}

}  // namespace

// Publishes a platform event without a declaration: it uses declaration 0 (declaration ids start
// at 1), is always stateless and is stamped with the current time.
bool injectEvent(const _QXEventKeyValueSet* set, GError** error) {
    if (set == nullptr || set->entries.empty())
        return invalid(error, "empty event");
    publish(*set, g_get_real_time(), 0, true, "platform");
    return true;
}

}  // namespace embra

using namespace embra;

extern "C" {

QXEventKeyValueSet* qx_event_key_value_set_new(void) {
    return new _QXEventKeyValueSet;
}

void qx_event_key_value_set_free(QXEventKeyValueSet* set) {
    delete set;
}

// A null value adds or keeps the key without a value, which a subscription treats as matching any
// value of that type. Adding a key that already exists in that namespace replaces its type and
// value in place.
gboolean qx_event_key_value_set_add_key_value(QXEventKeyValueSet* set, const gchar* key,
                                              const gchar* name_space, gconstpointer value,
                                              QXValueType value_type, GError** error) {
    if (set == nullptr)
        return invalid(error, "null set");
    if (key == nullptr || *key == '\0')
        return invalid(error, "empty key");
    // Only types from INT to STRING in enum order are accepted.
    if (value_type < QX_VALUE_TYPE_INT || value_type > QX_VALUE_TYPE_STRING)
        return invalid(error, "value type");
    EmbraKeyValue* e = set->find(key, str(name_space), false);
    if (!e) {
        set->entries.emplace_back();
        e = &set->entries.back();
        e->key = key;
        e->nameSpace = str(name_space);
    }
    e->type = value_type;
    // When value is null, the old value fields stay but are ignored, since the readers here check
    // hasValue first.
    e->hasValue = value != nullptr;
    if (value) {
        switch (value_type) {
            case QX_VALUE_TYPE_INT:
                e->intValue = *static_cast<const gint*>(value);
                break;
            case QX_VALUE_TYPE_BOOL:
                e->boolValue = *static_cast<const gboolean*>(value) ? TRUE : FALSE;
                break;
            case QX_VALUE_TYPE_DOUBLE:
                e->doubleValue = *static_cast<const gdouble*>(value);
                break;
            case QX_VALUE_TYPE_STRING:
                e->stringValue = static_cast<const gchar*>(value);
                break;
        }
    }
    return TRUE;
}

// Unlike the getters, changes need the exact namespace, with no fallback: a key added with a
// namespace is not found with a null one, and a null namespace means the empty one.
static EmbraKeyValue* findForChange(QXEventKeyValueSet* set, const gchar* key,
                                    const gchar* name_space, GError** error) {
    if (set == nullptr || key == nullptr) {
        invalid(error, "null set or key");
        return nullptr;
    }
    EmbraKeyValue* e = set->find(key, str(name_space), false);
    if (!e)
        g_set_error(error, QX_EVENT_ERROR, QX_EVENT_ERROR_KEY_NOT_FOUND,
                    "No key %s (namespace \"%s\") in the set", key, str(name_space).c_str());
    return e;
}

gboolean qx_event_key_value_set_add_nice_names(QXEventKeyValueSet* set, const gchar* key,
                                               const gchar* name_space, const gchar* key_nice_name,
                                               const gchar* value_nice_name, GError** error) {
    EmbraKeyValue* e = findForChange(set, key, name_space, error);
    if (!e)
        return FALSE;
    e->keyNiceName = str(key_nice_name);
    e->valueNiceName = str(value_nice_name);
    return TRUE;
}

gboolean qx_event_key_value_set_mark_as_data(QXEventKeyValueSet* set, const gchar* key,
                                             const gchar* name_space, GError** error) {
    EmbraKeyValue* e = findForChange(set, key, name_space, error);
    if (!e)
        return FALSE;
    e->isData = true;
    return TRUE;
}

gboolean qx_event_key_value_set_mark_as_source(QXEventKeyValueSet* set, const gchar* key,
                                               const gchar* name_space, GError** error) {
    EmbraKeyValue* e = findForChange(set, key, name_space, error);
    if (!e)
        return FALSE;
    e->isSource = true;
    return TRUE;
}

gboolean qx_event_key_value_set_get_integer(const QXEventKeyValueSet* set, const gchar* key,
                                            const gchar* name_space, gint* value, GError** error) {
    return getTyped(set, key, name_space, QX_VALUE_TYPE_INT, value, error,
                    [](const EmbraKeyValue& e) { return e.intValue; });
}

gboolean qx_event_key_value_set_get_boolean(const QXEventKeyValueSet* set, const gchar* key,
                                            const gchar* name_space, gboolean* value,
                                            GError** error) {
    return getTyped(set, key, name_space, QX_VALUE_TYPE_BOOL, value, error,
                    [](const EmbraKeyValue& e) { return e.boolValue; });
}

gboolean qx_event_key_value_set_get_double(const QXEventKeyValueSet* set, const gchar* key,
                                           const gchar* name_space, gdouble* value,
                                           GError** error) {
    return getTyped(set, key, name_space, QX_VALUE_TYPE_DOUBLE, value, error,
                    [](const EmbraKeyValue& e) { return e.doubleValue; });
}

gboolean qx_event_key_value_set_get_string(const QXEventKeyValueSet* set, const gchar* key,
                                           const gchar* name_space, gchar** value, GError** error) {
    return getTyped(set, key, name_space, QX_VALUE_TYPE_STRING, value, error,
                    [](const EmbraKeyValue& e) { return g_strdup(e.stringValue.c_str()); });
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
QXEvent* qx_event_new(QXEventKeyValueSet* set, GTimeVal* time_stamp) {
    if (set == nullptr)
        return nullptr;
    gint64 us = time_stamp
                    ? static_cast<gint64>(time_stamp->tv_sec) * G_USEC_PER_SEC + time_stamp->tv_usec
                    : g_get_real_time();
    return new _QXEvent{*set, us};
}

gint64 qx_event_get_time_stamp_us(const QXEvent* event) {
    return event ? event->timeUs : 0;
}
G_GNUC_END_IGNORE_DEPRECATIONS

void qx_event_free(QXEvent* event) {
    delete event;
}

// Points into the event and stays valid until qx_event_free; changes through it alter the event
// itself.
QXEventKeyValueSet* qx_event_get_key_value_set(QXEvent* event) {
    return event ? &event->set : nullptr;
}

// Starts the main queue first, since confirmations and deliveries are dispatched through it. The
// id comes from the atomic counter before the lock is taken for the insert.
QXEventHandler* qx_event_handler_new(void) {
    ensureMainQueue();
    auto* handler = new _QXEventHandler{bus().nextHandler++};
    std::lock_guard<std::mutex> lock(bus().mutex);
    bus().handlers.insert(handler->id);
    return handler;
}

// Removes the handler's declarations and subscriptions along with it, so confirmations and
// deliveries already queued for them find nothing and do nothing.
void qx_event_handler_free(QXEventHandler* handler) {
    if (handler == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(bus().mutex);
        bus().handlers.erase(handler->id);
        for (auto it = bus().declarations.begin(); it != bus().declarations.end();)
            it = it->second.handler == handler->id ? bus().declarations.erase(it) : std::next(it);
        for (auto it = bus().subscriptions.begin(); it != bus().subscriptions.end();)
            it = it->second.handler == handler->id ? bus().subscriptions.erase(it) : std::next(it);
    }
    delete handler;
}

// Stores a copy of the set under a new id and writes the id before returning. The declaration
// accepts sends only after the main loop has confirmed it and called callback. A dead or unknown
// handler, a null set or id, or an empty set is refused.
gboolean qx_event_handler_declare(QXEventHandler* handler, QXEventKeyValueSet* set,
                                  gboolean stateless, guint* declaration,
                                  QXDeclarationCompleteCallback callback, gpointer user_data,
                                  GError** error) {
    if (set == nullptr || declaration == nullptr)
        return invalid(error, "null set or id");
    if (set->entries.empty())
        return invalid(error, "empty declaration");
    guint id;
    {
        std::lock_guard<std::mutex> lock(bus().mutex);
        if (!handlerAlive(handler))
            return invalid(error, "unknown handler");
        id = bus().nextDeclaration++;
        bus().declarations.emplace(
            id, Declaration{handler->id, *set, stateless != FALSE, false, callback, user_data});
        *declaration = id;
    }
    // Queued now, dispatched by the main loop after this call has returned.
    postToMainLoop([id] { confirmDeclaration(id); });
    return TRUE;
}

// Only the declaring handler may remove a declaration; an unknown id and one owned by another
// handler give the same error.
gboolean qx_event_handler_undeclare(QXEventHandler* handler, guint declaration, GError** error) {
    std::lock_guard<std::mutex> lock(bus().mutex);
    auto it = bus().declarations.find(declaration);
    if (!handlerAlive(handler) || it == bus().declarations.end() ||
        it->second.handler != handler->id) {
        g_set_error(error, QX_EVENT_ERROR, QX_EVENT_ERROR_INVALID_DECLARATION,
                    "Unknown declaration %u", declaration);
        return FALSE;
    }
    bus().declarations.erase(it);
    return TRUE;
}

// Sends need a confirmed declaration owned by this handler. Each event key must be declared with
// the same type and must carry a value; the values are merged into the declared state, and the
// whole state is published with the event's stamp.
gboolean qx_event_handler_send_event(QXEventHandler* handler, guint declaration, QXEvent* event,
                                     GError** error) {
    if (event == nullptr)
        return invalid(error, "null event");
    _QXEventKeyValueSet full;
    bool stateless = false;
    {
        std::lock_guard<std::mutex> lock(bus().mutex);
        auto it = bus().declarations.find(declaration);
        if (!handlerAlive(handler) || it == bus().declarations.end() ||
            it->second.handler != handler->id) {
            g_set_error(error, QX_EVENT_ERROR, QX_EVENT_ERROR_INVALID_DECLARATION,
                        "Unknown declaration %u", declaration);
            return FALSE;
        }
        Declaration& decl = it->second;
        if (!decl.confirmed) {
            g_set_error(error, QX_EVENT_ERROR, QX_EVENT_ERROR_NOT_CONFIRMED,
                        "Declaration %u is not confirmed yet", declaration);
            return FALSE;
        }
        // Check every key before changing anything.
        for (const auto& e : event->set.entries) {
            // An empty namespace in the event matches a declared key in any namespace; a valueless
            // event entry is refused.
            const EmbraKeyValue* declared = decl.set.find(e.key, e.nameSpace, true);
            if (!declared || declared->type != e.type || !e.hasValue) {
                g_set_error(error, QX_EVENT_ERROR, QX_EVENT_ERROR_UNDECLARED_KEY,
                            "Key %s is not a declared key of that type in declaration %u",
                            e.key.c_str(), declaration);
                return FALSE;
            }
        }
        for (const auto& e : event->set.entries) {
            EmbraKeyValue* declared = decl.set.find(e.key, e.nameSpace, true);
            declared->hasValue = true;
            declared->intValue = e.intValue;
            declared->boolValue = e.boolValue;
            declared->doubleValue = e.doubleValue;
            declared->stringValue = e.stringValue;
        }
        // The state is copied under the lock, so a concurrent send cannot change what this one
        // publishes; publish runs after the lock is released.
        full = decl.set;
        stateless = decl.stateless;
    }
    publish(full, event->timeUs, declaration, stateless, "application");
    return TRUE;
}

gboolean qx_event_handler_subscribe(QXEventHandler* handler, QXEventKeyValueSet* set,
                                    guint* subscription, QXSubscriptionCallback callback,
                                    gpointer user_data, GError** error) {
    if (set == nullptr || subscription == nullptr || callback == nullptr)
        return invalid(error, "null set, id or callback");
    // Test fault switch: while this file exists under the platform root, every subscription is
    // refused, as a platform out of resources would.
    gchar* refuse = embra_root_path("/run/embra/faults/refuse-subscriptions");
    const bool refused = refuse != nullptr && g_file_test(refuse, G_FILE_TEST_EXISTS);
    g_free(refuse);
    if (refused) {
        g_set_error(error, QX_EVENT_ERROR, QX_EVENT_ERROR_FAILED,
                    "Subscriptions are refused (run/embra/faults/refuse-subscriptions)");
        return FALSE;
    }
    // Matching happens on the main loop at delivery time, so a new subscription also gets events
    // that were published earlier but not yet delivered.
    std::lock_guard<std::mutex> lock(bus().mutex);
    if (!handlerAlive(handler))
        return invalid(error, "unknown handler");
    guint id = bus().nextSubscription++;
    bus().subscriptions.emplace(id, Subscription{handler->id, *set, callback, user_data});
    *subscription = id;
    return TRUE;
}

// Only the subscribing handler may remove a subscription; deliveries still queued skip it, because
// each one looks the id up before calling.
gboolean qx_event_handler_unsubscribe(QXEventHandler* handler, guint subscription, GError** error) {
    std::lock_guard<std::mutex> lock(bus().mutex);
    auto it = bus().subscriptions.find(subscription);
    if (!handlerAlive(handler) || it == bus().subscriptions.end() ||
        it->second.handler != handler->id) {
        g_set_error(error, QX_EVENT_ERROR, QX_EVENT_ERROR_INVALID_SUBSCRIPTION,
                    "Unknown subscription %u", subscription);
        return FALSE;
    }
    bus().subscriptions.erase(it);
    return TRUE;
}

}  // extern "C"
