// The HTTP service over loopback: CGI forwarding and translation, malformed requests, platform
// endpoints.
#include "HttpText.h"
#include "Platform.h"
#include "TestSupport.h"
#include "qx_http.h"
#include "qx_parameter.h"

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace embra_test;

namespace {

// One call of the application's handler as the test saw it. For requests with a body, `query`
// carries that body, as the tests below show. `thread` lets a test check which thread ran the
// handler.
struct Request {
    std::string path, method, query;
    std::map<std::string, std::string> params;
    std::thread::id thread;
};

// Each test gets a temporary root holding a Vistrel app with one int parameter, a handler
// registered for that app, and the platform's HTTP port. A test sets `answer_` to the CGI-style
// text the handler should write, sends requests, then inspects `requests_`.
class Http : public ::testing::Test {
protected:
    void SetUp() override {
        // Installing Vistrel gives the /local/Vistrel/ paths an application; paths naming any
        // other app stay 404 in the routing test.
        root_.installApp("Vistrel", "Sensitivity=\"50\" type=\"int:min=1;max=100\"\n");
        handler_ = qx_http_handler_new(&Http::onRequest, this);
        ASSERT_NE(handler_, nullptr);
        // A port of 0 means nothing can be reached, so the test stops before sending any request.
        port_ = embra::httpServerPort();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override { qx_http_handler_free(handler_); }

    // Copies every key and value of the GHashTable into a std::map so tests can compare parameters
    // directly. Only then may it throw, and otherwise it writes `answer_` unchanged into the
    // output stream. The HTTP service turns that CGI-style text into the real response.
    static void onRequest(const gchar* path, const gchar* method, const gchar* query,
                          GHashTable* params, GOutputStream* out, gpointer user) {
        auto* self = static_cast<Http*>(user);
        // The thread id is taken here, inside the handler, so a test can compare it with its own
        // thread.
        Request r{path, method, query, {}, std::this_thread::get_id()};
        GHashTableIter it;
        gpointer k, v;
        g_hash_table_iter_init(&it, params);
        while (g_hash_table_iter_next(&it, &k, &v))
            r.params[static_cast<char*>(k)] = static_cast<char*>(v);
        // The request is recorded before the optional throw. A failing handler therefore still
        // counts: four broken answers plus one throw give five entries.
        self->requests_.push_back(r);
        if (self->throwInHandler_)
            throw std::runtime_error("handler failure");
        // Write errors go to a null GError, so a partial write is not reported here. Broken
        // answers are tested through their content instead.
        g_output_stream_write_all(out, self->answer_.data(), self->answer_.size(), nullptr, nullptr,
                                  nullptr);
    }
    std::string url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    TempRoot root_;
    QXHttpHandler* handler_ = nullptr;
    guint16 port_ = 0;
    std::string answer_;
    bool throwInHandler_ = false;
    std::vector<Request> requests_;
};

// One CGI answer and what the client must receive for it. Header names in `extraHeader` are
// lowercase, because replies are read back through lowercase keys.
struct TranslationCase {
    const char* answer;
    guint status;
    const char* contentType;
    const char* body;
    const char* extraHeader;  // "name: value" or ""
};

// The cases cover CRLF and bare-LF heads, the status taken from "Status:", and text/plain as the
// default type. They also cover a Location head with no Status becoming 302, and a declared
// Content-Length of 999 being replaced by the real length.
TEST_F(Http, CgiAnswersBecomeHttpResponses) {
    const TranslationCase cases[] = {
        {"Content-Type: application/json\r\nStatus: 200 OK\r\n\r\n{\"a\":1}", 200,
         "application/json", "{\"a\":1}", ""},
        {"Status: 400 Bad Request\r\nContent-Type: text/plain\r\n\r\nbad query", 400, "text/plain",
         "bad query", ""},
        {"Content-Type: application/json\nStatus: 500 Internal Server Error\n\n{}", 500,
         "application/json", "{}", ""},
        {"Status: 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: "
         "attachment; "
         "filename=\"settings.txt\"\r\nContent-Length: 999\r\n\r\nroot.Vistrel.Sensitivity=50\r\n",
         200, "text/plain; charset=utf-8", "root.Vistrel.Sensitivity=50\r\n",
         "content-disposition: attachment; filename=\"settings.txt\""},
        {"Location: /elsewhere\r\n\r\n", 302, "text/plain", "", "location: /elsewhere"},
        {"Status: 404 Not Here\r\n\r\n", 404, "text/plain", "", ""},
    };
    for (const auto& c : cases) {
        answer_ = c.answer;
        HttpReply r = httpRequest("GET", url("/local/Vistrel/status.cgi"));
        EXPECT_EQ(r.status, c.status) << c.answer;
        // `headers` is read with operator[], so a missing header compares as an empty string
        // rather than failing the lookup.
        EXPECT_EQ(r.headers["content-type"], c.contentType) << c.answer;
        EXPECT_EQ(r.body, c.body) << c.answer;
        // Content-Length always follows the body actually sent. For the settings case the body
        // "root.Vistrel.Sensitivity=50\r\n" is 29 bytes, so 29 replaces the answer's 999.
        EXPECT_EQ(r.headers["content-length"], std::to_string(strlen(c.body))) << c.answer;
        std::string extra = c.extraHeader;
        if (!extra.empty()) {
            // The split happens only at the first ": ", so a header value may itself contain
            // colons.
            size_t colon = extra.find(": ");
            EXPECT_EQ(r.headers[extra.substr(0, colon)], extra.substr(colon + 2)) << c.answer;
        }
    }
}

// The four broken answers are an empty one, one with no head at all, a head never ended by a blank
// line, and a status below 100. Each must become a 500 with nothing of the application's text
// passed through.
TEST_F(Http, BrokenAnswersBecome500WithAnEmptyBody) {
    for (const char* broken :
         {"", "no headers at all", "Status: 200 OK\r\n", "Status: 99 Low\r\n\r\nx"}) {
        answer_ = broken;
        HttpReply r = httpRequest("GET", url("/local/Vistrel/x.cgi"));
        EXPECT_EQ(r.status, 500u) << broken;
        EXPECT_EQ(r.body, "") << broken;
    }
    // An exception leaving the handler must also become a plain 500 rather than end the server.
    throwInHandler_ = true;
    HttpReply r = httpRequest("GET", url("/local/Vistrel/x.cgi"));
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(r.body, "");
    // All five requests reached the handler, so the 500s come from translating answers, not from
    // routing.
    EXPECT_EQ(requests_.size(), 5u);
}

TEST_F(Http, HandlerGetsPathMethodQueryAndParametersOnTheMainLoop) {
    answer_ = "Status: 200 OK\r\n\r\n";
    // The query keeps its percent escapes as sent, while the parameters are decoded: "x%20y"
    // becomes "x y".
    ASSERT_EQ(httpRequest("GET", url("/local/Vistrel/status.cgi?a=1&b=x%20y&_=9")).status, 200u);
    ASSERT_EQ(httpRequest("GET", url("/local/Vistrel/detectionStatus.cgi")).status, 200u);
    // A POST body containing a zero byte; the handler receives only the part before it, and the
    // URL's "?q=1" still fills the parameters.
    ASSERT_EQ(httpRequest("POST", url("/local/Vistrel/restore.cgi?q=1"),
                          std::string("root.Vistrel.A=1\r\n\0tail", 22), "text/plain")
                  .status,
              200u);
    ASSERT_EQ(httpRequest("POST", url("/local/Vistrel/form.cgi"), "k=v%21&m=2").status, 200u);
    ASSERT_EQ(httpRequest("PUT", url("/local/Vistrel/restore.cgi?x=2")).status, 200u);
    ASSERT_EQ(requests_.size(), 5u);
    EXPECT_EQ(requests_[0].path, "/local/Vistrel/status.cgi");
    EXPECT_EQ(requests_[0].method, "GET");
    EXPECT_EQ(requests_[0].query, "a=1&b=x%20y&_=9");
    EXPECT_EQ(requests_[0].params,
              (std::map<std::string, std::string>{{"a", "1"}, {"b", "x y"}, {"_", "9"}}));
    // The handler ran on the test's own thread, which is the one driving the main loop.
    EXPECT_EQ(requests_[0].thread, std::this_thread::get_id());
    EXPECT_EQ(requests_[1].query, "");
    EXPECT_EQ(requests_[2].method, "POST");
    EXPECT_EQ(requests_[2].query, "root.Vistrel.A=1\r\n");  // the body, cut at its zero byte
    EXPECT_EQ(requests_[2].params, (std::map<std::string, std::string>{{"q", "1"}}));
    // A form-typed body is handed over as it came, never parsed as a form.
    EXPECT_EQ(requests_[3].query, "k=v%21&m=2");
    EXPECT_TRUE(requests_[3].params.empty());
    EXPECT_EQ(requests_[4].method, "PUT");
    EXPECT_EQ(requests_[4].query, "x=2");
}

// Only /local/Vistrel/<name>.cgi reaches the application. The cases are the root, another app, the
// app folder without a script, an empty app name, and a script outside /local.
TEST_F(Http, OtherPathsAre404AndNeverReachTheApplication) {
    answer_ = "Status: 200 OK\r\n\r\n";
    for (const char* path :
         {"/", "/local/Other/status.cgi", "/local/Vistrel", "/local//x.cgi", "/status.cgi"})
        EXPECT_EQ(httpRequest("GET", url(path)).status, 404u) << path;
    EXPECT_TRUE(requests_.empty());
    // With the handler freed, the app's path is 404 as well. Setting `handler_` to nullptr keeps
    // TearDown from freeing it a second time.
    qx_http_handler_free(handler_);
    handler_ = nullptr;
    EXPECT_EQ(httpRequest("GET", url("/local/Vistrel/status.cgi")).status, 404u);
    EXPECT_TRUE(requests_.empty());
}

struct MalformedCase {
    const char* request;
    const char* expectedStatusLine;
};

// The body limit comes from platform.conf, written before any request. The chunked request
// declares one chunk of 0x7d0, that is 2000 bytes, twice the limit of 1000.
TEST_F(Http, MalformedRequestsGetClear4xxAnswers) {
    root_.write("/etc/embra/platform.conf", "[http]\nmax_body=1000\n");
    answer_ = "Status: 200 OK\r\n\r\n";
    std::string big(2000, 'x');
    std::string chunked =
        "POST /local/Vistrel/restore.cgi HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
        "Transfer-Encoding: chunked\r\n\r\n7d0\r\n" +
        big + "\r\n0\r\n\r\n";
    // Each row pairs a raw request with the expected status-line prefix. The rows are a bad escape
    // in the path, a truncated escape, an escaped zero byte, an unknown method, an oversized
    // Content-Length and an oversized chunked body.
    const std::string requests[][2] = {
        {"GET /local/Vistrel/a%zz.cgi HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 400"},
        {"GET /local/Vistrel/a.cgi?x=%4 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 400"},
        {"GET /local/Vistrel/a.cgi?x=%00 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 400"},
        {"BREW /local/Vistrel/a.cgi HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 405"},
        {"POST /local/Vistrel/restore.cgi HTTP/1.1\r\nHost: t\r\nConnection: "
         "close\r\nContent-Length: 2000\r\n\r\n" +
             big,
         "HTTP/1.1 413"},
        {chunked, "HTTP/1.1 413"},
    };
    for (const auto& r : requests) {
        std::string answer = rawRequest(port_, r[0]);
        // Only "HTTP/1.1 NNN", the first 12 characters, is compared, so the reason phrase may be
        // anything.
        EXPECT_EQ(statusLine(answer).substr(0, 12), r[1])
            << r[0].substr(0, 80) << " -> " << statusLine(answer);
    }
    // Every refusal happens before the application is called.
    EXPECT_TRUE(requests_.empty());
    // 900 bytes is under the 1000-byte limit, so this POST must pass. That shows the limit refuses
    // only oversized bodies, not POSTs as such.
    std::string fits =
        "POST /local/Vistrel/restore.cgi HTTP/1.1\r\nHost: t\r\nConnection: "
        "close\r\nContent-Length: "
        "900\r\n\r\n" +
        std::string(900, 'y');
    EXPECT_EQ(statusLine(rawRequest(port_, fits)).substr(0, 12), "HTTP/1.1 200");
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].query.size(), 900u);
}

