// The application's pacing and parameter commit against a scripted clock, and a capture source
// that changes its frame size under the application. The capture library is the scripted one:
// a frame can take its time (on the scripted clock) and have any size.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "FakeFramegrab.h"
#include "PackageInstall.h"
#include "TestLogger.h"
#include "apps/Vistrel/server/CameraTamperingDetection.h"

using Corvane::Embra::CameraTamperingDetection::CameraTamperingDetection;
using Corvane::Testing::SyslogCapture;
using std::chrono::microseconds;

namespace {

using Clock = CameraTamperingDetection::Clock;
using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Sleeps are kept as microsecond counts.
using Sleeps = std::vector<int64_t>;
constexpr int64_t CYCLE = 333333;
constexpr int64_t QUIET = 66666;

// Time that moves only when the application sleeps, a frame takes its time or the test steps it.
class ScriptedClock {
public:
    Clock::time_point now() {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    void advance(microseconds duration) {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += duration;
    }

private:
    std::mutex mutex_;
    Clock::time_point now_{std::chrono::hours(1000)};
};

// A frame of strong edges everywhere: no block of it is covered.
FakeFramegrab::ScriptedFrame checkerFrame(uint32_t width, uint32_t height, int64_t timestamp) {
    FakeFramegrab::ScriptedFrame frame = FakeFramegrab::greyFrame(width, height, 0, timestamp);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            frame.bytes[static_cast<size_t>(y) * width + x] = ((x / 4 + y / 4) % 2 != 0) ? 255 : 0;
        }
    }
    return frame;
}

class PacingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = Corvane::Testing::makeTemporaryRoot("vistrel-pacing");
        setenv("EMBRA_ROOT", root_.c_str(), 1);
        setenv("VISTREL_RES_FINDER", RES_FINDER, 1);
        Corvane::Testing::installPackage(EMBRA_INSTALL, root_, VISTREL_PACKAGE_DIR);
        Corvane::Testing::installTestLogger("Vistrel");
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + root_ + "'").c_str()); }

    void SetUp() override {
        FakeFramegrab::reset();
        FakeFramegrab::setFrames([this](int index) -> std::optional<FakeFramegrab::ScriptedFrame> {
            // The capture takes its time before the frame is there.
            clock_.advance(microseconds(captureTime_.load()));
            const int64_t timestamp = static_cast<int64_t>(index) * 333333333;
            if (textured_) {
                return checkerFrame(width_, height_, timestamp);
            }
            return FakeFramegrab::greyFrame(width_, height_, 128, timestamp);
        });
        makeApp({});
    }
    void TearDown() override { app_.reset(); }

    // A new application on the scripted clock; every sleep is recorded and moves the clock.
    void makeApp(const std::map<std::string, std::string>& stored) {
        app_.reset();
        app_ = std::make_unique<CameraTamperingDetection>();
        app_->setClock([this] { return clock_.now(); });
        app_->setSleeper([this](microseconds wait) {
            sleeps_.push_back(wait.count());
            clock_.advance(wait);
            if (duringSleep_) {
                duringSleep_(sleeps_.size());
            }
        });
        app_->init();
        app_->setParamList(stored);
    }

    static std::string root_;
    ScriptedClock clock_;
    std::atomic<int64_t> captureTime_{0};  // microseconds each frame takes
    std::atomic<uint32_t> width_{320};
    std::atomic<uint32_t> height_{180};
    std::atomic<bool> textured_{false};
    Sleeps sleeps_;
    std::function<void(size_t)> duringSleep_;
    std::unique_ptr<CameraTamperingDetection> app_;
};

std::string PacingTest::root_;

}  // namespace

// A pass is followed by a sleep that completes the 333333 us interval, or by none when it took
// the whole interval or more.
TEST_F(PacingTest, SleepCompletesTheIntervalOfTheLastPass) {
    const struct {
        int64_t captureMicroseconds;
        Sleeps sleeps;
    } cases[] = {
        {0, {CYCLE}}, {100000, {233333}}, {333332, {1}}, {333333, {}}, {400000, {}}, {5000000, {}},
    };
    for (const auto& c : cases) {
        captureTime_ = c.captureMicroseconds;
        app_->execute();
        captureTime_ = 0;
        sleeps_.clear();
        app_->execute();
        EXPECT_EQ(sleeps_, c.sleeps) << "a pass of " << c.captureMicroseconds << " us";
    }
}

// A time read that goes back (a step of a wall clock) never makes the wait longer than one
// interval; one that jumps ahead skips the wait once.
TEST_F(PacingTest, AStepOfTheClockNeverStretchesTheWait) {
    const struct {
        microseconds step;
        Sleeps sleeps;
    } cases[] = {
        {-std::chrono::hours(1), {CYCLE}},
        {microseconds(-1), {CYCLE}},
        {std::chrono::hours(1), {}},
        {microseconds(0), {CYCLE}},
    };
    for (const auto& c : cases) {
        captureTime_ = 0;
        app_->execute();
        sleeps_.clear();
        clock_.advance(c.step);
        app_->execute();
        EXPECT_EQ(sleeps_, c.sleeps) << "a step of " << c.step.count() << " us";
        sleeps_.clear();
        app_->execute();
        EXPECT_EQ(sleeps_, Sleeps{CYCLE}) << "the pass after a step of " << c.step.count();
    }
}

