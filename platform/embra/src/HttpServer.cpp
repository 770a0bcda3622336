// The platform's HTTP server: application CGI forwarding and the platform's own endpoints.
#define PICOJSON_USE_INT64
#include <picojson.h>

#include "EventTypes.h"
#include "HeadGuard.h"
#include "HttpText.h"
#include "MainQueue.h"
#include "Platform.h"
#include "StaticFiles.h"
#include "embra_root.h"
#include "qx_http.h"
#include "qx_parameter.h"
#include "qx_ptz.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

// The handle given to C callers holds only an id. qx_http_handler_free compares this id with the
// active handler, so freeing an older handle leaves a newer registration in place.
struct _QXHttpHandler {
    guint64 id;
};

namespace embra {
namespace {

// The single registered application callback. An id of 0 means none is registered, because ids are
// handed out starting at 1.
struct ActiveHandler {
    guint64 id = 0;
    QXHttpHandlerCallback callback = nullptr;
    gpointer userData = nullptr;
};

struct Server {
    std::mutex mutex;  // guards running, port and the pending stream events
    SoupServer* soup = nullptr;
    bool running = false;
    guint16 port = 0;
    ActiveHandler handler;  // main-loop thread only
    std::atomic<guint64> nextHandlerId{1};
    // Each entry holds a reference taken in startEventStream, which onStreamFinished drops when it
    // removes the entry.
    std::vector<SoupServerMessage*> streamClients;  // main-loop thread only
    std::vector<std::string> pendingEvents;
    // Set when a flush has been posted to the main loop and cleared by flushStream. Every
    // broadcast made in between shares that one post.
    bool flushQueued = false;
};

Server& server() {
    static Server* s = new Server;  // lives until exit: queued main-loop work refers to it
    return *s;
}

// The largest request body accepted; read at every request so the configuration can change.
goffset maxBody() {
    // A zero, negative or unparsable setting falls back to 1 MiB, because platformConfInt returns
    // the fallback on bad text.
    long limit = platformConfInt("http", "max_body", 1048576);
    return limit > 0 ? static_cast<goffset>(limit) : 1048576;
}

// A method outside this list is answered 405 with an Allow header that names these same methods.
const char* const KNOWN_METHODS[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"};

void respond(SoupServerMessage* msg, int status, const char* contentType, const std::string& body) {
    soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
    // SOUP_MEMORY_COPY makes libsoup take its own copy, so body may go away once this returns.
    soup_server_message_set_response(msg, contentType, SOUP_MEMORY_COPY, body.data(), body.size());
}

void respondJson(SoupServerMessage* msg, int status, const picojson::value& value) {
    respond(msg, status, "application/json", value.serialize() + "\n");
}

void respondError(SoupServerMessage* msg, int status, const std::string& text) {
    picojson::object o;
    o["error"] = picojson::value(text);
    respondJson(msg, status, picojson::value(o));
}

std::string requestBody(SoupServerMessage* msg) {
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    // Flattening joins the body's chunks into one buffer. An empty body can give null data, which
    // is why the text is built from "" in that case.
    GBytes* bytes = soup_message_body_flatten(body);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data ? data : "", size);
    g_bytes_unref(bytes);
    return text;
}

// The application whose CGI paths this process serves; "" when it cannot be told (any name then).
std::string applicationName() {
    // First choice is the environment variable. Next, a running executable under the packages
    // directory names its package: with packages at /r/packages and the executable at
    // /r/packages/cam/bin/app, the result is "cam". Last, if exactly one package directory holds a
    // package.conf, its name is used; with none or several, the result is "".
    const char* env = g_getenv("EMBRA_APP_NAME");
    if (env && *env)
        return env;
    std::string packages = rootPath(EMBRA_PACKAGES_DIR);
    g_autofree gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    if (exe && g_str_has_prefix(exe, (packages + "/").c_str())) {
        std::string rest = exe + packages.size() + 1;
        return rest.substr(0, rest.find('/'));
    }
    std::string only;
    int count = 0;
    if (GDir* dir = g_dir_open(packages.c_str(), 0, nullptr)) {
        while (const gchar* name = g_dir_read_name(dir)) {
            std::string conf = packages + "/" + name + "/package.conf";
            if (g_file_test(conf.c_str(), G_FILE_TEST_IS_REGULAR)) {
                only = name;
                ++count;
            }
        }
        g_dir_close(dir);
    }
    return count == 1 ? only : "";
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// With duplicate names the first one wins. An absent field and an empty field both give the
// fallback; use hasField to tell them apart.
std::string field(const Fields& fields, const std::string& name, const std::string& fallback = "") {
    for (const auto& [k, v] : fields)
        if (k == name)
            return v;
    return fallback;
}

bool hasField(const Fields& fields, const std::string& name) {
    for (const auto& kv : fields)
        if (kv.first == name)
            return true;
    return false;
}

// ---- application CGI ------------------------------------------------------------------------

void forwardToApplication(SoupServerMessage* msg, const std::string& method,
                          const std::string& path, const std::string& rawQuery,
                          const Fields& queryFields) {
    // A copy is taken, so the callback and user data stay fixed for this request even if the
    // callback calls qx_http_handler_free on itself.
    ActiveHandler active = server().handler;
    if (active.callback == nullptr) {
        respond(msg, 404, "text/plain", "no application handles this path\n");
        return;
    }
    // The table holds only the query's fields. A POST body is passed as the query text and is
    // never parsed into fields here.
    Fields params = queryFields;
    std::string query = rawQuery;
    if (method == "POST") {
        // The body as it came, whatever its content type: the application reads it (a settings
        // file posted with a client's default form type is not a form).
        std::string body = requestBody(msg);
        // Stops at the first zero byte, because the callback receives the text as a C string.
        query = std::string(body.c_str());  // text, cut at the first zero byte
    }
    // The table owns its keys and values. The contains check keeps the first value of a repeated
    // name, which matches what field returns.
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    for (const auto& [k, v] : params)
        if (!g_hash_table_contains(table, k.c_str()))
            g_hash_table_insert(table, g_strdup(k.c_str()), g_strdup(v.c_str()));
    GOutputStream* out = g_memory_output_stream_new_resizable();
    bool threw = false;
    // The callback may be C++ code. Its exceptions are caught here and answered 500, and the
    // stream and table are still freed before that answer is sent.
    try {
        active.callback(path.c_str(), method.c_str(), query.c_str(), table, out, active.userData);
    } catch (...) {
        threw = true;
    }
    // The stream is closed before its data is read. The data is copied into answerText before the
    // stream is released.
    g_output_stream_close(out, nullptr, nullptr);
    std::string answerText(
        static_cast<const char*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(out))),
        g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(out)));
    g_object_unref(out);
    g_hash_table_unref(table);
    if (threw) {
        g_warning("the application's HTTP callback threw an exception for %s", path.c_str());
        respond(msg, 500, "text/plain", "");
        return;
    }
    std::string why;
    auto answer = parseCgiAnswer(answerText, &why);
    if (!answer) {
        // An empty answer becomes a 500 without a warning. Only a non-empty answer that fails to
        // parse is logged.
        if (!answerText.empty())
            g_warning("invalid CGI answer for %s: %s", path.c_str(), why.c_str());
        respond(msg, 500, "text/plain", "");
        return;
    }
    // An empty reason passes NULL, so libsoup uses the standard phrase for the status.
    soup_server_message_set_status(msg, static_cast<guint>(answer->status),
                                   answer->reason.empty() ? nullptr : answer->reason.c_str());
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : answer->headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    soup_server_message_set_response(
        msg, answer->contentType.empty() ? "text/plain" : answer->contentType.c_str(),
        SOUP_MEMORY_COPY, answer->body.data(), answer->body.size());
}

