// The real program on the built-in scene, with the scene control switched by `embra-platform
// scene`: the cover raises the stateful event after the judgement time and clearing lowers it;
// snapshot.cgi, blocks.cgi and the settings page answer, also under a battery of hostile requests.
#include <gtest/gtest.h>

#include <picojson.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "VistrelHarness.h"

using namespace VistrelTest;
using namespace std::chrono_literals;

namespace {

// Fixture that gives each test a freshly installed program running on the built-in scene. Set-up
// returns only once blocks.cgi answers 200, and tear-down clears the scene, stops the program and
// turns each ThreadSanitizer report into a test failure.
class VistrelView : public ::testing::Test {
protected:
    void SetUp() override {
        vistrel_.install();
        // "scene" selects the built-in scene that scene() switches. If the start fails or
        // blocks.cgi does not answer within 15 s, the fatal assertion ends set-up, and gtest does
        // not run the test body.
        ASSERT_TRUE(vistrel_.start("scene"));
        // The first passes are in: blocks.cgi answers.
        ASSERT_TRUE(
            waitFor([&] { return vistrel_.get("/local/Vistrel/blocks.cgi").status == 200; }, 15s));
    }
    void TearDown() override {
        // The scene is cleared before stopping, and its exit status is not checked here.
        scene("clear");
        vistrel_.stop();
        // The reports are read only after stop(), and each one is cut to 20000 characters in the
        // failure message.
        for (const std::string& report : vistrel_.sanitizerReports()) {
            ADD_FAILURE() << "ThreadSanitizer reported:\n" << report.substr(0, 20000);
        }
    }

    // `embra-platform scene WORDS` on the program's platform root; its exit status.
    int scene(const std::string& words) {
        // The platform root goes in single quotes, and the scene words are passed as they are, so
        // "cover" and "clear" reach the command as single words. Output is discarded, so only
        // shell()'s exit status comes back, and the tests expect 0.
        return shell("EMBRA_ROOT='" + vistrel_.root() + "' '" EMBRA_PLATFORM "' scene " + words +
                     " >/dev/null");
    }

    // Polls every 50 ms and checks the condition before it looks at the clock. A condition that is
    // already true returns true even with a zero timeout. False comes only after a check fails
    // past the deadline, so a 15 s timeout allows about 300 checks.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // A parse error is only an EXPECT failure, so the test goes on with whatever value picojson
    // left behind.
    picojson::value blocks() {
        picojson::value v;
        const std::string error =
            picojson::parse(v, vistrel_.get("/local/Vistrel/blocks.cgi").body);
        EXPECT_TRUE(error.empty()) << error;
        return v;
    }

