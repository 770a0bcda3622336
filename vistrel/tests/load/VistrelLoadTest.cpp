// vistrel under load: several HTTP clients (detection status, component status, backup, restore of
// the unchanged backup, reset), platform parameter changes and image-configuration changes drive
// the real program while its worker detects on a clip that alternates covered and normal views.
//
// Passes when every answer was well-formed, the event stream raised and cleared the alarm with the
// covered periods the worker saw, the worker kept its pace of one pass per 333 ms (longer gaps
// only where reset and restore hold it or the stream is reopened), reset and restore were let in
// within one pass, and, in the ThreadSanitizer build, the program reported no race.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "VistrelHarness.h"

using namespace VistrelTest;
using namespace std::chrono_literals;

namespace {

constexpr int64_t PERIOD_US = 333333;
// The judgement time the test runs with: an alarm needs 1 s of cover (plus the 500 ms debounce).
constexpr int JUDGEMENT_SECONDS = 1;

const char* const TEXTURE = "pattern=snow";
const char* const COVER = "pattern=solid-color foreground-color=0xff808080";

int loadSeconds() {
    const char* text = std::getenv("VISTREL_LOAD_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 30;
}

// Replaces the first occurrence of a text in a file; false when the file does not hold it.
bool replaceInFile(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = readFile(path);
    const size_t at = text.find(from);
    if (at == std::string::npos) {
        return false;
    }
    text.replace(at, from.size(), to);
    std::ofstream(path) << text;
    return true;
}

// A time span during which the program is allowed to hold its worker (reset, restore).
struct Span {
    int64_t begin;
    int64_t end;
    std::string what;
};

// What the clients saw: every answer counted, the wrong ones kept with what was asked.
class Tally {
public:
    void answer(bool wellFormed, const std::string& what, const HttpAnswer& answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++answers_;
        if (!wellFormed && malformed_.size() < 20) {
            malformed_.push_back(what + " -> " + std::to_string(answer.status) + " [" + answer.body.substr(0, 200) +
                                 "]");
        }
        if (!wellFormed) {
            ++malformedCount_;
        }
    }
    void hold(const Span& span) {
        std::lock_guard<std::mutex> lock(mutex_);
        holds_.push_back(span);
    }
    int answers() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }
    int malformedCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return malformedCount_;
    }
    std::vector<std::string> malformed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return malformed_;
    }
    std::vector<Span> holds() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return holds_;
    }

private:
    mutable std::mutex mutex_;
    int answers_ = 0;
    int malformedCount_ = 0;
    std::vector<std::string> malformed_;
    std::vector<Span> holds_;
};

bool isDetectionStatus(const HttpAnswer& answer) {
    return answer.status == 200 && answer.headers.count("content-type") &&
           answer.headers.at("content-type") == "application/json" &&
           (answer.body == "{\n  \"detectionStatus\": \"Normal\",\n  \"triggered\": false\n}\n" ||
            answer.body == "{\n  \"detectionStatus\": \"Normal\",\n  \"triggered\": true\n}\n");
}

bool isHealthyStatus(const HttpAnswer& answer) {
    return answer.status == 200 && answer.body == "{\"errors\":[]}";
}

bool isDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The settings file: the five editable keys in key order, "\r\n" after each line.
bool isBackup(const HttpAnswer& answer) {
    if (answer.status != 200 || !answer.headers.count("content-disposition") ||
        answer.headers.at("content-disposition") != "attachment; filename=\"settings.txt\"") {
        return false;
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ChangeRatio", ""}, {"JudgementTime", ""}, {"Sensitivity", ""},
        {"SensorAspectRatio", "16:9"}, {"WorkingResolution", "320x180"}};
    size_t pos = 0;
    for (const auto& [key, fixedValue] : expected) {
        const std::string prefix = "root.Vistrel." + key + "=";
        const size_t end = answer.body.find("\r\n", pos);
        if (end == std::string::npos || answer.body.compare(pos, prefix.size(), prefix) != 0) {
            return false;
        }
        const std::string value = answer.body.substr(pos + prefix.size(), end - pos - prefix.size());
        if (fixedValue.empty() ? !isDigits(value) : value != fixedValue) {
            return false;
        }
        pos = end + 2;
    }
    return pos == answer.body.size();
}

bool isOk(const HttpAnswer& answer) { return answer.status == 200 && answer.body == "OK"; }