// ---- platform endpoints ---------------------------------------------------------------------

struct ParamTarget {
    std::string group;
    std::string name;
};

// The name is required. Without a group, splitFullName takes the group out of a full name, using
// the root directory. On failure the error response has already been sent, so the caller only
// returns.
bool resolveParam(SoupServerMessage* msg, const Fields& fields, ParamTarget* target) {
    std::string name = field(fields, "name");
    std::string group = field(fields, "group");
    if (name.empty()) {
        respondError(msg, 400, "missing name");
        return false;
    }
    g_autofree gchar* root = embra_root_dir();
    if (group.empty() && !splitFullName(root, name, &group, &name)) {
        respondError(msg, 404, "no parameter group matches " + name);
        return false;
    }
    target->group = group;
    target->name = name;
    return true;
}

// Takes ownership of error and frees it. Parameter errors of the not-found or unknown-group kind
// give 404, and invalid value or argument give 400. Event errors give 400. PTZ errors give 400,
// except code 1, which gives 500. Anything else gives 500.
void respondGError(SoupServerMessage* msg, GError* error) {
    int status = 500;
    if (error->domain == QX_PARAMETER_ERROR) {
        switch (error->code) {
            case QX_PARAMETER_ERROR_NOT_FOUND:
            case QX_PARAMETER_ERROR_UNKNOWN_GROUP:
                status = 404;
                break;
            case QX_PARAMETER_ERROR_INVALID_VALUE:
            case QX_PARAMETER_ERROR_INVALID_ARGUMENT:
                status = 400;
                break;
            default:
                break;
        }
    } else if (error->domain == QX_EVENT_ERROR) {
        status = 400;
    } else if (error->domain == QX_PTZ_ERROR) {
        status = error->code == 1 ? 500 : 400;
    }
    respondError(msg, status, error->message);
    g_error_free(error);
}