// Changed keys are committed once no new key arrived for a quiet interval; a key that is
// already pending may change again without delaying the commit. Keys arrive from another
// thread while the worker sleeps.
TEST_F(PacingTest, CommitWaitsUntilNoNewKeyArrivedForAQuietInterval) {
    const struct {
        const char* name;
        KeyValues pending;              // before the pass
        std::vector<KeyValues> during;  // arriving during the first, second, ... quiet interval
        size_t quietIntervals;
        int32_t changeRatio;
        int32_t edgeThreshold;
        int32_t judgementTime;
    } cases[] = {
        {"nothing pending", {}, {}, 0, 50, 10, 20},
        {"one key, nothing more", {{"ChangeRatio", "60"}}, {}, 1, 60, 10, 20},
        {"the pending key changes again",
         {{"ChangeRatio", "60"}},
         {{{"ChangeRatio", "70"}}},
         1,
         70,
         10,
         20},
        {"a new key", {{"ChangeRatio", "60"}}, {{{"Sensitivity", "80"}}}, 2, 60, 16, 20},
        {"new keys in two intervals",
         {{"ChangeRatio", "60"}},
         {{{"Sensitivity", "80"}}, {{"JudgementTime", "5"}}},
         3,
         60,
         16,
         5},
        {"a new key, then changes of pending keys",
         {{"ChangeRatio", "60"}},
         {{{"Sensitivity", "80"}}, {{"ChangeRatio", "70"}, {"Sensitivity", "90"}}},
         2,
         70,
         18,
         20},
    };
    for (const auto& c : cases) {
        makeApp({});
        app_->execute();
        sleeps_.clear();
        for (const auto& pair : c.pending) {
            app_->updateParam(pair);
        }
        size_t quiet = 0;
        duringSleep_ = [&](size_t /*count*/) {
            if (sleeps_.back() != QUIET || quiet >= c.during.size()) {
                return;
            }
            const KeyValues arriving = c.during[quiet++];
            std::thread sender([&] {
                for (const auto& pair : arriving) {
                    app_->updateParam(pair);
                }
            });
            sender.join();
        };
        app_->execute();
        duringSleep_ = nullptr;
        Sleeps expected{CYCLE};
        expected.insert(expected.end(), c.quietIntervals, QUIET);
        EXPECT_EQ(sleeps_, expected) << c.name;
        const auto settings = app_->currentSettings();
        EXPECT_EQ(settings.changeRatio, c.changeRatio) << c.name;
        EXPECT_EQ(settings.edgeThreshold, c.edgeThreshold) << c.name;
        EXPECT_EQ(settings.judgementTime, c.judgementTime) << c.name;
        // Committed: the next pass does not wait again, and its interval counted the quiet waits.
        sleeps_.clear();
        app_->execute();
        EXPECT_EQ(sleeps_, Sleeps{CYCLE - QUIET * static_cast<int64_t>(c.quietIntervals)})
            << c.name;
    }
}

// A capture source that changes its frame size (a sensor mode switch) makes the detector reopen
// its core at the new size, logged once for each change; the frames of every size are measured.
TEST_F(PacingTest, FrameOfAnotherSizeReopensTheCore) {
    makeApp({{"JudgementTime", "0"}});
    const auto runPasses = [&](int passes) {
        for (int i = 0; i < passes; ++i) {
            app_->execute();
        }
    };
    const auto changes = [] {
        int count = 0;
        for (const std::string& text : SyslogCapture::texts()) {
            count += text.find("Frame size changed from") != std::string::npos ? 1 : 0;
        }
        return count;
    };
    SyslogCapture::clearMessages();
    runPasses(4);  // flat frames at the opened size: covered after the debounce
    EXPECT_TRUE(app_->isTriggered());
    EXPECT_EQ(changes(), 0);

    const struct {
        uint32_t width;
        uint32_t height;
        bool textured;
        const char* logged;
    } cases[] = {
        {192, 108, true, "Frame size changed from 320x180 (stride 320) to 192x108 (stride 192)"},
        {480, 270, false, "Frame size changed from 192x108 (stride 192) to 480x270 (stride 480)"},
        {320, 180, true, "Frame size changed from 480x270 (stride 480) to 320x180 (stride 320)"},
    };
    for (const auto& c : cases) {
        SyslogCapture::clearMessages();
        width_ = c.width;
        height_ = c.height;
        textured_ = c.textured;
        runPasses(4);
        EXPECT_EQ(changes(), 1) << c.logged;
        EXPECT_TRUE(SyslogCapture::waitForMessage(c.logged, std::chrono::milliseconds(0)))
            << c.logged;
        // The new frames were measured: the judged state follows them.
        EXPECT_EQ(app_->isTriggered(), !c.textured) << c.logged;
    }
}
