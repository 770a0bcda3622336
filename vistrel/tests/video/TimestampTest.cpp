// Capture times become wall-clock time relative to the first frame of the process. The base is
// fixed once per process, so this test has an executable of its own and is its first user.
#include <gtest/gtest.h>

#include "FakeFramegrab.h"
#include "video/QuillonMediaWrapper.h"

using namespace Corvane;

namespace {

TEST(CaptureTimestamps, AreWallClockFromTheFirstFrame) {
    FakeFramegrab::reset();
    const int64_t base = 5000000000;  // ns on the capture clock
    FakeFramegrab::setFrames(
        [&](int i) { return FakeFramegrab::greyFrame(4, 4, 0, base + int64_t(i) * 333333999); });
    QuillonMediaWrapper media;
    const auto before =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    media.reset("video/x-raw-yuv", "Y800", Resolution{4, 4}, 3);
    const auto after =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    const auto opened = media.getTimeStamp();
    EXPECT_GE(opened, before);
    EXPECT_LE(opened, after);
    media.next();
    EXPECT_EQ((media.getTimeStamp() - opened).count(), 333333)
        << "nanoseconds truncated to microseconds";
    media.next();
    EXPECT_EQ((media.getTimeStamp() - opened).count(), 666667);

    // A second stream keeps the first one's base: its capture times continue on the same line.
    QuillonMediaWrapper other;
    other.reset("video/x-raw-yuv", "Y800", Resolution{4, 4}, 3);
    EXPECT_EQ((other.getTimeStamp() - opened).count(), 1000001);  // 3 x 333333999 ns
}

}  // namespace
