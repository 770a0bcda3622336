// Runs the real vistrel program on a private platform root and talks to it over loopback HTTP.
#include "VistrelHarness.h"

#include "PackageInstall.h"

#include <dirent.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#if defined(__SANITIZE_THREAD__)
// Set for GCC's ThreadSanitizer macro or for Clang's __has_feature check; start() uses it to pass
// ThreadSanitizer options to the child.
#define VISTREL_HARNESS_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VISTREL_HARNESS_UNDER_TSAN 1
#endif
#endif

namespace VistrelTest {

namespace {


// Splits on '\n' only, so a '\r' before it stays in the line; a final newline adds no empty line,
// and empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        result.push_back(line);
    }
    return result;
}

}  // namespace

// A file that is missing or cannot be opened yields an empty string; start() and waitObserved()
// rely on this while polling for files that do not exist yet.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Letters, digits, '.', '-' and '_' pass through; every other byte becomes '%' plus two upper-case
// hex digits, so "50%" becomes "50%25" and a space becomes "%20"; the 4-byte buffer holds the
// three characters and the terminating NUL.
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

namespace {

// The 30 s receive timeout makes a silent server end a read with failure instead of blocking
// forever; the event stream reader removes it again.
int connectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// MSG_NOSIGNAL makes a peer that has closed produce an error instead of SIGPIPE; a send of zero
// bytes or an error returns false, and the caller drops the connection.
bool sendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Builds an HTTP/1.1 request; the close flag adds "Connection: close".
std::string requestText(const std::string& method, const std::string& target, const std::string& body,
                        bool close) {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (close) {
        request += "Connection: close\r\n";
    }
    // POST and PUT always carry a Content-Length, even when it is zero, as setParameter's
    // body-less POST needs.
    if (!body.empty() || method == "POST" || method == "PUT") {
        request += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return request + "\r\n" + body;
}

// The status line and header lines (without the blank line); false when they do not parse.
bool parseHead(const std::string& head, HttpAnswer& answer) {
    const std::vector<std::string> headerLines = lines(head);
    if (headerLines.empty() || std::sscanf(headerLines[0].c_str(), "HTTP/1.%*d %d", &answer.status) != 1) {
        answer.status = 0;
        return false;
    }
    for (size_t i = 1; i < headerLines.size(); ++i) {
        std::string line = headerLines[i];
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Lines without a colon are skipped; names are lower-cased so lookups such as
        // "content-length" match any case, only the leading spaces of a value are stripped, and a
        // repeated header keeps its last value.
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
    return true;
}

// Moves the whole chunks at the front of a chunked body into body; Done once the last (empty)
// chunk has come, More when more bytes are needed, Invalid for a size line that does not parse.
enum class Chunks { More, Done, Invalid };

// strtoll reads the hex size and stops at the CR or at a ';' extension; chunkEnd also counts the
// CRLF after the data. For "5\r\nhello\r\n0\r\n\r\n": the size line ends at 1, the size is 5 and
// chunkEnd is 1+2+5+2=10, so "hello" is appended; then "0\r\n\r\n" gives a chunkEnd of 5 and Done.
Chunks takeChunks(std::string& raw, std::string& body) {
    for (;;) {
        const size_t lineEnd = raw.find("\r\n");
        if (lineEnd == std::string::npos) {
            return Chunks::More;
        }
        char* end = nullptr;
        errno = 0;
        const long long size = std::strtoll(raw.c_str(), &end, 16);
        // A size too large for long long sets errno to ERANGE and counts as Invalid.
        if (end == raw.c_str() || errno != 0 || size < 0) {
            return Chunks::Invalid;
        }
        const size_t chunkEnd = lineEnd + 2 + static_cast<size_t>(size) + 2;
        if (raw.size() < chunkEnd) {
            return Chunks::More;
        }
        body.append(raw, lineEnd + 2, static_cast<size_t>(size));
        raw.erase(0, chunkEnd);
        if (size == 0) {
            return Chunks::Done;
        }
    }
}

}  // namespace

// The temporary connection sends "Connection: close" and closes its socket when it is destroyed at
// the end of the call.
HttpAnswer httpRequest(int port, const std::string& method, const std::string& target, const std::string& body) {
    return HttpConnection(port, false).request(method, target, body);
}

HttpConnection::HttpConnection(int port, bool keepAlive) : port_(port), keepAlive_(keepAlive) {}

HttpConnection::~HttpConnection() { drop(); }

// pending_ is cleared because leftover bytes belong to the previous connection.
bool HttpConnection::connectNow() {
    fd_ = connectLoopback(port_);
    pending_.clear();
    return fd_ >= 0;
}

void HttpConnection::drop() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    pending_.clear();
}

// Returns false when the peer closes, on an error, or when the 30 s receive timeout expires.
bool HttpConnection::readMore(std::string& buffer) {
    char chunk[16384];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
        return false;
    }
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
}

