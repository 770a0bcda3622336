// Runs the real vistrel program on a private platform root and talks to it over loopback HTTP.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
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
    // Starts vistrel with the given frame source; waits for its HTTP port (false: it did not come).
    bool start(const std::string& frameSource);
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

private:
    std::string root_;
    std::string observeFile_;
    pid_t pid_ = -1;
    int exitStatus_ = -1;  // the wait status once the process was reaped
    int port_ = 0;
};

}  // namespace VistrelTest
