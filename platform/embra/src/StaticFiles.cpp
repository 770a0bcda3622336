// Serves a package's html/ folder: only regular files that resolve inside the folder.
#include "StaticFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "IniFile.h"
#include "Platform.h"
#include "embra_root.h"

namespace embra {
namespace {

// Larger files are not served (the page, its scripts and pictures are far smaller).
constexpr off_t MAX_STATIC_FILE = 16 * 1024 * 1024;

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The canonical path, or "" when it does not exist.
std::string canonical(const std::string& path) {
    // realpath resolves symlinks, "." and "..". Its malloc'd result is released with free by the
    // unique_ptr.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// Requires a '/' after the prefix, so "/a/html2" does not count as inside "/a/html".
bool inside(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

// Every segment is a plain name; a trailing '/' (a folder) is allowed.
bool plainRelativePath(const std::string& relative) {
    // Rejects NUL, backslash and a leading '/'. An empty path passes and names the folder itself.
    // "css/a.css" and "css/" pass, while "a//b" and "a/../b" fail.
    if (relative.find('\0') != std::string::npos || relative.find('\\') != std::string::npos ||
        (!relative.empty() && relative[0] == '/')) {
        return false;
    }
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) {
            end = relative.size();
        }
        const std::string segment = relative.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

StaticAnswer readRegularFile(const std::string& path) {
    StaticAnswer answer;
    // O_NOFOLLOW refuses a final symlink and O_NONBLOCK keeps open from hanging on a FIFO. fstat
    // checks the very file that was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return answer;
    }
    struct stat st {};
    // Anything other than a regular file of at most 16 MiB gets the untouched answer.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MAX_STATIC_FILE) {
        ::close(fd);
        return answer;
    }
    std::string body(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    // Reads loop over short counts. A read error or end of file stops early, and the body is cut
    // to the bytes actually read.
    while (done < body.size()) {
        const ssize_t n = ::read(fd, &body[done], body.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    body.resize(done);
    answer.status = 200;
    answer.contentType = staticContentType(path);
    answer.body = std::move(body);
    return answer;
}

}  // namespace

// Only the last segment is checked: "run.cgi" is not static, but "run.cgi/page" is.
bool isStaticPath(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    const std::string last = slash == std::string::npos ? relative : relative.substr(slash + 1);
    return !endsWith(last, ".cgi");
}

// The order is a syntax check (400), then canonical paths with the folder index, then containment
// (403). "docs/" serves ".../html/docs/index.html".
StaticAnswer readStaticFile(const std::string& folder, const std::string& relative) {
    StaticAnswer answer;
    if (!plainRelativePath(relative)) {
        answer.status = 400;
        return answer;
    }
    const std::string base = canonical(folder);
    if (base.empty()) {
        return answer;
    }
    // Containment is checked after canonicalising, so a symlink that leads out of html/ yields
    // 403.
    std::string path = canonical(base + "/" + relative);
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        path = canonical(path + "/index.html");
    }
    if (path.empty()) {
        return answer;
    }
    if (!inside(path, base)) {
        answer.status = 403;
        return answer;
    }
    return readRegularFile(path);
}

// Matching is a case-insensitive suffix test, so "LOGO.PNG" gives image/png. Unknown extensions
// get application/octet-stream.
const char* staticContentType(const std::string& name) {
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".ico", "image/x-icon"},
    };
    std::string lower = name;
    for (char& c : lower) {
        c = static_cast<char>(g_ascii_tolower(c));
    }
    for (const auto& [extension, type] : types) {
        if (endsWith(lower, extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

void serveStaticFile(SoupServerMessage* msg, const std::string& method, const std::string& app,
                     const std::string& relative) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    StaticAnswer answer;
    // The method is checked before the app name or the path. A 405 answer also carries an Allow
    // header.
    if (method != "GET" && method != "HEAD") {
        soup_message_headers_replace(headers, "Allow", "GET, HEAD");
        answer.status = 405;
    } else if (!isValidName(app) || app[0] == '.' || app.find("..") != std::string::npos) {
        answer.status = 404;
    } else {
        answer = readStaticFile(rootPath(EMBRA_PACKAGES_DIR) + "/" + app + "/html", relative);
    }
    // Error answers get a short plain-text body. Any status other than 400, 403 or 405 is reported
    // as not found.
    if (answer.status != 200) {
        answer.contentType = "text/plain";
        answer.body = answer.status == 400   ? "bad path\n"
                      : answer.status == 403 ? "outside the folder\n"
                      : answer.status == 405 ? "only GET and HEAD\n"
                                             : "not found\n";
    } else {
        soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
        soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    }
    soup_server_message_set_status(msg, static_cast<guint>(answer.status), nullptr);
    // The body is copied into the message, so answer may go out of scope afterwards.
    soup_server_message_set_response(msg, answer.contentType.c_str(), SOUP_MEMORY_COPY,
                                     answer.body.data(), answer.body.size());
}

}  // namespace embra
