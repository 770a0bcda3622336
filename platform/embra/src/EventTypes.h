// The platform's event key/value sets and events, shared by the event service, PTZ and HTTP.
#pragma once

#include "qx_event.h"

#include <string>
#include <vector>

struct EmbraKeyValue {
    std::string key;
    std::string nameSpace;  // "" for none
    QXValueType type = QX_VALUE_TYPE_STRING;
    bool hasValue = false;
    gint intValue = 0;
    gboolean boolValue = FALSE;
    gdouble doubleValue = 0.0;
    std::string stringValue;
    std::string keyNiceName;
    std::string valueNiceName;
    bool isData = false;
    bool isSource = false;

    bool sameValue(const EmbraKeyValue& other) const;
};

struct _QXEventKeyValueSet {
    std::vector<EmbraKeyValue> entries;

    // Exact (key, namespace) match; with an empty namespace, else the first key of that name.
    const EmbraKeyValue* find(const std::string& key, const std::string& ns,
                              bool anyNamespaceIfEmpty) const;
    EmbraKeyValue* find(const std::string& key, const std::string& ns, bool anyNamespaceIfEmpty);
};

struct _QXEvent {
    _QXEventKeyValueSet set;
    gint64 timeUs = 0;
};

namespace embra {
// Adds a typed value without going through the C interface.
void addValue(_QXEventKeyValueSet& set, const std::string& key, const std::string& ns,
              QXValueType type, gint i, gboolean b, gdouble d, const std::string& s);
// The JSON record of an event as logged and streamed.
std::string eventJson(const _QXEventKeyValueSet& set, gint64 timeUs, guint declaration,
                      bool stateless, const char* origin);
// Does the event set hold everything the subscription set asks for?
bool subscriptionMatches(const _QXEventKeyValueSet& subscription, const _QXEventKeyValueSet& event);
}  // namespace embra