void paramEndpoint(SoupServerMessage* msg, const std::string& action, const std::string& method,
                   const Fields& fields) {
    GError* error = nullptr;
    // The list action works with any method. The group is passed as given, even when empty.
    if (action == "list") {
        std::string group = field(fields, "group");
        QXParameter* handle = qx_parameter_new(group.c_str(), &error);
        if (!handle)
            return respondGError(msg, error);
        picojson::object params;
        GList* names = qx_parameter_list(handle, &error);
        for (GList* l = names; l; l = l->next) {
            gchar* value = nullptr;
            // A name whose value cannot be read is left out of the answer; a failed get does not
            // fail the whole listing.
            if (qx_parameter_get(handle, static_cast<const char*>(l->data), &value, nullptr)) {
                params[static_cast<const char*>(l->data)] = picojson::value(std::string(value));
                g_free(value);
            }
        }
        g_list_free_full(names, g_free);
        qx_parameter_free(handle);
        // An error from qx_parameter_list is reported only after the handle and the names are
        // freed.
        if (error)
            return respondGError(msg, error);
        picojson::object o;
        o["group"] = picojson::value(group);
        o["parameters"] = picojson::value(params);
        return respondJson(msg, 200, picojson::value(o));
    }
    if (action != "get" && action != "set")
        return respondError(msg, 404, "unknown parameter action");
    // Only set requires POST; get answers to any known method.
    if (action == "set" && method != "POST")
        return respondError(msg, 405, "use POST to change a parameter");
    ParamTarget target;
    if (!resolveParam(msg, fields, &target))
        return;
    QXParameter* handle = qx_parameter_new(target.group.c_str(), &error);
    if (!handle)
        return respondGError(msg, error);
    bool ok = true;
    gchar* value = nullptr;
    if (action == "set") {
        if (!hasField(fields, "value")) {
            qx_parameter_free(handle);
            return respondError(msg, 400, "missing value");
        }
        ok = qx_parameter_set(handle, target.name.c_str(), field(fields, "value").c_str(), TRUE,
                              &error);
    }
    // After a set, the value is read back, so the answer shows what was actually stored rather
    // than what was sent.
    if (ok)
        ok = qx_parameter_get(handle, target.name.c_str(), &value, &error);
    qx_parameter_free(handle);
    if (!ok)
        return respondGError(msg, error);
    picojson::object o;
    // The answer always uses the full name. With group "Image", both "Brightness" and
    // "root.Image.Brightness" are answered as "root.Image.Brightness".
    std::string shortName = target.name;
    std::string prefix = "root." + target.group + ".";
    if (shortName.compare(0, prefix.size(), prefix) == 0)
        shortName = shortName.substr(prefix.size());
    o["name"] = picojson::value(prefix + shortName);
    o["value"] = picojson::value(std::string(value));
    g_free(value);
    respondJson(msg, 200, picojson::value(o));
}

