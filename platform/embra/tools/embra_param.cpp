// embra-param: reads and changes parameters of a running platform through its HTTP endpoints.
#define PICOJSON_USE_INT64
#include <picojson.h>

#include "Platform.h"
#include "embra_root.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Exit status 2 marks a bad command line.
int usage() {
    std::fprintf(
        stderr,
        "usage: embra-param [--port N | --url URL] list GROUP\n"
        "       embra-param [--port N | --url URL] get root.GROUP.NAME | get GROUP NAME\n"
        "       embra-param [--port N | --url URL] set root.GROUP.NAME VALUE | set GROUP NAME "
        "VALUE\n"
        "Without --port/--url the port is $EMBRA_HTTP_PORT, else the one the running platform\n"
        "wrote to $EMBRA_ROOT/run/embra/http-port.\n");
    return 2;
}

// No reserved characters are allowed through, so everything but letters, digits and -._~ is
// escaped: "a&b" becomes "a%26b", while "root.Vistrel.Sensitivity" stays as it is.
std::string encode(const std::string& s) {
    g_autofree gchar* e = g_uri_escape_string(s.c_str(), nullptr, FALSE);
    return e;
}

// Joins escaped pairs with '&', e.g. group Vistrel and name Sensitivity give
// "group=Vistrel&name=Sensitivity"; used for GET query strings and for the POST body alike.
std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [k, v] : fields)
        out += (out.empty() ? "" : "&") + encode(k) + "=" + encode(v);
    return out;
}

// Sends the request; prints the platform's error and returns false on failure.
bool call(const std::string& url, const char* method, const std::string& body,
          picojson::value* reply) {
    // A new session per call; each run sends at most one request.
    SoupSession* session = soup_session_new();
    SoupMessage* msg = soup_message_new(method, url.c_str());
    // soup_message_new returns null for a URL it cannot parse, such as a bad --url.
    if (!msg) {
        std::fprintf(stderr, "embra-param: invalid URL %s\n", url.c_str());
        g_object_unref(session);
        return false;
    }
    // GET calls pass an empty body and so send none.
    if (!body.empty()) {
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        soup_message_set_request_body_from_bytes(msg, "application/x-www-form-urlencoded", bytes);
        g_bytes_unref(bytes);
    }
    GError* error = nullptr;
    GBytes* answer = soup_session_send_and_read(session, msg, nullptr, &error);
    bool ok = false;
    if (!answer) {
        std::fprintf(stderr, "embra-param: %s: %s\n", url.c_str(), error->message);
        g_error_free(error);
    } else {
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
        // The reply is not NUL-terminated, so the copy is bounded by size.
        std::string text(data ? data : "", size);
        std::string parseError;
        try {
            // parse returns an error text; the catch turns an exception thrown while parsing into
            // the same kind of text.
            parseError = picojson::parse(*reply, text);
        } catch (const std::exception& e) {
            parseError = e.what();
        }
        guint status = soup_message_get_status(msg);
        // On any status but 200 the reply's "error" field is printed when the body parsed as an
        // object that has one, else the raw body; an out-of-range set thus prints "embra-param:
        // 400: ...", which the tests look for.
        if (status != 200) {
            std::string why = parseError.empty() && reply->is<picojson::object>() &&
                                      reply->get<picojson::object>().count("error")
                                  ? reply->get("error").to_str()
                                  : text;
            std::fprintf(stderr, "embra-param: %u: %s\n", status, why.c_str());
        } else if (!parseError.empty()) {
            std::fprintf(stderr, "embra-param: invalid answer: %s\n", parseError.c_str());
        } else {
            ok = true;
        }
        g_bytes_unref(answer);
    }
    g_object_unref(msg);
    g_object_unref(session);
    return ok;
}

// The base URL comes from --url (trailing slash removed), else --port, else EMBRA_HTTP_PORT, else
// the port file in the root; a port of 0 also falls through to the file, since 0 only asks the
// platform to choose one. An empty result means no platform was found.
std::string baseUrl(const std::string& port, const std::string& url) {
    if (!url.empty())
        return url.back() == '/' ? url.substr(0, url.size() - 1) : url;
    std::string p = port;
    if (p.empty() && g_getenv("EMBRA_HTTP_PORT"))
        p = g_getenv("EMBRA_HTTP_PORT");
    if (p.empty() || p == "0") {
        auto text = embra::readFile(embra::rootPath(EMBRA_HTTP_PORT_FILE));
        if (text)
            p = g_strstrip(&(*text)[0]);
    }
    if (p.empty())
        return "";
    return "http://127.0.0.1:" + std::string(p.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string port, url;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = argv[++i];
        } else if (a == "--url" && i + 1 < argc) {
            url = argv[++i];
        } else if (a.size() > 1 && a[0] == '-' && args.empty()) {
            return usage();
        } else {
            args.push_back(a);
        }
    }
    if (args.empty())
        return usage();
    std::string base = baseUrl(port, url);
    if (base.empty()) {
        std::fprintf(stderr, "embra-param: no running platform found (give --port or --url)\n");
        return 1;
    }
    const std::string& command = args[0];
    picojson::value reply;
    if (command == "list" && args.size() == 2) {
        if (!call(base + "/embra/param/list?" + form({{"group", args[1]}}), "GET", "", &reply))
            return 1;
        // picojson objects are std::map, so names print sorted, e.g. "Label = front" before
        // "Sensitivity = 70".
        for (const auto& [name, value] : reply.get("parameters").get<picojson::object>())
            std::printf("%s = %s\n", name.c_str(), value.to_str().c_str());
        return 0;
    }
    std::vector<std::pair<std::string, std::string>> fields;
    // Accepts root.GROUP.NAME alone or GROUP NAME; the last word always becomes name.
    if (command == "get" && (args.size() == 2 || args.size() == 3)) {
        if (args.size() == 3)
            fields.push_back({"group", args[1]});
        fields.push_back({"name", args.back()});
        if (!call(base + "/embra/param/get?" + form(fields), "GET", "", &reply))
            return 1;
    } else if (command == "set" && (args.size() == 3 || args.size() == 4)) {
        if (args.size() == 4)
            fields.push_back({"group", args[1]});
        // Name is the second-to-last word and value the last, so "set Vistrel Sensitivity 170"
        // sends group=Vistrel&name=Sensitivity&value=170.
        fields.push_back({"name", args[args.size() - 2]});
        fields.push_back({"value", args.back()});
        if (!call(base + "/embra/param/set", "POST", form(fields), &reply))
            return 1;
    } else {
        return usage();
    }
    // get and set both print the value in the platform's reply, e.g. 70 after setting 70.
    std::printf("%s\n", reply.get("value").to_str().c_str());
    return 0;
}
