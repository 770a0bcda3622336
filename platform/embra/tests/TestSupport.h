// Test helpers: a private platform root, main-loop waiting, and HTTP clients over loopback.
#pragma once

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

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
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "cannot remove " << path_;
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& fixed) const { return path_ + fixed; }
    void write(const std::string& fixed, const std::string& text) const {
        std::string full = file(fixed);
        gchar* dir = g_path_get_dirname(full.c_str());
        g_mkdir_with_parents(dir, 0755);
        g_free(dir);
        ASSERT_TRUE(g_file_set_contents(full.c_str(), text.c_str(),
                                        static_cast<gssize>(text.size()), nullptr));
    }
    std::string read(const std::string& fixed) const {
        gchar* data = nullptr;
        gsize size = 0;
        if (!g_file_get_contents(file(fixed).c_str(), &data, &size, nullptr))
            return "";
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
        if (g_get_monotonic_time() > end)
            return false;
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

// A real HTTP client (curl, in its own process) while this thread runs the main loop. A client in
// another process keeps the test free of client-library threads.
inline HttpReply httpRequest(const std::string& method, const std::string& url,
                             const std::string& body = "",
                             const std::string& contentType = "application/x-www-form-urlencoded") {
    HttpReply reply;
    std::vector<std::string> args = {"curl", "-s",         "-S", "-i", "--noproxy",
                                     "*",    "--max-time", "15", "-X", method};
    bool withBody = !body.empty() || method == "POST";
    if (withBody) {
        args.insert(args.end(), {"-H", "Content-Type: " + contentType, "--data-binary", "@-"});
    }
    args.push_back(url);
    std::vector<gchar*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    gint in = -1, out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(
            nullptr, argv.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
            nullptr, &pid, &in, &out, nullptr, &error)) {
        reply.error = error->message;
        g_error_free(error);
        return reply;
    }
    std::string raw;
    std::atomic<bool> done{false};
    std::thread io([&] {
        if (withBody) {
            size_t sent = 0;
            while (sent < body.size()) {
                ssize_t n = write(in, body.data() + sent, body.size() - sent);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
        }
        close(in);
        char buf[4096];
        ssize_t n;
        while ((n = read(out, buf, sizeof buf)) > 0)
            raw.append(buf, static_cast<size_t>(n));
        close(out);
        done = true;
    });
    runLoopUntil([&] { return done.load(); }, 20000);
    io.join();
    int status = 0;
    waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
    // Status line, header lines, blank line, body (skipping any "100 Continue" block).
    size_t pos = 0;
    while (true) {
        size_t end = raw.find("\r\n\r\n", pos);
        if (end == std::string::npos) {
            reply.error = "no HTTP answer: " + raw;
            return reply;
        }
        std::string head = raw.substr(pos, end - pos);
        pos = end + 4;
        if (head.compare(0, 12, "HTTP/1.1 100") == 0)
            continue;
        reply.status = static_cast<guint>(std::atoi(head.c_str() + head.find(' ') + 1));
        size_t line = head.find("\r\n");
        while (line != std::string::npos) {
            size_t next = head.find("\r\n", line + 2);
            std::string h = head.substr(
                line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
            size_t colon = h.find(':');
            if (colon != std::string::npos) {
                gchar* lower = g_ascii_strdown(h.substr(0, colon).c_str(), -1);
                size_t v = h.find_first_not_of(' ', colon + 1);
                reply.headers[lower] = v == std::string::npos ? "" : h.substr(v);
                g_free(lower);
            }
            line = next;
        }
        break;
    }
    reply.body = raw.substr(pos);
    return reply;
}

// A TCP connection to the loopback port with a receive timeout; the socket, or -1.
inline int connectLoopback(guint16 port, int timeoutSeconds) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{timeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    close(fd);
    return -1;
}

// Sends raw bytes over a TCP connection (for requests a client library would not send) and returns
// the raw answer, read until the server closes or the time runs out (send "Connection: close").
inline std::string rawRequest(guint16 port, const std::string& request) {
    std::string answer;
    std::atomic<bool> done{false};
    std::thread client([&] {
        int fd = connectLoopback(port, 5);
        if (fd >= 0) {
            size_t sent = 0;
            while (sent < request.size()) {
                ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            char buf[4096];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
                answer.append(buf, static_cast<size_t>(n));
        }
        close(fd);
        done = true;
    });
    runLoopUntil([&] { return done.load(); }, 20000);
    client.join();
    return answer;
}

inline std::string statusLine(const std::string& raw) {
    return raw.substr(0, raw.find("\r\n"));
}

}  // namespace embra_test