void onStreamFinished(SoupServerMessage* msg, gpointer) {
    auto& clients = server().streamClients;
    clients.erase(std::remove(clients.begin(), clients.end(), msg), clients.end());
    g_object_unref(msg);
}

// The response is chunked and its body is never completed, so it stays open. The comment line
// sends the headers right away, and flushStream appends events later.
void startEventStream(SoupServerMessage* msg) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(headers, "text/event-stream", nullptr);
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    soup_server_message_set_status(msg, 200, nullptr);
    static const char hello[] = ": embra event stream\n\n";
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC, hello,
                             sizeof hello - 1);
    g_object_ref(msg);
    server().streamClients.push_back(msg);
    g_signal_connect(msg, "finished", G_CALLBACK(onStreamFinished), nullptr);
}

// Runs on the main loop. The pending events are swapped out under the mutex, so broadcasting
// threads never wait while clients are written. flushQueued is cleared under that same lock, so an
// event that arrives after the swap posts a new flush and is not stranded.
void flushStream() {
    std::vector<std::string> events;
    {
        std::lock_guard<std::mutex> lock(server().mutex);
        events.swap(server().pendingEvents);
        server().flushQueued = false;
    }
    for (SoupServerMessage* client : server().streamClients) {
        SoupMessageBody* body = soup_server_message_get_response_body(client);
        for (const auto& json : events) {
            // An event JSON of {"a":1} becomes the server-sent-events record "event:
            // embra-event\ndata: {"a":1}" followed by a blank line.
            std::string chunk = "event: embra-event\ndata: " + json + "\n\n";
            soup_message_body_append(body, SOUP_MEMORY_COPY, chunk.data(), chunk.size());
        }
        // Unpausing lets libsoup write the chunks appended above.
        soup_server_message_unpause(client);
    }
}

void eventEndpoint(SoupServerMessage* msg, const std::string& action, const std::string& method) {
    if (action == "stream") {
        if (method != "GET")
            return respondError(msg, 405, "use GET");
        return startEventStream(msg);
    }
    if (action == "log") {
        // A missing log file is answered 200 with an empty body.
        auto text = readFile(rootPath(EMBRA_EVENT_LOG));
        return respond(msg, 200, "application/x-ndjson", text ? *text : "");
    }
    if (action == "inject") {
        if (method != "POST")
            return respondError(msg, 405, "use POST");
        std::string why;
        // The set is deleted by unique_ptr once this handler returns, whether injection succeeds
        // or fails.
        std::unique_ptr<_QXEventKeyValueSet> set(eventSetFromJson(requestBody(msg), &why));
        if (!set)
            return respondError(msg, 400, why);
        GError* error = nullptr;
        if (!injectEvent(set.get(), &error))
            return respondGError(msg, error);
        picojson::object o;
        o["injected"] = picojson::value(true);
        return respondJson(msg, 200, picojson::value(o));
    }
    respondError(msg, 404, "unknown event action");
}

// An absent field gives the fallback and succeeds. A present field must be parsed entirely as a
// finite number in the C locale: "2.5" passes, while "", "2x", "inf" and "nan" are answered 400,
// after which the caller only returns.
bool numberField(SoupServerMessage* msg, const Fields& fields, const std::string& name,
                 double fallback, double* out) {
    if (!hasField(fields, name)) {
        *out = fallback;
        return true;
    }
    std::string text = field(fields, name);
    char* end = nullptr;
    double v = g_ascii_strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(v)) {
        respondError(msg, 400, name + " must be a number");
        return false;
    }
    *out = v;
    return true;
}

