// The detector's judgement over frame timestamps: the 500 ms debounce and the judgement time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vca/cameraTamper/CTDException.h"
#include "vca/cameraTamper/CameraTamperingDetector.h"

using Corvane::Analytics::Vca::CameraTamperingDetector;
using Corvane::Analytics::Vca::DetectionTimer;
using TimePoint = DetectionTimer::TimePoint;

namespace {

TimePoint atMs(int64_t ms) { return TimePoint(std::chrono::microseconds(ms * 1000)); }

// A run of frames: from `fromMs` (inclusive) to `toMs` (exclusive) every `stepMs`, all with one raw answer.
struct FrameRun {
    int64_t fromMs;
    int64_t toMs;
    int32_t raw;
};

// Feeds the runs through the judgement and returns the judged value at each frame time.
std::vector<std::pair<int64_t, int32_t>> judge(CameraTamperingDetector& detector, const std::vector<FrameRun>& runs,
                                               int64_t stepMs) {
    std::vector<std::pair<int64_t, int32_t>> judged;
    for (const FrameRun& run : runs) {
        for (int64_t t = run.fromMs; t < run.toMs; t += stepMs) {
            judged.emplace_back(t, detector.judgeDuration(run.raw, atMs(t)));
        }
    }
    return judged;
}

// The judged value of the last frame at or before `ms`.
int32_t judgedAt(const std::vector<std::pair<int64_t, int32_t>>& judged, int64_t ms) {
    int32_t value = -1;
    for (const auto& [t, v] : judged) {
        if (t <= ms) {
            value = v;
        }
    }
    return value;
}

// The times at which the judged value changed, as "+t" (raised) and "-t" (cleared).
std::string transitions(const std::vector<std::pair<int64_t, int32_t>>& judged) {
    std::string text;
    int32_t previous = 0;
    for (const auto& [t, v] : judged) {
        if (v != previous) {
            text += (v ? "+" : "-") + std::to_string(t) + " ";
            previous = v;
        }
    }
    return text;
}

}  // namespace

TEST(DetectionTimer, ReachedStrictlyAfterItsDuration) {
    DetectionTimer timer;
    timer.init(500);
    EXPECT_FALSE(timer.isStarted());
    timer.start(atMs(1000));
    timer.start(atMs(1200));  // a running timer keeps its start
    EXPECT_EQ(timer.getStartTime(), atMs(1000));
    EXPECT_FALSE(timer.isReached(atMs(1500)));
    EXPECT_TRUE(timer.isReached(TimePoint(std::chrono::microseconds(1500001))));
    timer.stop();
    timer.setTime(100);
    timer.restart();
    EXPECT_TRUE(timer.isStarted());
    EXPECT_EQ(timer.getStartTime(), atMs(1000));
    EXPECT_TRUE(timer.isReached(atMs(1101)));
}

TEST(Judgement, RaisesAtTheFirstFrameAfterTheJudgementTime) {
    CameraTamperingDetector detector;
    detector.init({10, 10, 95});  // judgement time 10 s until parameters arrive
    const auto judged = judge(detector, {{0, 12000, 1}}, 100);
    EXPECT_EQ(judgedAt(judged, 10000), 0);
    EXPECT_EQ(judgedAt(judged, 10100), 1);
    EXPECT_EQ(transitions(judged), "+10100 ");
}

TEST(Judgement, ShortRawChangesRaiseNothing) {
    CameraTamperingDetector detector;
    detector.init({10, 10, 95});
    const auto judged = judge(detector, {{0, 300, 1}, {300, 20000, 0}}, 100);
    EXPECT_EQ(transitions(judged), "");
}

TEST(Judgement, ClearsAtTheFirstFrameMoreThanDebounceAfterTheRawTurnedZero) {
    CameraTamperingDetector detector;
    detector.init({10, 10, 95});
    const auto judged = judge(detector, {{0, 11000, 1}, {11000, 11600, 0}, {11600, 13000, 0}}, 100);
    EXPECT_EQ(transitions(judged), "+10100 -11600 ");
}

// With frames at 3 fps and a 10 s judgement time, one or two frames of raw 0 during an alarm are
// a flicker under the debounce: the alarm goes on instead of clearing for a whole judgement time.
TEST(Judgement, ShortDropoutsDuringAnAlarmDoNotClearIt) {
    const struct {
        const char* name;
        std::vector<FrameRun> runs;
        const char* expected;
    } cases[] = {
        {"one frame", {{0, 30000, 1}, {30000, 30333, 0}, {30333, 60000, 1}}, "+10323 "},
        {"two frames", {{0, 30000, 1}, {30000, 30666, 0}, {30666, 60000, 1}}, "+10323 "},
        // Four frames span more than the debounce: a real clear, then a new judgement time.
        {"four frames", {{0, 30000, 1}, {30000, 31000, 0}, {31000, 60000, 1}}, "+10323 -30666 +41323 "},
    };
    for (const auto& c : cases) {
        CameraTamperingDetector detector;
        detector.init({10, 10, 95});
        EXPECT_EQ(transitions(judge(detector, c.runs, 333)), c.expected) << c.name;
    }
}

TEST(Judgement, SetParamNeedsAnOpenCore) {
    CameraTamperingDetector detector;
    detector.init({10, 10, 95});
    try {
        detector.setParam({10, 50, 20});
        FAIL();
    } catch (const Corvane::Analytics::Vca::CTDException& error) {
        EXPECT_STREQ(error.what(), "Error at updateDetectParameters(): -1");
        EXPECT_EQ(error.code(), -1);
    }
}
