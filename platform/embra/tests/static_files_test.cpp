// A package's html/ folder served under /local/<APP>/: what resolves, what is refused, the content
// types, and that CGI names still reach the application.
#include "Platform.h"
#include "StaticFiles.h"
#include "TestSupport.h"
#include "qx_http.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace embra_test;

namespace {

// Path inside the temporary root; root_.file maps it to the real path.
const char* const HTML = "/usr/local/packages/Vistrel/html";

class StaticFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_.installApp("Vistrel", "Sensitivity=\"50\" type=\"int:min=1;max=100\"\n");
        root_.write(std::string(HTML) + "/index.html", "<!doctype html><p>page</p>");
        root_.write(std::string(HTML) + "/app.js", "let a = 1;");
        root_.write(std::string(HTML) + "/style/page.css", "p{}");
        root_.write(std::string(HTML) + "/picture.PNG", std::string("\x89PNG\0\x01", 6));
        root_.write("/secret/key", "secret");
        root_.write("/secret/index.html", "secret page");
        const std::string html = root_.file(HTML);
        // A relative link that stays inside the folder. The two links that follow point outside it
        // by absolute path.
        ASSERT_EQ(symlink("app.js", (html + "/inside-link.js").c_str()), 0);
        ASSERT_EQ(symlink(root_.file("/secret/key").c_str(), (html + "/outside-link").c_str()), 0);
        ASSERT_EQ(symlink(root_.file("/secret").c_str(), (html + "/outside-dir").c_str()), 0);
        // A FIFO is not a regular file, so it is expected to give 404 like a missing file.
        ASSERT_EQ(mkfifo((html + "/pipe").c_str(), 0600), 0);
    }

    TempRoot root_;
};

struct PathCase {
    const char* relative;
    int status;
    // Only compared for 200; every other status must come with an empty body.
    const char* body;  // for 200
};

TEST_F(StaticFiles, OnlyRegularFilesInsideTheFolderAreRead) {
    // "" resolves to index.html. Links that leave the folder give 403 even when the target exists.
    // Any path with "..", ".", "//", a leading '/' or a backslash is refused as malformed with
    // 400, whatever file it would name.
    const PathCase cases[] = {
        {"", 200, "<!doctype html><p>page</p>"},
        {"index.html", 200, "<!doctype html><p>page</p>"},
        {"style/page.css", 200, "p{}"},
        {"style/", 404, nullptr},  // a folder without index.html
        {"inside-link.js", 200, "let a = 1;"},
        {"picture.PNG", 200, "\x89PNG"},
        {"missing.html", 404, nullptr},
        {"style/missing.css", 404, nullptr},
        {"pipe", 404, nullptr},
        {"outside-link", 403, nullptr},
        {"outside-dir/key", 403, nullptr},
        {"outside-dir", 403, nullptr},
        {"../../../secret/key", 400, nullptr},
        {"style/../index.html", 400, nullptr},
        {"./index.html", 400, nullptr},
        {"style//page.css", 400, nullptr},
        {"/etc/passwd", 400, nullptr},
        {"..\\secret", 400, nullptr},
    };
    for (const auto& c : cases) {
        const auto answer = embra::readStaticFile(root_.file(HTML), c.relative);
        EXPECT_EQ(answer.status, c.status) << c.relative;
        if (c.status == 200) {
            // strlen stops at the NUL in the PNG bytes, so only the prefix before it is compared
            // here.
            EXPECT_EQ(answer.body.substr(0, strlen(c.body)), c.body) << c.relative;
        } else {
            EXPECT_EQ(answer.body, "") << c.relative;
        }
    }
    // The explicit length 15 keeps the NUL and the ".cgi" after it inside the path.
    const auto withNul =
        embra::readStaticFile(root_.file(HTML), std::string("index.html\0.cgi", 15));
    EXPECT_EQ(withNul.status, 400);
    // A missing html folder answers 404 rather than failing differently.
    EXPECT_EQ(embra::readStaticFile(root_.file("/no/such/folder"), "index.html").status, 404);
    EXPECT_EQ(embra::readStaticFile(root_.file(HTML), "picture.PNG").body.size(), 6u);
}