void ptzEndpoint(SoupServerMessage* msg, const std::string& action, const std::string& method,
                 const Fields& fields) {
    double channel = 1;
    if (!numberField(msg, fields, "channel", 1, &channel))
        return;
    // The channel must be a whole number from 1 to 64, so "1.5" and "0" are refused.
    if (channel < 1 || channel > 64 || channel != static_cast<int>(channel))
        return respondError(msg, 400, "invalid channel");
    guint ch = static_cast<guint>(channel);
    GError* error = nullptr;
    if (action == "status") {
        std::string json = ptzStatusJson(ch, &error);
        if (json.empty())
            return respondGError(msg, error);
        return respond(msg, 200, "application/json", json + "\n");
    }
    // Only status answers to any method; every other action needs POST.
    if (method != "POST")
        return respondError(msg, 405, "use POST");
    bool ok = false;
    if (action == "move") {
        double pan, tilt, zoom, speed;
        // An absent axis is passed as NaN, and an absent speed as 1.0.
        if (!numberField(msg, fields, "pan", NAN, &pan) ||
            !numberField(msg, fields, "tilt", NAN, &tilt) ||
            !numberField(msg, fields, "zoom", NAN, &zoom) ||
            !numberField(msg, fields, "speed", 1.0, &speed))
            return;
        ok = ptzMoveTo(ch, pan, tilt, zoom, speed, &error);
    } else if (action == "goto") {
        std::string preset = field(fields, "preset");
        double number = -1;
        // "home" becomes -1. An absent preset reads as "" and then as the fallback -2, which fails
        // the check below and is answered 400.
        if (preset != "home" && !numberField(msg, fields, "preset", -2, &number))
            return;
        if (preset != "home" && (number < 0 || number != static_cast<int>(number)))
            return respondError(msg, 400, "preset must be a preset number or \"home\"");
        ok = ptzGotoPreset(ch, preset == "home" ? -1 : static_cast<int>(number), &error);
    } else if (action == "preset") {
        double number = 0;
        if (!numberField(msg, fields, "number", 0, &number))
            return;
        // An absent number reads as 0 and is refused. The preset name may be empty.
        if (number < 1 || number > 9999 || number != static_cast<int>(number))
            return respondError(msg, 400, "number must be 1..9999");
        ok = ptzSavePreset(ch, static_cast<guint>(number), field(fields, "name"), &error);
    } else {
        return respondError(msg, 404, "unknown PTZ action");
    }
    if (!ok)
        return respondGError(msg, error);
    // Every successful action is answered with the channel's current status.
    std::string json = ptzStatusJson(ch, &error);
    if (json.empty())
        return respondGError(msg, error);
    respond(msg, 200, "application/json", json + "\n");
}

void platformEndpoint(SoupServerMessage* msg, const std::string& method, const std::string& path,
                      const Fields& queryFields) {
    Fields fields = queryFields;
    if (method == "POST") {
        const char* type = soup_message_headers_get_content_type(
            soup_server_message_get_request_headers(msg), nullptr);
        // Only form-encoded bodies are parsed, and any other body is ignored here. Form fields go
        // after the query fields, so on a repeated name the query's value wins.
        if (type && g_ascii_strcasecmp(type, "application/x-www-form-urlencoded") == 0) {
            auto form = parseForm(requestBody(msg));
            if (!form)
                return respondError(msg, 400, "bad percent-encoding in the form body");
            fields.insert(fields.end(), form->begin(), form->end());
        }
    }
    // For example, "/embra/param/get" gives area "param" and action "get", and "/embra/events"
    // gives area "events" with an empty action.
    std::string rest = path.substr(strlen("/embra/"));
    size_t slash = rest.find('/');
    std::string area = rest.substr(0, slash);
    std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
    if (area == "param")
        return paramEndpoint(msg, action, method, fields);
    if (area == "events")
        return eventEndpoint(msg, action, method);
    if (area == "ptz")
        return ptzEndpoint(msg, action, method, fields);
    respondError(msg, 404, "unknown platform endpoint");
}