// Connects lazily, sends, then reads from the bytes left over by the previous answer on this
// connection; any failure drops the connection and returns a default HttpAnswer, whose status is
// 0.
HttpAnswer HttpConnection::request(const std::string& method, const std::string& target, const std::string& body) {
    HttpAnswer answer;
    if (fd_ < 0 && !connectNow()) {
        return answer;
    }
    if (!sendAll(fd_, requestText(method, target, body, !keepAlive_))) {
        drop();
        return answer;
    }
    // pending_ is cleared after the move, because a moved-from string's contents are not
    // specified.
    std::string buffer = std::move(pending_);
    pending_.clear();
    size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore(buffer)) {
            drop();
            return answer;
        }
    }
    if (!parseHead(buffer.substr(0, headEnd), answer)) {
        drop();
        return HttpAnswer();
    }
    size_t pos = headEnd + 4;
    // These answers carry no body under HTTP, whatever their headers say.
    const bool noBody = method == "HEAD" || answer.status == 204 || answer.status == 304 ||
                        (answer.status >= 100 && answer.status < 200);
    // A chunked transfer encoding takes priority over Content-Length.
    const auto length = answer.headers.find("content-length");
    if (noBody) {
        // nothing follows the head
    } else if (answer.headers["transfer-encoding"] == "chunked") {
        buffer.erase(0, pos);
        pos = 0;
        Chunks state;
        while ((state = takeChunks(buffer, answer.body)) == Chunks::More) {
            if (!readMore(buffer)) {
                drop();
                return HttpAnswer();
            }
        }
        if (state == Chunks::Invalid) {
            drop();
            return HttpAnswer();
        }
    } else if (length != answer.headers.end()) {
        // A Content-Length that does not parse reads as 0, giving an empty body.
        const size_t size = static_cast<size_t>(std::strtoull(length->second.c_str(), nullptr, 10));
        while (buffer.size() < pos + size) {
            if (!readMore(buffer)) {
                drop();
                return HttpAnswer();
            }
        }
        answer.body = buffer.substr(pos, size);
        pos += size;
    } else {
        // No length: the body ends with the connection.
        while (readMore(buffer)) {
        }
        answer.body = buffer.substr(pos);
        drop();
        return answer;
    }
    // Bytes past this answer are kept for the next request on a keep-alive connection.
    pending_ = buffer.substr(pos);
    // The connection is closed when it is not kept alive or when the server asks for a close.
    if (!keepAlive_ || answer.headers["connection"] == "close") {
        drop();
    }
    return answer;
}

// Lives on the heap so that the reader thread's reference stays valid for the reader's lifetime;
// the mutex guards records only, while raw, decoded and chunked are touched only by the reader
// thread once it has started.
struct EventStreamReader::State {
    int fd = -1;
    std::thread reader;
    mutable std::mutex mutex;
    std::vector<Record> records;
    std::string raw;      // bytes not decoded yet
    std::string decoded;  // decoded body bytes not yet split into lines
    bool chunked = false;
};