// One event of the tampering application, as the event stream delivered it.
struct AlarmEvent {
    bool active;
    int64_t timeUs;      // the platform's time stamp of the event
    int64_t receivedUs;  // when the stream delivered it here
};

std::vector<AlarmEvent> alarmEvents(const std::vector<EventStreamReader::Record>& records) {
    const std::string timeKey = "\"time_us\":";
    std::vector<AlarmEvent> events;
    for (const auto& record : records) {
        const bool raised = record.data.find("\"active\":true") != std::string::npos;
        const bool cleared = record.data.find("\"active\":false") != std::string::npos;
        const size_t time = record.data.find(timeKey);
        if ((!raised && !cleared) || record.data.find("Vistrel") == std::string::npos || time == std::string::npos) {
            continue;
        }
        events.push_back(
            AlarmEvent{raised, std::strtoll(record.data.c_str() + time + timeKey.size(), nullptr, 10), record.receivedUs});
    }
    return events;
}

// The frame taken last before a moment, or none.
const VistrelProcess::FrameTake* lastTakeBefore(const std::vector<VistrelProcess::FrameTake>& takes, int64_t when) {
    const VistrelProcess::FrameTake* last = nullptr;
    for (const auto& take : takes) {
        if (take.timeUs > when) {
            break;
        }
        last = &take;
    }
    return last;
}

bool overlaps(const std::vector<Span>& spans, int64_t begin, int64_t end, int64_t* held = nullptr) {
    bool any = false;
    int64_t total = 0;
    for (const Span& span : spans) {
        if (span.begin < end && span.end > begin) {
            any = true;
            total += span.end - span.begin;
        }
    }
    if (held) {
        *held = total;
    }
    return any;
}

}  // namespace