    VistrelProcess vistrel_;
};

// When the application sent the first event with the fragment that came at or after `from`: the
// platform's stamp of the event (its "time_us", wall clock), 0 if none came.
int64_t firstEvent(const EventStreamReader& stream, const std::string& fragment, int64_t from) {
    // Records are scanned in order. The `from` filter compares the local receive time
    // (receivedUs), but the result is the platform's time_us. An event that does not parse, or has
    // no numeric time_us, fails the test and falls back to its receive time, so the caller still
    // gets a non-zero value.
    for (const auto& record : stream.records()) {
        if (record.receivedUs >= from && record.data.find(fragment) != std::string::npos) {
            picojson::value v;
            if (!picojson::parse(v, record.data).empty() || !v.get("time_us").is<double>()) {
                ADD_FAILURE() << "event without time_us: " << record.data;
                return record.receivedUs;
            }
            return static_cast<int64_t>(v.get("time_us").get<double>());
        }
    }
    return 0;
}

// The time of the first frame the program took at or after `from` that was (or was not) flat.
int64_t firstTake(const VistrelProcess& vistrel, int flat, int64_t from) {
    // Frame takes are scanned in order. A flat value of 1 is what the cover test treats as a
    // covered frame, and 0 means nothing matched.
    for (const auto& take : vistrel.frameTakes()) {
        if (take.timeUs >= from && take.flat == flat) {
            return take.timeUs;
        }
    }
    return 0;
}

TEST_F(VistrelView, SceneCoverRaisesTheEventAfterTheJudgementTimeAndClearLowersIt) {
    // A judgement time of 3 s keeps the raise far enough from the command to measure the lower
    // bound below.
    ASSERT_EQ(vistrel_.setParameter("root.Vistrel.JudgementTime", "3").status, 200);
    EventStreamReader stream(vistrel_.port(), "/embra/events/stream");
    ASSERT_TRUE(stream.connected());
    // Gives the parameter change time to be committed before the cover starts, so the old
    // judgement time cannot apply.
    std::this_thread::sleep_for(1s);  // the new judgement time is committed
    EXPECT_FALSE(blocks().get("raw").get<bool>()) << "the clear scene already looks covered";

    // Wall-clock microseconds, taken before the command, on the same clock as time_us and the
    // frame takes.
    const int64_t covered = wallMicros();
    ASSERT_EQ(scene("cover"), 0);
    // The wait only proves that an event arrived, and the next line reads its time stamp again.
    ASSERT_TRUE(waitFor([&] { return firstEvent(stream, "\"active\":true", covered) != 0; }, 8s))
        << "no event after the cover";
    const int64_t raised = firstEvent(stream, "\"active\":true", covered);
    const int64_t firstCovered = firstTake(vistrel_, 1, covered);
    ASSERT_NE(firstCovered, 0) << "the program took no covered frame";
    // The next frame the worker takes is covered; the judged state follows 3 s (and at most one
    // pass) after that frame.
    EXPECT_LT(firstCovered - covered, 450000) << "from the command to the first covered frame";
    EXPECT_GE(raised - firstCovered, 3000000) << "raised before the judgement time";
    EXPECT_LE(raised - firstCovered, 3500000) << "raised late";
    std::printf("cover: first covered frame after %.3f s, event after %.3f s from the command\n",
                (firstCovered - covered) / 1e6, (raised - covered) / 1e6);

    picojson::value v = blocks();
    EXPECT_TRUE(v.get("raw").get<bool>());
    EXPECT_TRUE(v.get("judged").get<bool>());
    // Every block must be at least 95 % covered, matching the block threshold of 95 that the other
    // test reads.
    for (const auto& ratio : v.get("blockRatios").get<picojson::array>()) {
        EXPECT_GE(ratio.get<double>(), 95);
    }
    ASSERT_TRUE(v.get("changed").is<picojson::object>());
    // The change time that blocks.cgi reports must lie within 0.5 s of the event's platform stamp.
    EXPECT_NEAR(v.get("changed").get("wallUs").get<double>(), static_cast<double>(raised), 500000);

    const int64_t cleared = wallMicros();
    ASSERT_EQ(scene("clear"), 0);
    ASSERT_TRUE(waitFor([&] { return firstEvent(stream, "\"active\":false", cleared) != 0; }, 5s))
        << "no event after clearing";
    const int64_t lowered = firstEvent(stream, "\"active\":false", cleared);
    // The 500 ms debounce, a pass to see it and a pass to act.
    EXPECT_LE(lowered - cleared, 1500000);
    std::printf("clear: event after %.3f s\n", (lowered - cleared) / 1e6);
    // The program must survive the whole raise-and-clear cycle.
    EXPECT_TRUE(vistrel_.running());
}

TEST_F(VistrelView, SnapshotBlocksAndThePageAnswer) {
    // Checks the JPEG start marker (FF D8) and end marker (FF D9) at the two ends of a body larger
    // than 1000 bytes.
    HttpAnswer first = vistrel_.get("/local/Vistrel/snapshot.cgi");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.headers["content-type"], "image/jpeg");
    ASSERT_GT(first.body.size(), 1000u);
    EXPECT_EQ(first.body.substr(0, 2), "\xff\xd8");
    EXPECT_EQ(first.body.substr(first.body.size() - 2), "\xff\xd9");
    // The scene moves: a second later the working frame is another one.
    std::this_thread::sleep_for(1s);
    // The scene moves, so two snapshots taken a second apart must differ byte for byte.
    EXPECT_NE(vistrel_.get("/local/Vistrel/snapshot.cgi").body, first.body);
    HttpAnswer grid = vistrel_.get("/local/Vistrel/snapshot.cgi?blocks=1");
    EXPECT_EQ(grid.status, 200);
    EXPECT_EQ(grid.headers["content-type"], "image/jpeg");

