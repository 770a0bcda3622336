// JSON of events: the logged/streamed record, and the body of an injected platform event.
#define PICOJSON_USE_INT64
#include <picojson.h>

#include "EventTypes.h"
#include "Platform.h"

#include <cmath>
#include <limits>
#include <memory>

namespace embra {

// Builds the one-line JSON record that is logged and streamed for each published event: the time
// as text and in microseconds, the declaration id, the stateless flag, the origin, and the entries
// split into "topics" and "data", with each entry's namespace listed under "namespaces" by key. An
// entry without a value becomes null.
std::string eventJson(const _QXEventKeyValueSet& set, gint64 timeUs, guint declaration,
                      bool stateless, const char* origin) {
    picojson::object topics, data, namespaces;
    for (const auto& e : set.entries) {
        picojson::value v;
        if (!e.hasValue) {
            v = picojson::value();
        } else {
            switch (e.type) {
                case QX_VALUE_TYPE_INT:
                    v = picojson::value(static_cast<int64_t>(e.intValue));
                    break;
                case QX_VALUE_TYPE_BOOL:
                    v = picojson::value(e.boolValue != FALSE);
                    break;
                case QX_VALUE_TYPE_DOUBLE:
                    // JSON has no NaN or infinity, so such doubles are written as null.
                    v = std::isfinite(e.doubleValue) ? picojson::value(e.doubleValue)
                                                     : picojson::value();
                    break;
                default:
                    v = picojson::value(e.stringValue);
                    break;
            }
        }
        // A topic key is "topic" followed by one or more characters that are all digits: "topic0"
        // and "topic12" are topics, while "topic" and "topicA" go to data.
        bool topic = e.key.size() > 5 && e.key.compare(0, 5, "topic") == 0 &&
                     e.key.find_first_not_of("0123456789", 5) == std::string::npos;
        (topic ? topics : data)[e.key] = v;
        // All three objects are keyed by key alone, so equal keys in different namespaces share
        // one slot and the later entry wins.
        if (!e.nameSpace.empty())
            namespaces[e.key] = picojson::value(e.nameSpace);
    }
    // When GLib cannot represent the seconds, the date part of the stamp stays empty.
    g_autoptr(GDateTime) when = g_date_time_new_from_unix_utc(timeUs / G_USEC_PER_SEC);
    g_autofree gchar* iso = when ? g_date_time_format(when, "%Y-%m-%dT%H:%M:%S") : g_strdup("");
    // The double remainder keeps the fraction in 0..999999 for negative input too: -1 % 1000000 is
    // -1, and adding 1000000 gives 999999. A fraction of 123 prints as 000123.
    g_autofree gchar* stamp = g_strdup_printf(
        "%s.%06dZ", iso,
        static_cast<int>(((timeUs % G_USEC_PER_SEC) + G_USEC_PER_SEC) % G_USEC_PER_SEC));
    picojson::object o;
    o["time"] = picojson::value(std::string(stamp));
    o["time_us"] = picojson::value(static_cast<int64_t>(timeUs));
    o["declaration"] = picojson::value(static_cast<int64_t>(declaration));
    o["stateless"] = picojson::value(stateless);
    o["origin"] = picojson::value(std::string(origin));
    o["topics"] = picojson::value(topics);
    o["data"] = picojson::value(data);
    o["namespaces"] = picojson::value(namespaces);
    return picojson::value(o).serialize();
}

// Parses an injected event's body into a new set that the caller owns. On rejection it returns
// nullptr and stores a message in *error when error is non-null.
_QXEventKeyValueSet* eventSetFromJson(const std::string& json, std::string* error) {
    auto fail = [&](const std::string& why) -> _QXEventKeyValueSet* {
        if (error)
            *error = why;
        return nullptr;
    };
    picojson::value root;
    std::string parseError;
    try {
        parseError = picojson::parse(root, json);
    } catch (const std::exception& e) {  // picojson throws for numbers beyond a double, e.g. 1e999
        return fail(std::string("invalid JSON: ") + e.what());
    }
    if (!parseError.empty())
        return fail("invalid JSON: " + parseError);
    if (!root.is<picojson::object>())
        return fail("the body must be a JSON object");
    const auto& obj = root.get<picojson::object>();
    // Unknown members are rejected first, so a misspelt member fails instead of being ignored.
    for (const auto& [key, value] : obj) {
        (void)value;
        if (key != "topics" && key != "data" && key != "namespaces")
            return fail("unknown member \"" + key + "\"");
    }
    picojson::object namespaces;
    // Each namespace is checked to be a string here because nsOf later reads them with
    // get<std::string> without testing the type.
    if (obj.count("namespaces")) {
        if (!obj.at("namespaces").is<picojson::object>())
            return fail("\"namespaces\" must be an object");
        namespaces = obj.at("namespaces").get<picojson::object>();
        for (const auto& [key, value] : namespaces)
            if (!value.is<std::string>())
                return fail("namespace of \"" + key + "\" must be a string");
    }
    // One namespaces map serves both topics and data, so an entry there applies to a topic and to
    // a data item of the same key.
    auto nsOf = [&](const std::string& key, const std::string& fallback) {
        auto it = namespaces.find(key);
        return it == namespaces.end() ? fallback : it->second.get<std::string>();
    };
    // The unique_ptr frees the partly filled set on every fail path; the caller owns it only after
    // the final release.
    auto set = std::make_unique<_QXEventKeyValueSet>();
    if (!obj.count("topics") || !obj.at("topics").is<picojson::object>() ||
        obj.at("topics").get<picojson::object>().empty())
        return fail("\"topics\" must be a non-empty object");
    for (const auto& [key, value] : obj.at("topics").get<picojson::object>()) {
        if (key.empty())
            return fail("empty topic key");
        if (!value.is<std::string>())
            return fail("topic \"" + key + "\" must be a string");
        // A topic's namespace defaults to "tns1" for topic0 and to "tnsquillon" for every other
        // topic key.
        addValue(*set, key, nsOf(key, key == "topic0" ? "tns1" : "tnsquillon"),
                 QX_VALUE_TYPE_STRING, 0, FALSE, 0, value.get<std::string>());
    }
    if (obj.count("data")) {
        if (!obj.at("data").is<picojson::object>())
            return fail("\"data\" must be an object");
        for (const auto& [key, value] : obj.at("data").get<picojson::object>()) {
            if (key.empty())
                return fail("empty data key");
            std::string ns = nsOf(key, "");
            // Integers are tested before doubles, so 3 becomes an INT entry and 3.5 a DOUBLE one.
            if (value.is<bool>()) {
                addValue(*set, key, ns, QX_VALUE_TYPE_BOOL, 0, value.get<bool>() ? TRUE : FALSE, 0,
                         "");
            } else if (value.is<int64_t>()) {
                int64_t i = value.get<int64_t>();
                // Integers must fit a gint: 2147483647 passes, 2147483648 fails.
                if (i < std::numeric_limits<gint>::min() || i > std::numeric_limits<gint>::max())
                    return fail("integer \"" + key + "\" out of range");
                addValue(*set, key, ns, QX_VALUE_TYPE_INT, static_cast<gint>(i), FALSE, 0, "");
            } else if (value.is<double>()) {
                addValue(*set, key, ns, QX_VALUE_TYPE_DOUBLE, 0, FALSE, value.get<double>(), "");
            } else if (value.is<std::string>()) {
                addValue(*set, key, ns, QX_VALUE_TYPE_STRING, 0, FALSE, 0,
                         value.get<std::string>());
            } else {
                return fail("data \"" + key + "\" must be a boolean, number or string");
            }
        }
    }
    return set.release();
}

}  // namespace embra
