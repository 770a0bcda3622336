// The working stream's size rule without a stream: rotation swaps, then the width is rounded up
// to a multiple of 16.
#include <gtest/gtest.h>

#include "apps/Vistrel/server/WorkingStream.h"

using Corvane::Embra::CameraTamperingDetection::WorkingStream;

TEST(WorkingStream, SizeSwapsForQuarterTurnsThenRoundsTheWidthUp) {
    const struct {
        uint32_t width, height;
        int rotation;
        uint32_t streamWidth, streamHeight;
    } cases[] = {
        {320, 180, 0, 320, 180},  {330, 180, 0, 336, 180},   {330, 180, 180, 336, 180},
        {330, 180, 90, 192, 330}, {330, 180, 270, 192, 330}, {321, 17, 0, 336, 17},
        {16, 16, 0, 16, 16},      {1, 1, 0, 16, 1},
    };
    for (const auto& c : cases) {
        const auto size = WorkingStream::streamSize(c.width, c.height, c.rotation);
        EXPECT_EQ(size.width, c.streamWidth) << c.width << "x" << c.height << " @" << c.rotation;
        EXPECT_EQ(size.height, c.streamHeight) << c.width << "x" << c.height << " @" << c.rotation;
    }
}
