// Readiness as the driver keeps it per open descriptor: what is ready for one block's
// descriptor does not wake another block's descriptor on the same device.
#include <gtest/gtest.h>
#include <poll.h>

#include "EffectiveTransformBlock.h"
#include "RadarInput.h"
#include "camdev/PipelineDriver.h"
#include "camdev/Simulator.h"

namespace {

camdev::Config oneCamera() {
    camdev::Config config;
    config.cams = {0};
    return config;
}

bool readable(const Lumara::Block& block) {
    struct pollfd waiting {
        block.fdports().at(0)->fd(), block.fdports().at(0)->events(), 0
    };
    return poll(&waiting, 1, 0) == 1 && waiting.revents == POLLIN;
}

class DescriptorReadinessTest : public ::testing::Test {
protected:
    camdev::TestDriver driver_{oneCamera()};
    camdev::PipelineDriver pipeline_{driver_->cam(0)};
};

TEST_F(DescriptorReadinessTest, EachDescriptorSeesOnlyWhatIsReadyForIt) {
    EffectiveTransformBlock transform("transform", {});
    EffectiveTransformBlock otherTransform("other", {});
    Pevola7::RadarInput radar("radar", {});
    radar.start();
    EXPECT_FALSE(readable(transform));
    EXPECT_FALSE(readable(otherTransform));
    EXPECT_FALSE(readable(radar));

    camdev::RadarFrame frame;
    frame.sequence = 1;
    frame.seconds = 3;
    pipeline_.fillRadarBuffer(0, frame);
    EXPECT_FALSE(readable(transform));
    EXPECT_FALSE(readable(otherTransform));
    EXPECT_TRUE(readable(radar));
    // Reported once per new buffer: the block takes it at its next run.
    EXPECT_FALSE(readable(radar));

    pipeline_.publishTransform({65536, 0, 0, 0, 65536, 0, 65536, 65536, 65536});
    EXPECT_TRUE(readable(transform));
    EXPECT_TRUE(readable(otherTransform));
    EXPECT_FALSE(readable(radar));
    // One block reading the transform does not take it from the other.
    ASSERT_TRUE(transform.run());
    EXPECT_FALSE(readable(transform));
    EXPECT_TRUE(readable(otherTransform));
    ASSERT_TRUE(otherTransform.run());
    EXPECT_FALSE(readable(otherTransform));

    frame.seconds = 4;
    pipeline_.fillRadarBuffer(1, frame);
    EXPECT_TRUE(readable(radar));
    EXPECT_FALSE(readable(transform));
}

}  // namespace