TEST(VistrelUnderLoad, ConcurrentClientsAndChangesKeepAnswersEventsAndPace) {
    shell("mkdir -p '" VISTREL_LOAD_CLIP_DIR "'");
    // Covered first: a reopened stream starts the clip again, so every reopen brings a cover.
    const std::string clip = std::string(VISTREL_LOAD_CLIP_DIR) + "/load.avi";
    writeClip(clip, {{COVER, 4}, {TEXTURE, 3}});

    VistrelProcess vistrel;
    vistrel.install();
    // Reset puts the declared initial values back: declare the short judgement time the test needs.
    ASSERT_TRUE(replaceInFile(vistrel.packageDir() + "/param.conf", "JudgementTime=\"20\"",
                              "JudgementTime=\"" + std::to_string(JUDGEMENT_SECONDS) + "\""));
    // A camera with a positioner: the application creates its PTZ manager, and the administrator
    // moves the camera while the rest goes on.
    ASSERT_TRUE(replaceInFile(vistrel.root() + "/etc/embra/param-defaults.conf", "PTZEnabled = false",
                              "PTZEnabled = true"));

    ASSERT_TRUE(vistrel.start("loop:" + clip));
    ASSERT_TRUE(vistrel.waitObserved("Default parameters have been written.", 60s));
    ASSERT_EQ(vistrel.getParameter("root.PTZ.ImageSource.I0.PTZEnabled"), "true");

    EventStreamReader stream(vistrel.port(), "/embra/events/stream");
    ASSERT_TRUE(stream.connected());
    const HttpAnswer backup = vistrel.get("/local/Vistrel/backup.cgi");
    ASSERT_TRUE(isBackup(backup)) << backup.status << " " << backup.body;
    ASSERT_NE(backup.body.find("JudgementTime=1\r\n"), std::string::npos);

    Tally tally;
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(loadSeconds());

    // Pollers on kept-alive connections: what a monitoring client asks all the time.
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&, i] {
            HttpConnection connection(vistrel.port());
            while (!stop) {
                if (i % 2 == 0) {
                    const HttpAnswer answer = connection.request("GET", "/local/Vistrel/detectionStatus.cgi");
                    tally.answer(isDetectionStatus(answer), "detectionStatus.cgi", answer);
                } else {
                    const HttpAnswer answer = connection.request("GET", "/local/Vistrel/status.cgi");
                    tally.answer(isHealthyStatus(answer), "status.cgi", answer);
                }
            }
        });
    }
    // Backups on a new connection each time.
    clients.emplace_back([&] {
        while (!stop) {
            const HttpAnswer answer = vistrel.get("/local/Vistrel/backup.cgi");
            tally.answer(isBackup(answer), "backup.cgi", answer);
        }
    });
    // The administrator: restore of the unchanged backup, parameter changes, reset, a move of the
    // positioner and, every third round, a change of the image configuration (rotation, mirroring).
    clients.emplace_back([&] {
        std::mt19937 random(13);
        std::uniform_int_distribution<int> value(30, 70);
        int round = 0;
        auto held = [&](const std::string& what, const std::function<HttpAnswer()>& request) {
            const int64_t begin = wallMicros();
            const HttpAnswer answer = request();
            tally.hold(Span{begin, wallMicros(), what});
            tally.answer(isOk(answer), what, answer);
        };
        auto setParameter = [&](const std::string& name, const std::string& text) {
            const HttpAnswer answer = vistrel.setParameter(name, text);
            tally.answer(answer.status == 200, "set " + name + "=" + text, answer);
        };
        while (!stop) {
            held("restore.cgi", [&] { return vistrel.post("/local/Vistrel/restore.cgi", backup.body); });
            std::this_thread::sleep_for(600ms);
            setParameter("root.Vistrel.Sensitivity", std::to_string(value(random)));
            setParameter("root.Vistrel.ChangeRatio", std::to_string(value(random)));
            std::this_thread::sleep_for(600ms);
            held("reset.cgi", [&] { return vistrel.get("/local/Vistrel/reset.cgi"); });
            const HttpAnswer moved = httpRequest(vistrel.port(), "POST",
                                                 "/embra/ptz/move?channel=1&pan=" + std::to_string(value(random) - 50) +
                                                     "&tilt=" + std::to_string(value(random) - 50));
            tally.answer(moved.status == 200, "ptz move", moved);
            if (++round % 3 == 0) {
                setParameter("root.Image.I0.Appearance.Rotation", round % 2 ? "180" : "0");
                setParameter("root.Image.I0.Appearance.MirrorEnabled", round % 2 ? "yes" : "no");
            }
            std::this_thread::sleep_for(600ms);
        }
    });

    while (std::chrono::steady_clock::now() < deadline && vistrel.running()) {
        std::this_thread::sleep_for(200ms);
    }
    stop = true;
    for (std::thread& client : clients) {
        client.join();
    }
    // The last events reach the stream; then the program ends.
    std::this_thread::sleep_for(1s);
    const bool stillRunning = vistrel.running();
    const auto records = stream.records();
    const auto takes = vistrel.frameTakes();
    const std::vector<Span> holds = tally.holds();
    vistrel.stop();

    EXPECT_TRUE(stillRunning) << "the program ended under load";

    for (const std::string& report : vistrel.sanitizerReports()) {
        ADD_FAILURE() << "ThreadSanitizer reported:\n" << report.substr(0, 20000);
    }

    // Every answer well-formed.
    EXPECT_EQ(tally.malformedCount(), 0);
    for (const std::string& wrong : tally.malformed()) {
        ADD_FAILURE() << "malformed answer: " << wrong;
    }
    EXPECT_GT(tally.answers(), 100);
    EXPECT_GE(holds.size(), 4u);
    int64_t longestHold = 0;
    for (const Span& span : holds) {
        longestHold = std::max(longestHold, span.end - span.begin);
    }
    // Reset and restore wait for one pass of the worker at most (they take turns), plus their own
    // writes; the main loop, which they block meanwhile, is never held for seconds.
    EXPECT_LT(longestHold, 1500000) << "a reset or restore took " << longestHold / 1000 << " ms";

    // The worker's passes: one frame a pass. Gaps longer than one skipped pass only where reset or
    // restore held the worker (their wait is the request's own duration) or the stream was reopened.
    ASSERT_GT(takes.size(), 20u);
    std::vector<int64_t> freeIntervals;
    int reopens = 0;
    for (size_t i = 1; i < takes.size(); ++i) {
        const int64_t begin = takes[i - 1].timeUs;
        const int64_t end = takes[i].timeUs;
        const int64_t gap = end - begin;
        int64_t held = 0;
        if (takes[i].afterOpen) {
            ++reopens;
            EXPECT_LT(gap, 10 * 1000000) << "reopening the stream took " << gap / 1000 << " ms";
        } else if (overlaps(holds, begin, end, &held)) {
            EXPECT_LT(gap, held + 2 * PERIOD_US) << "a pass came " << gap / 1000 << " ms after the previous one, "
                                                 << "around a reset or restore that held it " << held / 1000 << " ms";
        } else {
            freeIntervals.push_back(gap);
            EXPECT_LT(gap, 2 * PERIOD_US) << "the worker stalled: " << gap / 1000 << " ms between passes at take " << i;
        }
    }
    EXPECT_GE(reopens, 1) << "no image-configuration change reopened the stream";
    ASSERT_GT(freeIntervals.size(), 10u);
    double mean = 0;
    for (int64_t interval : freeIntervals) {
        mean += static_cast<double>(interval);
    }
    mean /= static_cast<double>(freeIntervals.size());
    std::sort(freeIntervals.begin(), freeIntervals.end());
    const int64_t median = freeIntervals[freeIntervals.size() / 2];
    std::printf("passes: %zu, reopens %d, resets and restores %zu (longest %.1f ms); free intervals: mean %.1f ms, "
                "median %.1f ms, max %.1f ms\n",
                takes.size(), reopens, holds.size(), longestHold / 1000.0, mean / 1000, median / 1000.0,
                freeIntervals.back() / 1000.0);
    // Most passes come exactly one period apart; parameter commits may shift a single pass.
    EXPECT_NEAR(static_cast<double>(median), static_cast<double>(PERIOD_US), 15000.0);

    // The event stream: raises and clears alternate, each one comes with the view the worker saw,
    // every long enough cover raised the alarm and every long enough view after it cleared it.
    const std::vector<AlarmEvent> events = alarmEvents(records);
    ASSERT_GE(events.size(), 2u) << "the event stream showed no covered period";
    EXPECT_TRUE(events.front().active);
    int64_t slowestDelivery = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (i > 0) {
            EXPECT_NE(events[i].active, events[i - 1].active) << "the stateful event repeated its state at " << i;
        }
        const VistrelProcess::FrameTake* take = lastTakeBefore(takes, events[i].timeUs);
        ASSERT_NE(take, nullptr);
        EXPECT_EQ(take->flat, events[i].active ? 1 : 0)
            << "event " << i << " (active " << events[i].active << ") followed a frame of the other view";
        EXPECT_LT(events[i].timeUs - take->timeUs, PERIOD_US) << "event " << i << " came long after its frame";
        int64_t held = 0;
        overlaps(holds, events[i].timeUs, events[i].receivedUs, &held);
        slowestDelivery = std::max(slowestDelivery, events[i].receivedUs - events[i].timeUs - held);
    }
    EXPECT_LT(slowestDelivery, 2000000) << "the event stream lagged";

    // Runs of frames of one view, as the worker saw them.
    const int64_t raiseWithin = (JUDGEMENT_SECONDS * 1000000 + 500000) + 2 * PERIOD_US;
    const int64_t clearWithin = 500000 + 2 * PERIOD_US;
    size_t start = 0;
    int coveredRuns = 0;
    for (size_t i = 1; i <= takes.size(); ++i) {
        if (i < takes.size() && takes[i].flat == takes[start].flat) {
            continue;
        }
        const int64_t runBegin = takes[start].timeUs;
        const int64_t runEnd = i < takes.size() ? takes[i].timeUs : takes.back().timeUs;
        const bool covered = takes[start].flat == 1;
        const int64_t needed = covered ? raiseWithin : clearWithin;
        // A cover long enough must be raised by its end; a normal view long enough after a raise
        // must clear it. The state before the run tells whether a change is due.
        bool stateBefore = false;
        for (const AlarmEvent& event : events) {
            if (event.timeUs < runBegin) {
                stateBefore = event.active;
            }
        }
        if (runEnd - runBegin >= needed && stateBefore != covered) {
            const bool changed = std::any_of(events.begin(), events.end(), [&](const AlarmEvent& event) {
                return event.active == covered && event.timeUs >= runBegin && event.timeUs <= runEnd;
            });
            EXPECT_TRUE(changed) << (covered ? "a cover of " : "a normal view of ") << (runEnd - runBegin) / 1000
                                 << " ms from take " << start << " did not " << (covered ? "raise" : "clear")
                                 << " the alarm";
        }
        coveredRuns += covered ? 1 : 0;
        start = i;
    }
    EXPECT_GE(coveredRuns, 2);
    std::printf("answers: %d, alarm events: %zu, covered periods seen: %d, slowest event delivery %.1f ms\n",
                tally.answers(), events.size(), coveredRuns, slowestDelivery / 1000.0);
}
