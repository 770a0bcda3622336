// Test helpers: a private platform root, main-loop waiting, and HTTP clients over loopback.
#pragma once

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace embra_test {

// A temporary platform root, set as EMBRA_ROOT for the test's lifetime.
class TempRoot {
public:
    TempRoot() {
        gchar* dir = g_dir_make_tmp("embra-test-XXXXXX", nullptr);
        path_ = dir;
        g_free(dir);
        g_setenv("EMBRA_ROOT", path_.c_str(), TRUE);
    }
    ~TempRoot() {
        g_unsetenv("EMBRA_ROOT");
        std::string cmd = "rm -rf '" + path_ + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path_;
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& fixed) const { return path_ + fixed; }
    void write(const std::string& fixed, const std::string& text) const {
        std::string full = file(fixed);
        gchar* dir = g_path_get_dirname(full.c_str());
        g_mkdir_with_parents(dir, 0755);
        g_free(dir);
        ASSERT_TRUE(g_file_set_contents(full.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr));
    }
    std::string read(const std::string& fixed) const {
        gchar* data = nullptr;
        gsize size = 0;
        if (!g_file_get_contents(file(fixed).c_str(), &data, &size, nullptr)) return "";
        std::string s(data, size);
        g_free(data);
        return s;
    }
    // Installs a package folder as embra-install would leave it.
    void installApp(const std::string& app, const std::string& paramConf) const {
        write("/usr/local/packages/" + app + "/package.conf", "APPNAME=\"" + app + "\"\n");
        write("/usr/local/packages/" + app + "/param.conf", paramConf);
    }

private:
    std::string path_;
};

// Iterates the default main context until pred() holds or the time runs out.
inline bool runLoopUntil(const std::function<bool()>& pred, int timeoutMs = 5000) {
    gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
    while (!pred()) {
        if (g_get_monotonic_time() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// Iterates the default main context for a while (to show that nothing more happens).
inline void runLoopFor(int ms) {
    gint64 end = g_get_monotonic_time() + static_cast<gint64>(ms) * 1000;
    while (g_get_monotonic_time() < end) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
}

struct HttpReply {
    guint status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string error;
};

// A real libsoup client request, made on its own thread while this thread runs the main loop.
inline HttpReply httpRequest(const std::string& method, const std::string& url, const std::string& body = "",
                             const std::string& contentType = "application/x-www-form-urlencoded") {
    HttpReply reply;
    std::atomic<bool> done{false};
    std::thread client([&] {
        GMainContext* ctx = g_main_context_new();
        g_main_context_push_thread_default(ctx);
        SoupSession* session = soup_session_new();
        SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
        if (msg) soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
        if (!msg) {
            reply.error = "invalid URL";
        } else {
            if (!body.empty() || method == "POST") {
                GBytes* bytes = g_bytes_new(body.data(), body.size());
                soup_message_set_request_body_from_bytes(msg, contentType.c_str(), bytes);
                g_bytes_unref(bytes);
            }
            GError* error = nullptr;
            GBytes* answer = soup_session_send_and_read(session, msg, nullptr, &error);
            if (answer) {
                gsize size = 0;
                const char* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
                reply.body.assign(data ? data : "", size);
                g_bytes_unref(answer);
                reply.status = soup_message_get_status(msg);
                SoupMessageHeadersIter iter;
                const char *name, *value;
                soup_message_headers_iter_init(&iter, soup_message_get_response_headers(msg));
                while (soup_message_headers_iter_next(&iter, &name, &value)) {
                    gchar* lower = g_ascii_strdown(name, -1);
                    reply.headers[lower] = value;
                    g_free(lower);
                }
            } else {
                reply.error = error->message;
                g_error_free(error);
            }
            g_object_unref(msg);
        }
        g_object_unref(session);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
        done = true;
    });
    runLoopUntil([&] { return done.load(); }, 20000);
    client.join();
    return reply;
}

// Sends raw bytes over a TCP connection (for requests a client library would not send) and returns
// the raw answer, read until the server closes or the time runs out (send "Connection: close").
inline std::string rawRequest(guint16 port, const std::string& request) {
    std::string answer;
    std::atomic<bool> done{false};
    std::thread client([&] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            size_t sent = 0;
            while (sent < request.size()) {
                ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            char buf[4096];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
        }
        close(fd);
        done = true;
    });
    runLoopUntil([&] { return done.load(); }, 20000);
    client.join();
    return answer;
}

inline std::string statusLine(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

}  // namespace embra_test