// The request is sent without "Connection: close", and the head is read synchronously; connected_
// becomes true only for a parsed 200 head, and on any failure no thread is started.
EventStreamReader::EventStreamReader(int port, const std::string& path) : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.fd = connectLoopback(port);
    if (state.fd < 0 || !sendAll(state.fd, requestText("GET", path, "", false))) {
        return;
    }
    // No receive timeout from here: the stream is quiet until something happens.
    timeval none{0, 0};
    // A zero timeval turns off the 30 s receive timeout set by connectLoopback.
    setsockopt(state.fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    size_t headEnd;
    char chunk[4096];
    while ((headEnd = state.raw.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = recv(state.fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return;
        }
        state.raw.append(chunk, static_cast<size_t>(n));
    }
    HttpAnswer head;
    if (!parseHead(state.raw.substr(0, headEnd), head) || head.status != 200) {
        return;
    }
    state.chunked = head.headers["transfer-encoding"] == "chunked";
    state.raw.erase(0, headEnd + 4);
    connected_ = true;
    // Bytes that came with the head are decoded on the thread's first pass, before it waits for
    // more.
    state.reader = std::thread([&state] {
        char bytes[4096];
        for (;;) {
            // Decode what has come: whole chunks only, then whole lines.
            bool ended = false;
            if (!state.chunked) {
                state.decoded += state.raw;
                state.raw.clear();
            } else {
                // A last chunk or an unreadable size line both end the thread, but only after the
                // lines decoded so far have been recorded.
                ended = takeChunks(state.raw, state.decoded) != Chunks::More;  // ended or unreadable
            }
            size_t newline;
            while ((newline = state.decoded.find('\n')) != std::string::npos) {
                std::string line = state.decoded.substr(0, newline);
                state.decoded.erase(0, newline + 1);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                // Only server-sent-event "data:" lines are kept, minus one optional space after
                // the colon; other fields and blank lines are dropped. Each record is stamped when
                // it is decoded.
                if (line.rfind("data:", 0) == 0) {
                    line.erase(0, line.size() > 5 && line[5] == ' ' ? 6 : 5);
                    std::lock_guard<std::mutex> lock(state.mutex);
                    state.records.push_back(Record{wallMicros(), line});
                }
            }
            if (ended) {
                return;
            }
            // Blocks with no timeout until data comes, the server closes, or the destructor shuts
            // the socket down.
            const ssize_t n = recv(state.fd, bytes, sizeof bytes, 0);
            if (n <= 0) {
                return;
            }
            state.raw.append(bytes, static_cast<size_t>(n));
        }
    });
}

// shutdown wakes the blocking recv so join can return, and the socket is closed only after the
// join, so the thread never reads a closed descriptor.
EventStreamReader::~EventStreamReader() {
    if (state_->fd >= 0) {
        shutdown(state_->fd, SHUT_RDWR);
    }
    if (state_->reader.joinable()) {
        state_->reader.join();
    }
    if (state_->fd >= 0) {
        close(state_->fd);
    }
}

// Returns a copy taken under the lock, so the caller can read it while the thread keeps appending.
std::vector<EventStreamReader::Record> EventStreamReader::records() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->records;
}

// Uses the same clock and units as the preloaded observer's "F" lines, so event record times and
// frame times can be compared.
int64_t wallMicros() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Runs the command through /bin/sh; returns its exit code, or -1 when the shell was ended by a
// signal or could not run.
int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each part becomes a videotestsrc of seconds×10 frames at 10 fps, 320x180; concat plays them in
// order into a JPEG-in-AVI file. For {{TEXTURE,4},{COVER,5}} the pipeline has num-buffers=40 and
// then num-buffers=50.
void writeClip(const std::string& path, const std::vector<std::pair<std::string, int>>& parts) {
    std::string command = "gst-launch-1.0 -q -e concat name=c ! videoconvert ! jpegenc ! avimux ! filesink location='" +
                          path + "'";
    for (const auto& [source, seconds] : parts) {
        command += " videotestsrc " + source + " num-buffers=" + std::to_string(seconds * 10) +
                   " ! video/x-raw,format=I420,width=320,height=180,framerate=10/1 ! c.";
    }
    // gst-launch output is thrown away; on failure the exception carries the full command.
    command += " > /dev/null 2>&1";
    if (shell(command) != 0) {
        throw std::runtime_error("could not write the clip: " + command);
    }
}

VistrelProcess::VistrelProcess() {
    // The observe file lives under the temporary root, so the destructor's removal of the root
    // removes it as well.
    root_ = Corvane::Testing::makeTemporaryRoot("vistrel-e2e");
    observeFile_ = root_ + "/observed.txt";
}

VistrelProcess::~VistrelProcess() {
    stop();
    shell("rm -rf '" + root_ + "'");
}

std::string VistrelProcess::packageDir() const { return root_ + "/usr/local/packages/Vistrel"; }

// Must come before start(); the package is installed into the private root, and debugParam.ini is
// written only for a non-empty string.
void VistrelProcess::install(const std::string& debugIni) {
    Corvane::Testing::installPackage(EMBRA_INSTALL, root_, VISTREL_PACKAGE_DIR, VISTREL_BINARY);
    if (!debugIni.empty()) {
        std::ofstream(packageDir() + "/debugParam.ini") << debugIni;
    }
}

