// Runs the real vistrel program on a private platform root and talks to it over loopback HTTP.
#include "VistrelHarness.h"

#include "PackageInstall.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace VistrelTest {

namespace {

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        result.push_back(line);
    }
    return result;
}

std::string urlEncode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

}  // namespace

HttpAnswer httpRequest(int port, const std::string& method, const std::string& target, const std::string& body) {
    HttpAnswer answer;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return answer;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return answer;
    }
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!body.empty() || method == "POST" || method == "PUT") {
        request += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            close(fd);
            return answer;
        }
        sent += static_cast<size_t>(n);
    }
    std::string response;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        response.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    const size_t headerEnd = response.find("\r\n\r\n");
    if (headerEnd == std::string::npos) {
        return answer;
    }
    const std::vector<std::string> headerLines = lines(response.substr(0, headerEnd));
    if (headerLines.empty() || std::sscanf(headerLines[0].c_str(), "HTTP/1.%*d %d", &answer.status) != 1) {
        return answer;
    }
    for (size_t i = 1; i < headerLines.size(); ++i) {
        std::string line = headerLines[i];
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, colon);
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        answer.headers[name] = value;
    }
    answer.body = response.substr(headerEnd + 4);
    // Chunked answers: join the chunks.
    if (answer.headers["transfer-encoding"] == "chunked") {
        std::string joined;
        size_t pos = 0;
        while (pos < answer.body.size()) {
            const size_t lineEnd = answer.body.find("\r\n", pos);
            if (lineEnd == std::string::npos) {
                break;
            }
            const size_t size = std::stoul(answer.body.substr(pos, lineEnd - pos), nullptr, 16);
            if (size == 0) {
                break;
            }
            joined += answer.body.substr(lineEnd + 2, size);
            pos = lineEnd + 2 + size + 2;
        }
        answer.body = joined;
    }
    return answer;
}

int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeClip(const std::string& path, const std::vector<std::pair<std::string, int>>& parts) {
    std::string command = "gst-launch-1.0 -q -e concat name=c ! videoconvert ! jpegenc ! avimux ! filesink location='" +
                          path + "'";
    for (const auto& [source, seconds] : parts) {
        command += " videotestsrc " + source + " num-buffers=" + std::to_string(seconds * 10) +
                   " ! video/x-raw,format=I420,width=320,height=180,framerate=10/1 ! c.";
    }
    command += " > /dev/null 2>&1";
    if (shell(command) != 0) {
        throw std::runtime_error("could not write the clip: " + command);
    }
}

VistrelProcess::VistrelProcess() {
    root_ = Corvane::Testing::makeTemporaryRoot("vistrel-e2e");
    observeFile_ = root_ + "/observed.txt";
}

VistrelProcess::~VistrelProcess() {
    stop();
    shell("rm -rf '" + root_ + "'");
}

std::string VistrelProcess::packageDir() const { return root_ + "/usr/local/packages/Vistrel"; }

void VistrelProcess::install(const std::string& debugIni) {
    Corvane::Testing::installPackage(EMBRA_INSTALL, root_, VISTREL_PACKAGE_DIR, VISTREL_BINARY);
    if (!debugIni.empty()) {
        std::ofstream(packageDir() + "/debugParam.ini") << debugIni;
    }
}

bool VistrelProcess::start(const std::string& frameSource) {
    const std::string portFile = root_ + "/run/embra/http-port";
    std::remove(portFile.c_str());
    pid_ = fork();
    if (pid_ == 0) {
        setenv("EMBRA_ROOT", root_.c_str(), 1);
        setenv("FRAMEGRAB_SOURCE", frameSource.c_str(), 1);
        setenv("VISTREL_OBSERVE_FILE", observeFile_.c_str(), 1);
        setenv("LD_PRELOAD", VISTREL_OBSERVER, 1);
        // The observer comes before a sanitizer runtime in the library list; that is fine here.
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
        const std::string path = std::string(RES_FINDER_DIR) + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin");
        setenv("PATH", path.c_str(), 1);
        if (chdir(packageDir().c_str()) != 0) {
            _exit(126);
        }
        const std::string binary = packageDir() + "/vistrel";
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = readFile(portFile);
        if (!text.empty()) {
            port_ = std::atoi(text.c_str());
            if (port_ > 0) {
                return true;
            }
        }
        if (!running()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool VistrelProcess::running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Reaped here: keep the status for waitExit.
        exitStatus_ = status;
        pid_ = -1;
        return false;
    }
    return true;
}

int VistrelProcess::waitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return exitStatus_;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            exitStatus_ = status;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

void VistrelProcess::stop() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    if (waitExit(std::chrono::seconds(5)) == -1 && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

HttpAnswer VistrelProcess::setParameter(const std::string& fullName, const std::string& value) {
    return httpRequest(port_, "POST", "/embra/param/set?name=" + urlEncode(fullName) + "&value=" + urlEncode(value));
}

std::string VistrelProcess::getParameter(const std::string& fullName) {
    const HttpAnswer answer = get("/embra/param/get?name=" + urlEncode(fullName));
    const std::string key = "\"value\":\"";
    const size_t start = answer.body.find(key);
    if (start == std::string::npos) {
        return "<missing>";
    }
    const size_t end = answer.body.find('"', start + key.size());
    return answer.body.substr(start + key.size(), end - start - key.size());
}

std::vector<std::string> VistrelProcess::observed() const { return lines(readFile(observeFile_)); }

bool VistrelProcess::waitObserved(const std::string& fragment, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (readFile(observeFile_).find(fragment) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::vector<std::string> VistrelProcess::eventLog() const {
    return lines(readFile(root_ + "/var/log/embra/events.jsonl"));
}

}  // namespace VistrelTest