TEST_F(StaticFiles, ContentTypesAndCgiNames) {
    // Extensions match case-insensitively ("b.CSS"). A name without a dot, even "html", is
    // octet-stream.
    const std::pair<const char*, const char*> types[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"a/b.CSS", "text/css; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},
        {"x.png", "image/png"},
        {"shot.jpg", "image/jpeg"},
        {"data.json", "application/json"},
        {"blob", "application/octet-stream"},
        {"html", "application/octet-stream"},
    };
    for (const auto& [name, type] : types) {
        EXPECT_STREQ(embra::staticContentType(name), type) << name;
    }
    // Only a final ".cgi" extension makes a path non-static. "cgi", "x.cgi/" and "x.cgi.html" stay
    // static.
    for (const char* cgi : {"snapshot.cgi", "a/b.cgi"}) {
        EXPECT_FALSE(embra::isStaticPath(cgi)) << cgi;
    }
    for (const char* file : {"", "index.html", "cgi", "x.cgi/", "x.cgi.html"}) {
        EXPECT_TRUE(embra::isStaticPath(file)) << file;
    }
}

// Over the real server: files are answered by the platform, CGI names by the application.
class StaticFilesOverHttp : public StaticFiles {
protected:
    void SetUp() override {
        StaticFiles::SetUp();
        // The application handler counts its calls in calls_ and answers with CGI-style headers,
        // so a static path that reached it would show up in calls_.
        handler_ = qx_http_handler_new(
            [](const gchar*, const gchar*, const gchar*, GHashTable*, GOutputStream* out,
               gpointer user) {
                ++*static_cast<int*>(user);
                const char answer[] = "Status: 200 OK\r\nContent-Type: text/plain\r\n\r\ncgi";
                // sizeof answer - 1 leaves out the array's terminating NUL.
                g_output_stream_write_all(out, answer, sizeof answer - 1, nullptr, nullptr,
                                          nullptr);
            },
            &calls_);
        ASSERT_NE(handler_, nullptr);
        port_ = embra::httpServerPort();
    }
    void TearDown() override { qx_http_handler_free(handler_); }
    std::string url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    QXHttpHandler* handler_ = nullptr;
    guint16 port_ = 0;
    int calls_ = 0;
};

TEST_F(StaticFilesOverHttp, ServesFilesRefusesEscapesAndForwardsCgis) {
    HttpReply page = httpRequest("GET", url("/local/Vistrel/"));
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(page.headers["x-content-type-options"], "nosniff");
    EXPECT_EQ(page.body, "<!doctype html><p>page</p>");
    HttpReply script = httpRequest("GET", url("/local/Vistrel/app.js"));
    EXPECT_EQ(script.headers["content-type"], "text/javascript; charset=utf-8");
    EXPECT_EQ(script.body, "let a = 1;");
    EXPECT_EQ(httpRequest("GET", url("/local/Vistrel/missing.css")).status, 404u);
    EXPECT_EQ(httpRequest("GET", url("/local/Vistrel/outside-link")).status, 403u);
    // Static files accept GET only; a POST gets 405.
    EXPECT_EQ(httpRequest("POST", url("/local/Vistrel/index.html"), "a=1").status, 405u);
    // Encoded dot segments are removed before routing: the path leaves /local/ and finds nothing.
    HttpReply dots = httpRequest("GET", url("/local/Vistrel/%2e%2e/%2e%2e/%2e%2e/secret/key"));
    EXPECT_EQ(dots.status, 404u);
    EXPECT_EQ(dots.body.find("secret"), std::string::npos);
    // A percent-encoded slash inside a segment is refused with 400 instead of being decoded into a
    // path separator.
    EXPECT_EQ(httpRequest("GET", url("/local/Vistrel/..%2F..%2F..%2Fsecret%2Fkey")).status, 400u);
    EXPECT_EQ(httpRequest("GET", url("/local/Vistrel/index.html%00.cgi")).status, 400u);
    // Raw request lines, so no client normalizes the dots or the double slash before the server
    // sees them.
    for (const char* raw : {"GET /local/Vistrel/../../../secret/key HTTP/1.1\r\n",
                            "GET /local/Vistrel//secret/key HTTP/1.1\r\n"}) {
        const std::string answer =
            rawRequest(port_, std::string(raw) + "Host: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(answer.find("secret"), std::string::npos) << raw;
        // " 40" accepts any status from 400 to 409 in the status line.
        EXPECT_NE(statusLine(answer).find(" 40"), std::string::npos) << raw << statusLine(answer);
    }
    // None of the static or refused requests reached the application handler.
    EXPECT_EQ(calls_, 0);
    HttpReply cgi = httpRequest("GET", url("/local/Vistrel/snapshot.cgi"));
    EXPECT_EQ(cgi.body, "cgi");
    EXPECT_EQ(calls_, 1);
}

}  // namespace