bool VistrelProcess::start(const std::string& frameSource, const std::map<std::string, std::string>& environment) {
    const std::string portFile = root_ + "/run/embra/http-port";
    // A stale port file from an earlier run would make the loop below return that run's port.
    std::remove(portFile.c_str());
    pid_ = fork();
    if (pid_ == 0) {
        setenv("EMBRA_ROOT", root_.c_str(), 1);
        setenv("FRAMEGRAB_SOURCE", frameSource.c_str(), 1);
        setenv("VISTREL_OBSERVE_FILE", observeFile_.c_str(), 1);
        // Preloads the observer, which appends syslog messages and frame activity to
        // VISTREL_OBSERVE_FILE.
        setenv("LD_PRELOAD", VISTREL_OBSERVER, 1);
        // The observer comes before a sanitizer runtime in the library list; that is fine here.
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
        // RES_FINDER_DIR is put first in PATH, so the program finds the programs there before any
        // of the same name elsewhere.
        const std::string path = std::string(RES_FINDER_DIR) + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin");
        setenv("PATH", path.c_str(), 1);
#ifdef VISTREL_HARNESS_UNDER_TSAN
        // Reports go to files under the root, and the program goes on after one.
        const std::string reports = "suppressions=" VISTREL_TSAN_SUPPRESSIONS ":log_path=" + root_ +
                                    "/tsan-report:halt_on_error=0:second_deadlock_stack=1";
        setenv("TSAN_OPTIONS", reports.c_str(), 1);
        setenv("G_SLICE", "always-malloc", 1);
#endif
        // Caller entries are applied last, so they override any variable set above.
        for (const auto& [name, value] : environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        if (chdir(packageDir().c_str()) != 0) {
            // 126 marks a failed chdir and 127 a failed exec, so the parent can tell them from the
            // program's own exit codes.
            _exit(126);
        }
        const std::string binary = packageDir() + "/vistrel";
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Polls every 50 ms for up to 20 s. It returns false when the child exits first or no valid
    // port appears; on a timeout the child may still be running, and stop() ends it.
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

// A non-blocking waitpid; once the child has been reaped its status is kept, because it cannot be
// reaped a second time.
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

// Returns the kept status when running() has already reaped the child; otherwise polls every 50 ms
// and returns -1 if the child is still alive at the deadline.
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

// Sends SIGTERM and allows 5 s, then sends SIGKILL and waits without a limit; resetting pid_ makes
// later calls do nothing.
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
    // The name and value both travel in the query, so the POST goes out with an empty body.
    return httpRequest(port_, "POST", "/embra/param/set?name=" + urlEncode(fullName) + "&value=" + urlEncode(value));
}

// Takes the first "value":"..." string in the answer and ends it at the next quote; for a body
// containing "value":"70" it returns 70. It returns "<missing>" when there is no such key, for
// example after a failed request.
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

// Rereads the whole observe file on every call.
std::vector<std::string> VistrelProcess::observed() const { return lines(readFile(observeFile_)); }

// The fragment may match anywhere in the file, even across a line break; the file is checked at
// least once, then every 50 ms.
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

// Pairs each "grab" line with whether an "open" came since the previous grab; syslog and "O" lines
// fail the leading "F" and are skipped. For "F 100 open", "F 120 grab 0" and "F 220 grab 1" the
// result is {120, opened, 0} then {220, not opened, 1}.
std::vector<VistrelProcess::FrameTake> VistrelProcess::frameTakes() const {
    std::vector<FrameTake> takes;
    bool opened = false;
    for (const std::string& line : observed()) {
        long long when = 0;
        int flat = -1;
        char kind[8] = {0};
        // %7s leaves room for the NUL in kind[8]; a grab line without a number keeps a flatness of
        // -1.
        if (std::sscanf(line.c_str(), "F %lld %7s %d", &when, kind, &flat) < 2) {
            continue;
        }
        if (std::strcmp(kind, "open") == 0) {
            opened = true;
        } else if (std::strcmp(kind, "grab") == 0) {
            takes.push_back(FrameTake{when, opened, flat});
            opened = false;
        }
    }
    return takes;
}

std::vector<std::string> VistrelProcess::sanitizerReports() const {
    std::vector<std::string> reports;
    DIR* dir = opendir(root_.c_str());
    if (dir == nullptr) {
        return reports;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Takes every file in the root whose name starts with the log_path prefix that start()
        // gives ThreadSanitizer; empty files are skipped.
        if (name.rfind("tsan-report", 0) == 0) {
            const std::string text = readFile(root_ + "/" + name);
            if (!text.empty()) {
                reports.push_back(text);
            }
        }
    }
    closedir(dir);
    return reports;
}

std::vector<std::string> VistrelProcess::eventLog() const {
    // One JSON object per line; the file is missing, and the result empty, until the program logs
    // its first event.
    return lines(readFile(root_ + "/var/log/embra/events.jsonl"));
}

}  // namespace VistrelTest