    const picojson::value v = blocks();
    // A 10 x 10 grid over the 320 x 180 working frame gives the 100 ratios checked below.
    EXPECT_EQ(v.get("rows").get<double>(), 10);
    EXPECT_EQ(v.get("cols").get<double>(), 10);
    EXPECT_EQ(v.get("width").get<double>(), 320);
    EXPECT_EQ(v.get("height").get<double>(), 180);
    EXPECT_EQ(v.get("blockRatios").get<picojson::array>().size(), 100u);
    EXPECT_EQ(v.get("thresholds").get("block").get<double>(), 95);
    EXPECT_EQ(v.get("thresholds").get("edge").get<double>(), 10);  // Sensitivity 50
    EXPECT_EQ(v.get("thresholds").get("changeRatio").get<double>(), 50);
    EXPECT_NEAR(v.get("pass").get("wallUs").get<double>(), static_cast<double>(wallMicros()),
                1000000);

    // A changed setting shows in the thresholds at the next pass.
    ASSERT_EQ(vistrel_.setParameter("root.Vistrel.Sensitivity", "100").status, 200);
    // The wait allows 3 s for the next pass to pick up the new setting.
    EXPECT_TRUE(
        waitFor([&] { return blocks().get("thresholds").get("edge").get<double>() == 20; }, 3s));