void handleRequest(SoupServerMessage* msg) {
    std::string method = soup_server_message_get_method(msg);
    bool known = false;
    for (const char* m : KNOWN_METHODS)
        known = known || method == m;
    if (!known) {
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow",
                                     "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS");
        return respond(msg, 405, "text/plain", "unknown method\n");
    }
    // onGotHeaders only sees a declared length. A body sent without Content-Length is checked
    // here, once it has been read.
    if (soup_server_message_get_request_body(msg)->length > maxBody())
        return respond(msg, 413, "text/plain", "request body too large\n");
    GUri* uri = soup_server_message_get_uri(msg);
    auto path = percentDecode(g_uri_get_path(uri), false);
    if (!path)
        return respond(msg, 400, "text/plain", "bad percent-encoding in the path\n");
    const char* q = g_uri_get_query(uri);
    std::string rawQuery = q ? q : "";
    auto queryFields = parseForm(rawQuery);
    if (!queryFields)
        return respond(msg, 400, "text/plain", "bad percent-encoding in the query\n");
    // The path must look like /local/<app>/<rest> with a non-empty app segment. That segment must
    // equal applicationName() unless the name is "". So "/local/cam/index.html" with app "cam"
    // gives relative "index.html", while "/local/cam" has no second slash and is answered 404.
    if (g_str_has_prefix(path->c_str(), "/local/")) {
        std::string app = applicationName();
        std::string rest = path->substr(strlen("/local/"));
        size_t slash = rest.find('/');
        bool matches = slash != std::string::npos && slash > 0 &&
                       (app.empty() || rest.substr(0, slash) == app);
        if (!matches)
            return respond(msg, 404, "text/plain", "not found\n");
        const std::string relative = rest.substr(slash + 1);
        if (isStaticPath(relative))
            return serveStaticFile(msg, method, rest.substr(0, slash), relative);
        // The application receives the full decoded path, not the relative part.
        return forwardToApplication(msg, method, *path, rawQuery, *queryFields);
    }
    if (g_str_has_prefix(path->c_str(), "/embra/"))
        return platformEndpoint(msg, method, *path, *queryFields);
    respond(msg, 404, "text/plain", "not found\n");
}

// Exceptions are caught here so they never unwind into libsoup's C code. They are answered 500
// with an empty body.
void onRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
    try {
        handleRequest(msg);
    } catch (const std::exception& e) {
        g_warning("HTTP request failed: %s", e.what());
        respond(msg, 500, "text/plain", "");
    } catch (...) {
        respond(msg, 500, "text/plain", "");
    }
}

// Refuses a declared body above the limit before it is read.
void onGotHeaders(SoupServerMessage* msg, gpointer) {
    // A request without Content-Length reads as 0 here and passes; handleRequest checks such a
    // body after reading it.
    goffset length =
        soup_message_headers_get_content_length(soup_server_message_get_request_headers(msg));
    if (length > maxBody()) {
        soup_server_message_set_status(msg, 413, nullptr);
        soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC,
                                         "request body too large\n", 23);
    }
}

void onRequestStarted(SoupServer*, SoupServerMessage* msg, gpointer) {
    // The got-headers handler is connected anew on each message as its request starts.
    g_signal_connect(msg, "got-headers", G_CALLBACK(onGotHeaders), nullptr);
}

}  // namespace