// An application's body reaches it as it came, whatever its content type: a settings file with
// a '%' that is no percent escape, posted with a client's default form type, is not refused.
TEST_F(Http, ApplicationBodiesAreHandedOverRawWhateverTheirType) {
    answer_ = "Status: 200 OK\r\n\r\n";
    // "50%" followed by CRLF and "%zz" are not valid percent escapes. Parsed as a form they would
    // be refused, the way "a%zz" is in a path.
    const std::string settings = "root.Vistrel.WorkingResolution=50%\r\nroot.Vistrel.A=%zz&b\r\n";
    for (const char* type :
         {"application/x-www-form-urlencoded", "text/plain", "application/octet-stream"}) {
        // Cleared for each type, so the size check counts only this type's POST.
        requests_.clear();
        EXPECT_EQ(httpRequest("POST", url("/local/Vistrel/restore.cgi"), settings, type).status,
                  200u)
            << type;
        ASSERT_EQ(requests_.size(), 1u) << type;
        EXPECT_EQ(requests_[0].query, settings) << type;
        EXPECT_TRUE(requests_[0].params.empty()) << type;
    }
}

// A client that keeps one connection and reads each answer by its Content-Length.
class KeptAliveClient {
public:
    // `fd_` stays negative when the connection fails; `exchange` then sends nothing and returns ""
    // once `receive` fails.
    explicit KeptAliveClient(guint16 port) : fd_(connectLoopback(port, 5)) {}
    ~KeptAliveClient() {
        if (fd_ >= 0)
            close(fd_);
    }
    // Sends the request and returns its answer, head and body; empty when the connection ended.
    std::string exchange(const std::string& request) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return rather than a
        // SIGPIPE that would end the test process.
        for (size_t sent = 0; fd_ >= 0 && sent < request.size();) {
            ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return "";
            sent += static_cast<size_t>(n);
        }
        size_t headEnd;
        // `pending_` may already hold this answer's head, left over from an earlier read, so it is
        // searched before each new recv.
        while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos)
            if (!receive())
                return "";
        // Content-Length counts only when found inside this answer's head; if absent the body is
        // empty. 16 is the length of "Content-Length: ". For example, "…Content-Length:
        // 2\r\n\r\nok" yields the head, the 4-byte blank line and 2 body bytes.
        const size_t lengthAt = pending_.find("Content-Length: ");
        const size_t length = lengthAt < headEnd ? std::stoul(pending_.substr(lengthAt + 16)) : 0;
        while (pending_.size() < headEnd + 4 + length)
            if (!receive())
                return "";
        // Bytes beyond this answer stay in `pending_` for the next exchange, since one recv can
        // return the start of the next answer.
        std::string answer = pending_.substr(0, headEnd + 4 + length);
        pending_.erase(0, answer.size());
        return answer;
    }
    // True when the server closed the connection (and sent nothing more).
    bool closedByServer() { return pending_.empty() && !receive(); }