    HttpAnswer page = vistrel_.get("/local/Vistrel/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("page.js"), std::string::npos);
    HttpAnswer script = vistrel_.get("/local/Vistrel/page.js");
    EXPECT_EQ(script.headers["content-type"], "text/javascript; charset=utf-8");
    EXPECT_NE(script.body.find("snapshot.cgi"), std::string::npos);
    // index.html must serve the same page as the bare directory. An unknown file gives 404, and an
    // encoded "../" gives 400.
    EXPECT_EQ(vistrel_.get("/local/Vistrel/index.html").body, page.body);
    EXPECT_EQ(vistrel_.get("/local/Vistrel/missing.js").status, 404);
    EXPECT_EQ(vistrel_.get("/local/Vistrel/..%2Fparam.conf").status, 400);
}

TEST_F(VistrelView, HostileRequestsToTheNewCgisNeverDerailTheProgram) {
    // Every answer, even to a bad request, must carry one of these statuses, whatever the request.
    const std::set<int> wellFormed = {200, 400, 404, 405, 413};
    int answered = 0;
    for (const char* cgi : {"snapshot.cgi", "blocks.cgi"}) {
        // 2 CGIs x 7 methods x 3 queries make 42 requests, each sent with a "blocks=1" body.
        // Methods other than GET and HEAD must be refused with 400 and the invalid_http_method_cgi
        // code.
        for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "HEAD"}) {
            for (const char* query : {"", "?blocks=1", "?blocks=1&blocks=0"}) {
                const std::string target = std::string("/local/Vistrel/") + cgi + query;
                const HttpAnswer answer = httpRequest(vistrel_.port(), method, target, "blocks=1");
                EXPECT_EQ(wellFormed.count(answer.status), 1u)
                    << method << " " << target << " -> " << answer.status;
                if (std::string(method) != "GET" && std::string(method) != "HEAD") {
                    EXPECT_EQ(answer.status, 400) << method << " " << target;
                    EXPECT_NE(answer.body.find("invalid_http_method_cgi"), std::string::npos)
                        << method << target;
                }
                ++answered;
            }
        }
    }
    // Builds 3000 pairs of the form "k0=v&k1=v&...".
    std::string manyPairs;
    for (int i = 0; i < 3000; ++i) {
        manyPairs += (i ? "&k" : "k") + std::to_string(i) + "=v";
    }
    // Each query is paired with the error code its body must contain. An empty code means only the
    // status is checked.
    const std::pair<std::string, const char*> queries[] = {
        {"a", "invalid_query"},
        {"blocks", "invalid_query"},
        {"blocks=%zz", ""},
        {"blocks=%00", ""},
        {"%", ""},
        {"blocks=1&&x=2", "invalid_query"},
        {"blocks=yes", "invalid_query_value"},
        {"blocks=-1", "invalid_query_value"},
        {"blocks=99999999999999999999", "invalid_query_value"},
        {"x=1", "invalid_query_key"},
        {manyPairs, "invalid_query_key"},
        {std::string(20000, 'q'), "invalid_query"},
    };
    for (const char* cgi : {"snapshot.cgi", "blocks.cgi"}) {
        for (const auto& [query, code] : queries) {
            const HttpAnswer answer =
                vistrel_.get(std::string("/local/Vistrel/") + cgi + "?" + query);
            EXPECT_EQ(wellFormed.count(answer.status), 1u)
                << cgi << "?" << query.substr(0, 40) << " -> " << answer.status;
            // None of these malformed queries may succeed.
            EXPECT_NE(answer.status, 200) << cgi << "?" << query.substr(0, 40);
            // The value-error code is required only from snapshot.cgi; blocks.cgi answers to those
            // queries get only the status checks.
            if (*code != '\0' &&
                !(std::string(cgi) == "blocks.cgi" && std::string(code) == "invalid_query_value")) {
                EXPECT_NE(answer.body.find(code), std::string::npos)
                    << cgi << "?" << query.substr(0, 40) << answer.body;
            }
            ++answered;
        }
    }

    // Eight clients at once, mixing pictures, blocks and the page.
    std::atomic<int> good{0};
    std::atomic<int> total{0};
    std::vector<std::thread> clients;
    // 8 clients each send 30 requests over one kept-alive connection. kind = (i + c) % 3 rotates
    // the targets, so each client asks for each kind 10 times.
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([&, c] {
            HttpConnection connection(vistrel_.port());
            for (int i = 0; i < 30; ++i) {
                const int kind = (i + c) % 3;
                const char* target = kind == 0   ? "/local/Vistrel/snapshot.cgi?blocks=1"
                                     : kind == 1 ? "/local/Vistrel/blocks.cgi"
                                                 : "/local/Vistrel/";
                const HttpAnswer answer = connection.request("GET", target);
                ++total;
                // A request counts as good only if it returns 200 and the body has the marker for
                // its kind: the JPEG start bytes, the blockRatios field, or an html tag.
                const bool ok =
                    answer.status == 200 &&
                    (kind == 0   ? answer.body.substr(0, 2) == "\xff\xd8"
                     : kind == 1 ? answer.body.find("\"blockRatios\"") != std::string::npos
                                 : answer.body.find("<html") != std::string::npos);
                good += ok;
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    // All 240 concurrent requests must be good.
    EXPECT_EQ(good.load(), total.load());
    EXPECT_GT(answered, 60);

    // Still running, no component error, still detecting.
    ASSERT_TRUE(vistrel_.running());
    // status.cgi must report an empty error list, compared as exact text.
    EXPECT_EQ(vistrel_.get("/local/Vistrel/status.cgi").body, "{\"errors\":[]}");
    // With a 1 s judgement time, a cover must still reach the judged state within 5 s, which shows
    // that detection survived the requests above.
    ASSERT_EQ(vistrel_.setParameter("root.Vistrel.JudgementTime", "1").status, 200);
    ASSERT_EQ(scene("cover"), 0);
    EXPECT_TRUE(waitFor([&] { return blocks().get("judged").get<bool>(); }, 5s));
}

}  // namespace
