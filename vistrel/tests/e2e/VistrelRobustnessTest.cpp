// No request may end the application: a battery of hostile requests against the real program,
// after which it still runs, still detects and still holds valid settings.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "VistrelHarness.h"

using namespace VistrelTest;
using namespace std::chrono_literals;

namespace {

// Statuses that count as a proper answer; a status of 0 (nothing came back) or any other code
// fails the check.
const std::set<int> WELL_FORMED = {200, 400, 404, 405, 413, 500};

}  // namespace

TEST(VistrelRobustness, HostileRequestsNeverEndOrDerailTheApplication) {
    shell("mkdir -p '" VISTREL_TEST_CLIP_DIR "'");
    const std::string clip = std::string(VISTREL_TEST_CLIP_DIR) + "/robust.avi";
    // Three seconds of snow, then four of a solid colour; played in a loop, the view turns flat
    // again and again, which is what should still raise an event after the battery.
    writeClip(clip, {{"pattern=snow", 3}, {"pattern=solid-color foreground-color=0xff808080", 4}});

    VistrelProcess vistrel;
    vistrel.install();
    ASSERT_TRUE(vistrel.start("loop:" + clip));
    // One second of judgement, so a flat stretch of four seconds is long enough to raise the
    // event.
    ASSERT_EQ(vistrel.setParameter("root.Vistrel.JudgementTime", "1").status, 200);
    // Only events logged after this point count as proof that detection still works.
    const size_t eventsBefore = vistrel.eventLog().size();

    int answered = 0;
    // Counts every answer checked here; the 63 method/target pairs plus 8 queries plus 10 restore
    // bodies give 81, well over the 60 required at the end.
    auto expectAnswer = [&](const HttpAnswer& answer, const std::string& what) {
        EXPECT_TRUE(WELL_FORMED.count(answer.status) == 1) << what << " -> " << answer.status;
        ++answered;
    };

    // Every method on every CGI (reset.cgi is left to the end: it puts the settings back).
    for (const char* cgi : {"status.cgi", "backup.cgi", "restore.cgi", "detectionStatus.cgi", "nothing.cgi", "a/b.cgi",
                            "..%2F..%2Fetc%2Fpasswd", "%00.cgi", ""}) {
        for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "HEAD"}) {
            // The empty name targets the folder itself; the encoded traversal and the encoded NUL
            // must also come back as well-formed answers.
            const std::string target = std::string("/local/Vistrel/") + cgi;
            expectAnswer(httpRequest(vistrel.port(), method, target, "x=1"), std::string(method) + " " + target);
        }
    }

    // Malformed and oversized queries.
    std::string manyPairs;
    for (int i = 0; i < 5000; ++i) {
        // Builds "k0=v&k1=v&…&k4999=v", 5000 pairs in one query.
        manyPairs += (i ? "&k" : "k") + std::to_string(i) + "=v";
    }
    for (const std::string& query : {std::string("a"), std::string("a=%zz"), std::string("%"), std::string("a=1&&b=2"),
                                      std::string("a=%4"), std::string("a=%00"), manyPairs,
                                      std::string(30000, 'q')}) {
        expectAnswer(vistrel.get("/local/Vistrel/detectionStatus.cgi?" + query), "query of " +
                                                                                  std::to_string(query.size()));
    }

    // Restores of every kind of wrong entry, and bodies that do not parse.
    const std::string huge(1 << 20, 'A');
    for (const std::string& body :
         {std::string("root.Vistrel.Sensitivity=abc\n"), std::string("root.Vistrel.Sensitivity=100000\n"),
          std::string("root.Vistrel.Nope=1\nroot.Other.X=2\nroot=3\nroot.Vistrel.=4\n"),
          "root.Vistrel.WorkingResolution=" + std::string(10000, 'x') + "\n", std::string("\r\r\r"),
          std::string("a=b\rc=d\r"), std::string("==\n"), std::string("root.Vistrel.ChangeRatio=\n"),
          std::string("root.Vistrel.ChangeRatio=5\0\nroot.Vistrel.Sensitivity=1\n", 47), huge}) {
        // The body with the embedded NUL is built with an explicit length, so the bytes after the
        // NUL are sent too. The 1 MiB body may be answered with 413.
        expectAnswer(vistrel.post("/local/Vistrel/restore.cgi", body), "restore of " + std::to_string(body.size()));
    }

    // Parameter writes of wrong types and unknown names through the platform.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"root.Vistrel.Sensitivity", "abc"},
             {"root.Vistrel.Sensitivity", "0"},
             {"root.Vistrel.ChangeRatio", "-1"},
             {"root.Vistrel.JudgementTime", "99999"},
             {"root.Vistrel.Unknown", "1"},
             {"root.Vistrel.WorkingResolution", std::string("a\nb")}}) {
        const HttpAnswer answer = vistrel.setParameter(name, value);
        // The platform itself must refuse each write, either as a bad value (400) or as an unknown
        // name (404).
        EXPECT_TRUE(answer.status == 400 || answer.status == 404) << name << "=" << value << " -> " << answer.status;
    }

    // Many clients at once.
    std::atomic<int> wellFormed{0};
    std::atomic<int> total{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
        // Eight threads of 40 requests each; the parity of i + c alternates the two targets, so
        // both endpoints are hit at the same time.
        clients.emplace_back([&, c] {
            for (int i = 0; i < 40; ++i) {
                const char* target = (i + c) % 2 ? "/local/Vistrel/detectionStatus.cgi" : "/local/Vistrel/status.cgi";
                const HttpAnswer answer = httpRequest(vistrel.port(), "GET", target);
                ++total;
                // A good answer here is 200 with a body that starts as a JSON object.
                if (answer.status == 200 && answer.body.find('{') == 0) {
                    ++wellFormed;
                }
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    // Every one of the 320 concurrent requests must have got a good answer.
    EXPECT_EQ(wellFormed.load(), total.load());

    // Still running, no component error, and a covered view still raises the event.
    ASSERT_TRUE(vistrel.running());
    // Exactly an empty error list, so no component reported a fault during the battery.
    EXPECT_EQ(vistrel.get("/local/Vistrel/status.cgi").body, "{\"errors\":[]}");
    bool raised = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Polls the event log for up to 30 s and looks only past eventsBefore for an entry whose
    // "active" is true.
    while (!raised && std::chrono::steady_clock::now() < deadline) {
        const auto events = vistrel.eventLog();
        for (size_t i = eventsBefore; i < events.size(); ++i) {
            raised = raised || events[i].find("\"active\":true") != std::string::npos;
        }
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(raised) << "no event after the battery";

    // Every stored setting still holds a valid value.
    const int sensitivity = std::atoi(vistrel.getParameter("root.Vistrel.Sensitivity").c_str());
    const int ratio = std::atoi(vistrel.getParameter("root.Vistrel.ChangeRatio").c_str());
    const int judgement = std::atoi(vistrel.getParameter("root.Vistrel.JudgementTime").c_str());
    // Checked before the reset, so these values reflect whatever the battery's writes and restores
    // left in the settings.
    EXPECT_TRUE(sensitivity >= 1 && sensitivity <= 100) << sensitivity;
    EXPECT_TRUE(ratio >= 1 && ratio <= 100) << ratio;
    EXPECT_TRUE(judgement >= 0 && judgement <= 3600) << judgement;
    // Runs last because it puts the settings back to their defaults.
    EXPECT_EQ(vistrel.get("/local/Vistrel/reset.cgi").body, "OK");
    EXPECT_TRUE(vistrel.running());
    EXPECT_GT(answered, 60);
    vistrel.stop();
    // Empty in builds without ThreadSanitizer; each report is cut to 20000 characters to keep the
    // failure readable.
    for (const std::string& report : vistrel.sanitizerReports()) {
        ADD_FAILURE() << "ThreadSanitizer reported:\n" << report.substr(0, 20000);
    }
}
