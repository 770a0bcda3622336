// Runs the real vistrel program on a private platform root and talks to it over loopback HTTP.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VistrelTest {

struct HttpAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// One request over a fresh connection ("Connection: close"); status 0 when nothing came back.
HttpAnswer httpRequest(int port, const std::string& method, const std::string& target,
                       const std::string& body = std::string());

// An HTTP/1.1 connection: kept alive for many requests, or closed after each one (answers with
// Content-Length, chunked, or ending with the connection).
class HttpConnection {
public:
    explicit HttpConnection(int port, bool keepAlive = true);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Status 0 when the connection failed or the answer was cut; the next request reconnects.
    HttpAnswer request(const std::string& method, const std::string& target,
                       const std::string& body = std::string());

private:
    bool connectNow();
    bool readMore(std::string& buffer);
    void drop();

    int port_;
    bool keepAlive_;
    int fd_ = -1;
    std::string pending_;  // bytes read past the previous answer
};

// Reads a server-sent event stream in the background: every "data:" line with the time it came.
class EventStreamReader {
public:
    struct Record {
        int64_t receivedUs;  // wall clock, microseconds
        std::string data;
    };
    // Connects to the path and starts reading; connected() tells whether the stream answered 200.
    EventStreamReader(int port, const std::string& path);
    ~EventStreamReader();
    bool connected() const { return connected_; }
    std::vector<Record> records() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    bool connected_ = false;
};

// The whole file, or "" when it cannot be read.
std::string readFile(const std::string& path);

// Wall-clock microseconds (the clock of the platform's event times and of the observer's lines).
int64_t wallMicros();

// Percent-encodes everything but letters, digits, '.', '-' and '_'.
std::string urlEncode(const std::string& text);

// Runs a shell command; its exit status.
int shell(const std::string& command);

// Writes a clip with GStreamer: each part is (videotestsrc arguments, seconds), 320x180 at 10 fps.
void writeClip(const std::string& path, const std::vector<std::pair<std::string, int>>& parts);

class VistrelProcess {
public:
    VistrelProcess();
    ~VistrelProcess();

    const std::string& root() const { return root_; }
    std::string packageDir() const;
    // Installs the package (the repository's package folder), optionally with a debugParam.ini.
    void install(const std::string& debugIni = std::string());
    // Starts vistrel with the given frame source and extra environment variables; waits for its
    // HTTP port (false: it did not come).
    bool start(const std::string& frameSource,
               const std::map<std::string, std::string>& environment = {});
    // Waits for the process to end by itself; its wait status, or -1 on timeout.
    int waitExit(std::chrono::milliseconds timeout);
    void stop();
    bool running();
    int port() const { return port_; }

    HttpAnswer get(const std::string& target) { return httpRequest(port_, "GET", target); }
    HttpAnswer post(const std::string& target, const std::string& body) {
        return httpRequest(port_, "POST", target, body);
    }
    // Changes a platform parameter the way any client would (the platform's HTTP endpoint).
    HttpAnswer setParameter(const std::string& fullName, const std::string& value);
    std::string getParameter(const std::string& fullName);

    // What the process logged and opened ("S <priority> <text>", "O <media> <properties>").
    std::vector<std::string> observed() const;
    bool waitObserved(const std::string& fragment, std::chrono::milliseconds timeout) const;
    // The platform's event log, one JSON object a line.
    std::vector<std::string> eventLog() const;

    // What ThreadSanitizer reported for the program, a text a process. In a ThreadSanitizer build
    // the program runs with the shared suppressions and writes its reports under the root (unless
    // the caller gave TSAN_OPTIONS); in other builds this is always empty.
    std::vector<std::string> sanitizerReports() const;

    // The frames the process took from the capture library, in order: when (wall clock, µs),
    // whether it was the first frame of a newly opened stream, and whether the frame was a flat,
    // featureless view (1), a textured one (0) or no frame at all (-1).
    struct FrameTake {
        int64_t timeUs;
        bool afterOpen;
        int flat;
    };
    std::vector<FrameTake> frameTakes() const;

private:
    std::string root_;
    std::string observeFile_;
    pid_t pid_ = -1;
    int exitStatus_ = -1;  // the wait status once the process was reaped
    int port_ = 0;
};

}  // namespace VistrelTest