guint16 httpServerStart(GError** error) {
    Server& s = server();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // A second start returns the port already in use and creates no second server.
        if (s.running)
            return s.port;
    }
    ensureMainQueue();
    std::string address = platformConfString("http", "address", "127.0.0.1");
    // Port 0 lets the system choose a port; the port actually bound comes back from
    // headGuardListen.
    long port = platformConfInt("http", "port", 0);
    if (port < 0 || port > 65535) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "invalid HTTP port %ld", port);
        return 0;
    }
    GInetAddress* inet = g_inet_address_new_from_string(address.c_str());
    if (!inet) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "invalid HTTP address %s",
                    address.c_str());
        return 0;
    }
    GSocketAddress* sockaddr = g_inet_socket_address_new(inet, static_cast<guint16>(port));
    g_object_unref(inet);
    // Pushing NULL makes the server and listener sources attach to the global default main
    // context, whatever context the calling thread has pushed. It is popped once the listener is
    // set up.
    g_main_context_push_thread_default(nullptr);
    // In libsoup, a server header that ends in a space gets libsoup's own product token appended.
    SoupServer* soup = soup_server_new("server-header", "embra ", nullptr);
    soup_server_add_handler(soup, nullptr, onRequest, nullptr, nullptr);
    g_signal_connect(soup, "request-started", G_CALLBACK(onRequestStarted), nullptr);
    // Connections are accepted by the guard, which watches the size of every request head.
    guint16 actual = headGuardListen(soup, sockaddr, error);
    g_main_context_pop_thread_default(nullptr);
    g_object_unref(sockaddr);
    if (actual == 0) {
        g_object_unref(soup);
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.soup = soup;
        s.port = actual;
        s.running = true;
    }
    std::printf("embra-http: listening on http://%s:%u/\n", address.c_str(), actual);
    std::fflush(stdout);
    std::string why;
    // A port file that cannot be written only logs a warning; the server keeps running.
    if (!writeFileAtomically(rootPath(EMBRA_HTTP_PORT_FILE), std::to_string(actual) + "\n", false,
                             &why))
        g_warning("cannot write the port file: %s", why.c_str());
    return actual;
}

guint16 httpServerPort() {
    std::lock_guard<std::mutex> lock(server().mutex);
    return server().running ? server().port : 0;
}

void httpServerStop() {
    Server& s = server();
    SoupServer* soup = nullptr;
    {
        // The state is cleared under the lock first, so broadcasts stop queuing before the
        // listener and server are taken down. Pending events are dropped.
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.running)
            return;
        soup = s.soup;
        s.soup = nullptr;
        s.running = false;
        s.port = 0;
        s.pendingEvents.clear();
    }
    headGuardStop();
    soup_server_disconnect(soup);
    g_object_unref(soup);
}

// Callable from any thread, and a no-op when the server is not running. Three events sent before a
// flush make one main-loop post, and that flush sends all three in order.
void httpBroadcastEvent(const std::string& json) {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.running)
        return;
    s.pendingEvents.push_back(json);  // flushStream takes them under the same mutex
    if (s.flushQueued)
        return;
    s.flushQueued = true;
    postToMainLoop(flushStream);
}

}  // namespace embra

using namespace embra;

extern "C" {

QXHttpHandler* qx_http_handler_new(QXHttpHandlerCallback callback, gpointer user_data) {
    // A null callback gives null without starting the server.
    if (callback == nullptr)
        return nullptr;
    GError* error = nullptr;
    if (httpServerStart(&error) == 0) {
        g_warning("cannot start the HTTP server: %s", error ? error->message : "unknown reason");
        g_clear_error(&error);
        return nullptr;
    }
    auto* handler = new _QXHttpHandler{server().nextHandlerId++};
    // A new handler replaces any earlier one, whose handle then frees without effect.
    server().handler = ActiveHandler{handler->id, callback, user_data};
    return handler;
}

void qx_http_handler_free(QXHttpHandler* handler) {
    if (handler == nullptr)
        return;
    // Only the current handle clears the active callback. The server keeps running after the
    // handle is freed.
    if (server().handler.id == handler->id)
        server().handler = ActiveHandler{};
    delete handler;
}

}  // extern "C"
