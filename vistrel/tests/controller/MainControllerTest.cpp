// The main controller on the stand-in platform: package reading, query parsing, routing, the
// common endpoints and their answers, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "ControllerFixture.h"
#include "TestLogger.h"
#include "common/application/EmbraStatusHandler.h"
#include "common/application/ParameterManager.h"

using namespace ControllerTest;
using Corvane::Embra::MainController;
using Corvane::Embra::ParameterManager;
using Corvane::Embra::StatusHandler;
using Corvane::Testing::SyslogCapture;

namespace {

// These heads are compared byte for byte: the three JSON heads end at the blank line and each test
// appends its body, while DONE is a whole plain-text answer with its two-byte body "OK". The
// invalid-query and routing errors put Status before Content-Type, so those answers are matched by
// prefix instead.
const char* const JSON_200 = "Content-Type: application/json\r\nStatus: 200 OK\r\n\r\n";
const char* const JSON_400 = "Content-Type: application/json\r\nStatus: 400 Bad Request\r\n\r\n";
const char* const JSON_500 = "Content-Type: application/json\r\nStatus: 500 Internal Server Error\r\n\r\n";
const char* const DONE = "Content-Type: text/plain\r\nStatus: 200 OK\r\nContent-Length: 2\r\n\r\nOK";

// Returns true as soon as any captured syslog text contains the fragment anywhere, so a fragment
// also matches a longer line; SetUp clears the capture, so only this test's messages count.
bool logged(const std::string& fragment) {
    for (const std::string& text : SyslogCapture::texts()) {
        if (text.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// One controller serves the whole suite, so parameter values and status changes carry from test to
// test; a test that changes a value or a status sets it back before it ends.
class MainControllerTest : public ::testing::Test {
protected:
    // The application is set before init, and the retry wait is replaced before init as well, so
    // no restore ever sleeps during the suite.
    static void SetUpTestSuite() {
        root_ = makePlatformRoot();
        application_ = std::make_shared<RecordingApplication>(root_);
        controller_ = new MainController();
        controller_->setApplication(application_);
        // The replacement ignores the requested duration and only counts calls, so tests can check
        // how many retry waits a restore took.
        controller_->setRetryWait([](std::chrono::seconds) { ++waits_; });
        controller_->init();
    }
    static void TearDownTestSuite() {
        // The controller is deleted before its platform root is removed from disk.
        delete controller_;
        controller_ = nullptr;
        std::system(("rm -rf '" + root_ + "'").c_str());
    }
    void SetUp() override {
        // Each test starts with an empty log capture, a zero wait count, no updates left from
        // earlier tests (takeUpdates drains them and the result is dropped) and no value override
        // in adjust.
        SyslogCapture::clearMessages();
        waits_ = 0;
        application_->takeUpdates();
        application_->adjust.clear();
    }

    // Paths are built under "/local/Ctrl/", the prefix that matches the application name "Ctrl".
    // The query defaults to an empty string rather than null, because a null query gets no answer
    // at all.
    std::string get(const std::string& cgi, const char* query = "") {
        return request(*controller_, ("/local/Ctrl/" + cgi).c_str(), "GET", query);
    }
    // A POST body travels in the same argument that carries the query of a GET.
    std::string post(const std::string& cgi, const std::string& body) {
        return request(*controller_, ("/local/Ctrl/" + cgi).c_str(), "POST", body.c_str());
    }
    // These read and write through the parameter manager singleton under the application "Ctrl",
    // without going through any cgi, so tests can prepare and check values directly.
    std::string value(const std::string& name) { return ParameterManager::getInstance()->getParameter("Ctrl", name); }
    void set(const std::string& name, const std::string& text) {
        ParameterManager::getInstance()->setParameterInternal("Ctrl", name, text, false);
    }

    // These are static because SetUpTestSuite and TearDownTestSuite are static and the fixture is
    // shared by every test.
    static std::string root_;
    static std::shared_ptr<RecordingApplication> application_;
    static MainController* controller_;
    static int waits_;
};

std::string MainControllerTest::root_;
std::shared_ptr<RecordingApplication> MainControllerTest::application_;
MainController* MainControllerTest::controller_ = nullptr;
int MainControllerTest::waits_ = 0;

}  // namespace

TEST_F(MainControllerTest, StartUpHandsTheParametersOverByShortKey) {
    EXPECT_EQ(controller_->getApplicationName(), "Ctrl");
    // The start-up map is keyed by short names such as "Level", not "root.Ctrl.Level", and holds
    // five entries.
    EXPECT_EQ(application_->initial.at("Level"), "5");
    EXPECT_EQ(application_->initial.at("Serial"), "A1");
    EXPECT_EQ(application_->initial.size(), 5u);
}

// The cases show that a repeated key keeps its first value, that "_" is dropped, and that nothing
// from http_user_agent onward survives. They also show that "%41" decodes to "A" while "+" stays a
// plus, and that "empty=" yields an empty value.
TEST_F(MainControllerTest, QueryStringsParseIntoTheFirstValueOfEachKey) {
    const struct {
        const char* query;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1&http_user_agent=x&b=2", {{"a", "1"}}},
        {"a=1&a=2", {{"a", "1"}}},
        {"_=123&a=%41+b", {{"a", "A+b"}}},
        {"empty=", {{"empty", ""}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(controller_->parseQueryString(c.query, "GET"), c.expected) << c.query;
    }
}

TEST_F(MainControllerTest, MalformedQueriesAreAnsweredWithTheInvalidQueryError) {
    // Each query has an empty pair, a key without "=", a second "=" or a trailing "&".
    for (const char* query : {"a=1&&b=2", "a", "a=b=c", "a=1&"}) {
        EXPECT_THROW(controller_->parseQueryString(query, "GET"), std::invalid_argument) << query;
        // The direct parse call above may log on its own, so the capture is cleared and the check
        // below sees only the lines logged for the request.
        SyslogCapture::clearMessages();
        const std::string answer = get("app.cgi", query);
        // The answer must begin with Status and then Content-Type, and the body echoes the refused
        // query under "query".
        EXPECT_EQ(answer.rfind("Status: 400 Bad Request\r\nContent-Type: application/json\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find("\"query\": \"" + std::string(query) + "\""), std::string::npos) << answer;
        EXPECT_TRUE(logged("Reason: Keys and values are not paired.")) << query;
    }
    // Percent signs that do not decode are refused the same way.
    EXPECT_NE(get("app.cgi", "a=%4").find("invalid_query"), std::string::npos);
    // "%4" is cut short and "%zz" is not hex; both are refused with the invalid_query code.
    EXPECT_NE(get("app.cgi", "a=%zz").find("invalid_query"), std::string::npos);
}

TEST_F(MainControllerTest, RoutesByMethodAndName) {
    // A GET to app.cgi answers with each parsed pair written as key=value followed by a semicolon.
    EXPECT_EQ(get("app.cgi", "x=1&y=2"), "Content-Type: text/plain\r\nStatus: 200 OK\r\n\r\nx=1;y=2;");

    // In each case the method_info names the method the cgi takes: POST for restore.cgi and for an
    // unknown name, GET for app.cgi and status.cgi. A wrong method logs the method, POST to
    // status.cgi logs the cgi name, and an unknown name logs "Invalid CGI name".
    const struct {
        const char* method;
        const char* cgi;
        const char* methodInfo;
        const char* log;
    } cases[] = {
        {"PUT", "restore.cgi", "Correct method is POST.", "Reason: Not support cgi: PUT"},
        {"DELETE", "app.cgi", "Correct method is GET.", "Reason: Not support cgi: DELETE"},
        {"POST", "status.cgi", "Correct method is GET.", "Not support cgi: status.cgi"},
        {"GET", "unknown.cgi", "Correct method is POST.", "Reason: Invalid CGI name: unknown.cgi"},
    };
    for (const auto& c : cases) {
        SyslogCapture::clearMessages();
        const std::string answer = request(*controller_, (std::string("/local/Ctrl/") + c.cgi).c_str(), c.method, "");
        EXPECT_EQ(answer.rfind("Status: 400 Bad Request\r\n", 0), 0u) << c.method << " " << c.cgi;
        EXPECT_NE(answer.find("\"method_info\": \"" + std::string(c.methodInfo) + "\""), std::string::npos)
            << answer;
        EXPECT_NE(answer.find("\"code\": \"invalid_http_method_cgi\""), std::string::npos) << answer;
        EXPECT_TRUE(logged(c.log)) << c.log;
    }
}

TEST_F(MainControllerTest, RequestsOutsideThePrefixOrWithoutArgumentsGetNoAnswer) {
    // A path outside the prefix, or a null path, method or query, gets an empty answer; each case
    // logs its own line instead.
    EXPECT_EQ(request(*controller_, "/local/Other/status.cgi", "GET", ""), "");
    EXPECT_TRUE(logged("Unexpected path string: /local/Other/status.cgi"));
    EXPECT_EQ(request(*controller_, nullptr, "GET", ""), "");
    EXPECT_EQ(request(*controller_, "/local/Ctrl/status.cgi", nullptr, ""), "");
    EXPECT_EQ(request(*controller_, "/local/Ctrl/status.cgi", "GET", nullptr), "");
    EXPECT_TRUE(logged("Cgi path is NULL"));
    EXPECT_TRUE(logged("Cgi method is NULL"));
    EXPECT_TRUE(logged("Cgi query is NULL"));
}

TEST_F(MainControllerTest, CommonErrorReplacesEveryCgiButStatus) {
    const auto status = StatusHandler::getInstance();
    // While the package status is InvalidPackage, status.cgi still answers 200 and lists the
    // error. Every other cgi answers 500 with that same single error object.
    status->setStatus(StatusHandler::Package, StatusHandler::InvalidPackage);
    const std::string object =
        "{\"category\":\"package\",\"code\":\"invalid_package\",\"message\":\"Installed package is invalid.\"}";
    EXPECT_EQ(get("status.cgi"), std::string(JSON_200) + "{\"errors\":[" + object + "]}");
    for (const char* cgi : {"backup.cgi", "reset.cgi", "app.cgi"}) {
        EXPECT_EQ(get(cgi), std::string(JSON_500) + "{\"errors\":[" + object + "]}") << cgi;
    }
    EXPECT_EQ(post("restore.cgi", "root.Ctrl.Level=3"), std::string(JSON_500) + "{\"errors\":[" + object + "]}");
    // The refused restore has written nothing, so Level keeps its value of 5.
    EXPECT_EQ(value("Level"), "5");
    // The status store is shared, so it is set back to NoError here for the tests that follow.
    status->setStatus(StatusHandler::Package, StatusHandler::NoError);
    EXPECT_EQ(get("status.cgi"), std::string(JSON_200) + "{\"errors\":[]}");
}

TEST_F(MainControllerTest, BackupLeavesOutReadOnlyAndUneditableParameters) {
    // Serial and Token are left out of the backup. The three lines are 19, 21 and 21 bytes with
    // their CRLFs, which gives a Content-Length of 61.
    const std::string body = "root.Ctrl.Level=5\r\nroot.Ctrl.Mode=auto\r\nroot.Ctrl.Title=cam\r\n";
    EXPECT_EQ(get("backup.cgi"), "Status: 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                 "Content-Disposition: attachment; filename=\"settings.txt\"\r\n"
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST_F(MainControllerTest, RestoreAppliesValidEntriesAndReportsTheRest) {
    // This text contains a malformed line, so the answer is 400 invalid_restore_file and not one
    // entry is written.
    const std::string answer = post("restore.cgi",
                                    "\r\nroot.Ctrl.Level=7\r\n"
                                    "root.Ctrl.Level=9\r\n"  // a later line for the same key is ignored
                                    "root.Ctrl.Serial=B2\r\n"
                                    "root.Ctrl.Token=y\r\n"
                                    "root.Ctrl.Mode=sideways\r\n"
                                    "root.Ctrl.Nope=1\r\n"
                                    "root.Ctrl2.Level=3\r\n"
                                    "root\r\n=\r\n");  // malformed line: the whole text is refused
    EXPECT_EQ(answer, std::string(JSON_400) +
                          "{\"errors\":[{\"category\":\"restore\",\"code\":\"invalid_restore_file\",\"message\":"
                          "\"This restore file is invalid. Please make sure.\"}]}");
    EXPECT_EQ(value("Level"), "5");

    // With LF line ends and no malformed line, the restore is partly applied and still answers
    // 200. "root.Ctrl.=4" and "root=5" are counted as unknown keys rather than making the file
    // malformed.
    const std::string partly = post("restore.cgi",
                                    "root.Ctrl.Level=7\n"
                                    "root.Ctrl.Level=9\n"
                                    "root.Ctrl.Serial=B2\n"
                                    "root.Ctrl.Token=y\n"
                                    "root.Ctrl.Mode=sideways\n"
                                    "root.Ctrl.Nope=1\n"
                                    "root.Ctrl2.Level=3\n"
                                    "root.Ctrl.=4\n"
                                    "root=5\n");
    // The unknown keys come out in byte order, not input order: "root" < "root.Ctrl." < ... <
    // "root.Ctrl2.Level", because '.' sorts before '2'. The read-only Serial and Token are
    // reported as unknown as well.
    EXPECT_EQ(partly, std::string(JSON_200) +
                          "{\"errors\":[{\"category\":\"restore\",\"code\":\"unknown_restore_parameter_key\","
                          "\"details\":{\"keys\":[{\"key\":\"root\"},{\"key\":\"root.Ctrl.\"},"
                          "{\"key\":\"root.Ctrl.Nope\"},{\"key\":\"root.Ctrl.Serial\"},{\"key\":\"root.Ctrl.Token\"},"
                          "{\"key\":\"root.Ctrl2.Level\"}]},"
                          "\"message\":\"Restore parameter key(s) are unknown.\"},"
                          "{\"category\":\"restore\",\"code\":\"invalid_restore_parameter_value\","
                          "\"details\":{\"keyValues\":[{\"key\":\"root.Ctrl.Mode\",\"value\":\"sideways\"}]},"
                          "\"message\":\"Restore parameter value(s) are invalid.\"}]}");
    // The first line for Level (7) is applied and the later 9 is ignored. Serial and Mode keep
    // their values, and the application hears of Level alone.
    EXPECT_EQ(value("Level"), "7");
    EXPECT_EQ(value("Serial"), "A1");
    EXPECT_EQ(value("Mode"), "auto");
    const auto updates = application_->takeUpdates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0], std::make_pair(std::string("Level"), std::string("7")));
    EXPECT_TRUE(logged("Unknown restore param key: [root.Ctrl2.Level]"));
    EXPECT_TRUE(logged("Invalid restore param key: [root.Ctrl.Mode], value: [sideways]"));
    set("Level", "5");
}

TEST_F(MainControllerTest, RestoreOfOnlyRefusedKeysIsABadRequest) {
    // When every entry is refused, the answer is 400, not the 200 of a partial restore.
    const std::string answer = post("restore.cgi", "root.Ctrl.Serial=B2\r\n");
    EXPECT_EQ(answer.rfind(JSON_400, 0), 0u) << answer;
    EXPECT_NE(answer.find("unknown_restore_parameter_key"), std::string::npos);
}

TEST_F(MainControllerTest, BackupRestoreRoundTripAnswersOk) {
    set("Title", "door");
    const std::string backup = get("backup.cgi");
    // The body is everything after the first blank line of the backup answer, that is, the
    // settings text without headers.
    const std::string body = backup.substr(backup.find("\r\n\r\n") + 4);
    set("Title", "cam");
    EXPECT_EQ(post("restore.cgi", body), DONE);
    EXPECT_EQ(value("Title"), "door");
    // Zero waits means the value read back matched at the first check, so no retry was needed.
    EXPECT_EQ(waits_, 0);
    set("Title", "cam");
}

TEST_F(MainControllerTest, RestoreNotReflectedRetriesThreeTimesThenFails) {
    // The application says the platform should hold another value than the one written.
    application_->adjust["Title"] = "other";
    const std::string answer = post("restore.cgi", "root.Ctrl.Title=hall\r\n");
    EXPECT_EQ(answer, std::string(JSON_500) +
                          "{\"errors\":[{\"category\":\"restore\",\"code\":\"invalid_restore_file\",\"message\":"
                          "\"This restore file is invalid. Please make sure.\"}]}");
    // Four checks are logged, [0/3] to [3/3], with one wait between each pair, which makes three
    // waits before the 500 answer.
    EXPECT_EQ(waits_, 3);
    for (int i = 0; i <= 3; ++i) {
        EXPECT_TRUE(logged("Parameter is not reflected. Check retry [" + std::to_string(i) + "/3]."));
    }
    set("Title", "cam");
}

TEST_F(MainControllerTest, ResetPutsDeclaredValuesBackAndLeavesReadOnlyAlone) {
    set("Level", "9");
    set("Mode", "manual");
    // The reset writes the declared values, Level 5 and Mode auto, back; Serial keeps A1.
    EXPECT_EQ(get("reset.cgi"), DONE);
    EXPECT_EQ(value("Level"), "5");
    EXPECT_EQ(value("Mode"), "auto");
    EXPECT_EQ(value("Serial"), "A1");
    const auto updates = application_->takeUpdates();
    // Five updates, the same count as the start-up map checked above.
    EXPECT_EQ(updates.size(), 5u);
    EXPECT_EQ(waits_, 0);
}

TEST_F(MainControllerTest, ParameterCallbackPassesShortKeysAndIgnoresForeignNames) {
    // The callback is static and takes the controller as its last argument; the full name is cut
    // down to its short key "Level" before it reaches the application.
    MainController::parameterCallback("root.Ctrl.Level", "3", controller_);
    // "root" is shorter than the prefix, so it is logged and dropped; the null name and value
    // below cause no update either.
    MainController::parameterCallback("root", "3", controller_);  // shorter than the prefix
    MainController::parameterCallback(nullptr, nullptr, controller_);
    const auto updates = application_->takeUpdates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0], std::make_pair(std::string("Level"), std::string("3")));
    EXPECT_TRUE(logged("Parameter name shorter than its prefix: root"));
}

TEST_F(MainControllerTest, AnswerToAClientThatWentAwayIsLoggedOnly) {
    GOutputStream* memory = g_memory_output_stream_new_resizable();
    // Writing to the closed stream fails, so the handler can only log; the next request shows the
    // controller still answers.
    g_output_stream_close(memory, nullptr, nullptr);
    MainController::httpRequestHandle("/local/Ctrl/status.cgi", "GET", "", nullptr, memory, controller_);
    g_object_unref(memory);
    EXPECT_TRUE(logged("Could not write the answer: "));
    EXPECT_EQ(get("status.cgi"), std::string(JSON_200) + "{\"errors\":[]}");
}

// A line logged by the common endpoints names their own source file and the line of the call.
TEST_F(MainControllerTest, CommonEndpointLinesNameTheirOwnFileAndLine) {
    // One unknown key is enough to make the common endpoint log the line checked below.
    post("restore.cgi", "root.Ctrl.Nope=1\r\n");
    std::smatch located;
    std::string logLine;
    // If several texts match, the last one is kept.
    for (const std::string& text : SyslogCapture::texts()) {
        if (text.find("Unknown restore param key: [root.Ctrl.Nope]") != std::string::npos) {
            logLine = text;
        }
    }
    const std::regex form(
        "^(.*) at ([0-9]+): Unknown restore param key: \\[root\\.Ctrl\\.Nope\\]$");
    ASSERT_TRUE(std::regex_match(logLine, located, form)) << logLine;
    const std::string file = located[1];
    const std::string name = "EmbraMainController_CommonCgi.cpp";
    ASSERT_GE(file.size(), name.size()) << logLine;
    EXPECT_EQ(file.substr(file.size() - name.size()), name) << logLine;
    // The named line of the source is the call that writes this text.
    std::ifstream source(COMMON_CGI_SOURCE);
    ASSERT_TRUE(source.is_open()) << COMMON_CGI_SOURCE;
    std::string sourceLine;
    // The empty loop reads N lines, so sourceLine ends up holding line N of the source, the line
    // the log claims.
    for (int number = 1; number <= std::stoi(located[2]) && std::getline(source, sourceLine);
         ++number) {
    }
    EXPECT_NE(sourceLine.find("\"Unknown restore param key: [\""), std::string::npos) << sourceLine;
}

// Whatever the application throws stays inside the callbacks the platform calls.
TEST_F(MainControllerTest, ApplicationFailuresNeverLeaveAPlatformCallback) {
    // With throwOnUpdate set, the update throws. The callback must catch it, log the reason and
    // record no update; the flag is cleared right after so later tests are not affected.
    application_->throwOnUpdate = true;
    EXPECT_NO_THROW(MainController::parameterCallback("root.Ctrl.Level", "3", controller_));
    application_->throwOnUpdate = false;
    EXPECT_TRUE(logged("Parameter callback failed: update refused"));
    EXPECT_TRUE(application_->takeUpdates().empty());

    std::string answer;
    // The broken.cgi handler throws. The request gets an empty answer and two log lines, and
    // status.cgi still answers afterward.
    EXPECT_NO_THROW(answer = get("broken.cgi"));
    EXPECT_EQ(answer, "");
    EXPECT_TRUE(logged("Unhandled exception in application CGI handler: broken.cgi"));
    EXPECT_TRUE(logged("Reason: handler broke"));
    EXPECT_EQ(get("status.cgi"), std::string(JSON_200) + "{\"errors\":[]}");
}