private:
    // Blocks until data arrives; it returns false both on an orderly close (0) and on an error.
    bool receive() {
        char buf[4096];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        pending_.append(buf, static_cast<size_t>(n));
        return true;
    }
    int fd_;
    std::string pending_;
};

// Runs the client on its own thread while the main loop serves it.
void withClient(const std::function<void()>& client) {
    // `done` is atomic because the client thread writes it while the main loop's condition reads
    // it.
    std::atomic<bool> done{false};
    std::thread thread([&] {
        client();
        done = true;
    });
    // The test thread must keep running the main loop while the client blocks on its socket, or
    // the server would never answer it.
    runLoopUntil([&] { return done.load(); }, 60000);
    thread.join();
}

// A request line or head over the server's limits, in the first request of a connection or in a
// later one on a kept-alive connection, is answered and the connection closed; nothing reaches
// the application.
TEST_F(Http, OversizedRequestLineOrHeadIsAnsweredThenClosed) {
    answer_ = "Status: 200 OK\r\n\r\nok";
    // 100 KiB, used both as a query and as a single header value, well past any head limit.
    const std::string big(100 * 1024, 'q');
    std::string manyHeaders;
    // Seventy headers of about a thousand bytes each: none is large alone, but together the head
    // passes the limit.
    for (int i = 0; i < 70; ++i)
        manyHeaders += "X-Header-" + std::to_string(i) + ": " + std::string(1000, 'h') + "\r\n";
    // Carries no "Connection: close", so the connection stays open for the oversized request that
    // follows.
    const std::string fits = "GET /local/Vistrel/a.cgi HTTP/1.1\r\nHost: t\r\n\r\n";
    const struct {
        std::string request;
        const char* status;
    } cases[] = {
        {"GET /local/Vistrel/a.cgi?q=" + big + " HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 414"},
        {"GET /local/Vistrel/a.cgi HTTP/1.1\r\nHost: t\r\nX-Big: " + big + "\r\n\r\n",
         "HTTP/1.1 431"},
        {"GET /local/Vistrel/a.cgi HTTP/1.1\r\nHost: t\r\n" + manyHeaders + "\r\n", "HTTP/1.1 431"},
    };
    for (const auto& c : cases) {
        for (int earlier : {0, 3}) {  // as the first request, and after three kept-alive ones
            SCOPED_TRACE(std::string(c.status) + " after " + std::to_string(earlier));
            requests_.clear();
            std::string answer;
            bool closed = false;
            // Timed from sending the oversized request until the close is seen, so a server that
            // only closes after an idle timeout fails the four-second check.
            std::chrono::steady_clock::duration took{};
            withClient([&] {
                KeptAliveClient client(port_);
                for (int i = 0; i < earlier; ++i)
                    EXPECT_EQ(statusLine(client.exchange(fits)), "HTTP/1.1 200 OK");
                // No "Connection: close" in the request: the server closes by itself.
                const auto start = std::chrono::steady_clock::now();
                answer = client.exchange(c.request);
                closed = client.closedByServer();
                took = std::chrono::steady_clock::now() - start;
            });
            EXPECT_EQ(statusLine(answer).substr(0, 12), c.status) << statusLine(answer);
            EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
            EXPECT_TRUE(closed);
            EXPECT_LT(took, std::chrono::seconds(4)) << "the connection was not closed";
            // Only the earlier well-formed requests reached the handler, 0 or 3 of them.
            EXPECT_EQ(requests_.size(), static_cast<size_t>(earlier));
        }
    }

    // Just within the limits still reaches the application.
    const std::string longQuery(embra::REQUEST_LINE_LIMIT - 64, 'q');
    // The limit minus 64 bytes leaves room for the method, path, "?q=" and version on the request
    // line.
    EXPECT_EQ(
        statusLine(rawRequest(port_, "GET /local/Vistrel/a.cgi?q=" + longQuery +
                                         " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")),
        "HTTP/1.1 200 OK");
    ASSERT_FALSE(requests_.empty());
    // The query is "q=" plus `longQuery`, hence two characters more.
    EXPECT_EQ(requests_.back().query.size(), longQuery.size() + 2);
}

// One kept-alive connection carries a thousand requests, bodies (sized and chunked, each larger
// than a head may be) among them, and the connection stays open for more.
TEST_F(Http, KeptAliveConnectionCarriesAThousandRequests) {
    answer_ = "Status: 200 OK\r\n\r\nok";
    // 100 KiB, larger than a head may be, so a body cannot be mistaken for an oversized head.
    const std::string body(100 * 1024, 'b');
    char chunkSize[32];
    // The chunk size is written in hex: 102400 bytes gives "19000".
    std::snprintf(chunkSize, sizeof chunkSize, "%zx", body.size());
    // The second and third requests are a POST with Content-Length and a chunked POST. The chunked
    // one has a chunk extension ";x=y", a second 3-byte chunk and a trailer header.
    const std::string requests[] = {
        "GET /local/Vistrel/a.cgi?n=1 HTTP/1.1\r\nHost: t\r\n\r\n",
        "POST /local/Vistrel/a.cgi HTTP/1.1\r\nHost: t\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body,
        "POST /local/Vistrel/a.cgi HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" +
            std::string(chunkSize) + ";x=y\r\n" + body +
            "\r\n3\r\nabc\r\n0\r\nX-Trailer: t\r\n\r\n",
    };
    int ok = 0;
    bool open = false;
    withClient([&] {
        KeptAliveClient client(port_);
        // Every 30th request (i % 30 == 29) carries a body, alternating by 1 + i / 30 % 2. At i =
        // 29 that gives 1, the sized POST; at i = 59 it gives 2, the chunked one. All others are
        // the GET.
        for (int i = 0; i < 1000; ++i)
            ok += statusLine(client.exchange(requests[i % 30 == 29 ? 1 + i / 30 % 2 : 0])) ==
                  "HTTP/1.1 200 OK";
        // The 1001st exchange proves the server kept the connection open after a thousand
        // requests.
        open = !client.exchange(requests[0]).empty();
    });
    EXPECT_EQ(ok, 1000);
    EXPECT_TRUE(open);
    ASSERT_EQ(requests_.size(), 1001u);
    EXPECT_EQ(requests_[29].query.size(), body.size());
    // The chunked body arrives as both chunks joined; the extension and the trailer are not part
    // of it.
    EXPECT_EQ(requests_[59].query, body + "abc");
}

// Appends "name=value" to the std::vector<std::string> passed as user data.
void recordValue(const gchar* name, const gchar* value, gpointer user) {
    static_cast<std::vector<std::string>*>(user)->push_back(std::string(name) + "=" + value);
}

TEST_F(Http, ParameterEndpointsReadListAndChangeWithCallbacks) {
    QXParameter* h = qx_parameter_new("Vistrel", nullptr);
    ASSERT_NE(h, nullptr);
    std::vector<std::string> changes;
    ASSERT_TRUE(qx_parameter_register_callback(h, "Sensitivity", recordValue, &changes, nullptr));

    // The first set uses the full name in a form body; the reply echoes the full name and the new
    // value as JSON.
    HttpReply r =
        httpRequest("POST", url("/embra/param/set"), "name=root.Vistrel.Sensitivity&value=42");
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.body, "{\"name\":\"root.Vistrel.Sensitivity\",\"value\":\"42\"}\n");
    // The callback arrives only once the main loop runs, so the test drives the loop until it
    // appears.
    ASSERT_TRUE(runLoopUntil([&] { return !changes.empty(); }));
    EXPECT_EQ(changes, std::vector<std::string>{"root.Vistrel.Sensitivity=42"});

    // Group plus short name is also accepted; 101 breaks the declared max=100, which gives 400.
    EXPECT_EQ(
        httpRequest("POST", url("/embra/param/set"), "group=Vistrel&name=Sensitivity&value=101")
            .status,
        400u);
    // An unknown parameter in a known group and an unknown group are both 404.
    EXPECT_EQ(httpRequest("POST", url("/embra/param/set"), "name=root.Vistrel.Nope&value=1").status,
              404u);
    EXPECT_EQ(httpRequest("POST", url("/embra/param/set"), "name=root.NoGroup.X&value=1").status,
              404u);
    // Set is refused over GET even with a valid query.
    EXPECT_EQ(
        httpRequest("GET", url("/embra/param/set?name=root.Vistrel.Sensitivity&value=5")).status,
        405u);
    r = httpRequest("GET", url("/embra/param/get?name=root.Image.I0.Appearance.Resolution"));
    EXPECT_EQ(r.body,
              "{\"name\":\"root.Image.I0.Appearance.Resolution\",\"value\":\"1920x1080\"}\n");
    r = httpRequest("GET", url("/embra/param/list?group=Vistrel"));
    // The list shows 42, the value from the successful set above.
    EXPECT_EQ(r.body, "{\"group\":\"Vistrel\",\"parameters\":{\"Sensitivity\":\"42\"}}\n");
    EXPECT_EQ(httpRequest("GET", url("/embra/param/list?group=Nope")).status, 404u);
    // The loop runs a while longer so any late callback would show up. Only the one successful set
    // may have produced one.
    runLoopFor(200);
    EXPECT_EQ(changes.size(), 1u);
    qx_parameter_free(h);
}

}  // namespace
