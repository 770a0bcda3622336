// The radar block on the simulated driver: start-up and its failures, the newest buffer
// published and older ones returned, and no buffer published twice.
#include <gtest/gtest.h>

#include "RadarInput.h"
#include "camdev/PipelineDriver.h"
#include "camdev/Simulator.h"

namespace {

using Pevola7::RadarData;
using Pevola7::RadarInput;

// The values `radarState` reports for a buffer; the tests compare the driver's state word with
// them, and the concurrency test treats only a state of zero as free to fill.
constexpr uint32_t RETURNED = 0, USER_OWNED = 4;

// Only camera 0 exists, so a block configured for channel 1 cannot open its device (checked at the
// end of the refusal test).
camdev::Config oneCamera() {
    camdev::Config config;
    config.cams = {0};
    return config;
}

// The status is 0x100 plus the sequence, so frame 3 must arrive with status 0x103; all 64 payload
// bytes carry the sequence's low byte, so both ends of the payload can be checked.
camdev::RadarFrame frame(uint32_t sequence, uint32_t seconds, uint32_t microseconds) {
    camdev::RadarFrame f;
    f.sequence = sequence;
    f.status = 0x100 + sequence;
    f.seconds = seconds;
    f.microseconds = microseconds;
    f.payload.assign(64, static_cast<uint8_t>(sequence));
    return f;
}

class RadarInputTest : public ::testing::Test {
protected:
    const Lumara::OutPort<RadarData>& output(RadarInput& block) {
        return static_cast<const Lumara::OutPort<RadarData>&>(*block.find_outport("output_data"));
    }
    // Runs the block once; the sequence it published, or -1 when it published nothing.
    int64_t runOnce(RadarInput& block) {
        // `output` hands back a const port, but `reset` needs a mutable one; resetting first
        // clears `has_value`, so a run that publishes nothing reads as -1 rather than as the last
        // value again.
        auto& port = const_cast<Lumara::OutPort<RadarData>&>(output(block));
        port.reset();
        EXPECT_TRUE(block.run());
        return port.has_value ? port.value.sequence : -1;
    }

    // Declared before `pipeline_`, so the simulated camera exists when the pipeline driver is
    // built on it.
    camdev::TestDriver driver_{oneCamera()};
    camdev::PipelineDriver pipeline_{driver_->cam(0)};
};

TEST_F(RadarInputTest, StartStreamsAndMapsTheRing) {
    RadarInput block("radar", {});
    EXPECT_FALSE(pipeline_.streaming());
    block.start();
    EXPECT_TRUE(pipeline_.streaming());
    // One device mapping per buffer of the default ring.
    EXPECT_EQ(driver_->mappings().size(), camdev::PipelineDriver::DEFAULT_RADAR_BUFFERS);
}

TEST_F(RadarInputTest, RefusesWhatTheDriverRefusesOrDescribesBadly) {
    struct Case {
        const char* what;
        std::function<void(camdev::PipelineDriver&)> arrange;
        const char* message;
    };
    const Case cases[] = {
        {"start refused", [&](auto&) { driver_->failRequest(0x00002A01, EBUSY); },
         "Failed to start streaming: Device or resource busy"},
        {"map refused", [&](auto&) { driver_->failRequest(0x81002E0C, ENOMEM); },
         "Failed to get radar sink map: Cannot allocate memory"},
        {"no buffers", [](auto& pipeline) { pipeline.setRadarRing(0, 4096); },
         "Invalid number of buffers 0"},
        {"21 buffers", [](auto& pipeline) { pipeline.setRadarRing(21, 4096); },
         "Invalid number of buffers 21"},
        {"buffers shorter than their header", [](auto& pipeline) { pipeline.setRadarRing(2, 16); },
         "Failed to map buffer"},
        {"mapping refused",
         [&](auto&) {
             driver_->fail({camdev::Operation::mmap, 0, EINVAL, camdev::Repeat::once, {}});
         },
         "Failed to map buffer"},
    };
    for (const auto& c : cases) {
        // Each case starts on a fresh simulator, so a failure armed by one case or a ring set by
        // another cannot leak into the next; the local `pipeline` replaces the fixture's for that
        // case.
        driver_->reset(oneCamera());
        camdev::PipelineDriver pipeline(driver_->cam(0));
        c.arrange(pipeline);
        RadarInput block("radar", {});
        try {
            block.start();
            ADD_FAILURE() << c.what << ": started";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message) << c.what;
        }
        // A block whose start failed still runs without error and publishes nothing.
        EXPECT_TRUE(block.run()) << c.what;  // without a mapping there is nothing to publish
    }
    try {
        // The constructor throws here, before any start.
        RadarInput block("radar", Lumara::BlockConfiguration::from_json(R"({"channel": 1})"));
        ADD_FAILURE() << "opened /dev/cam1";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Failed to open cam, err No such file or directory");
    }
}

TEST_F(RadarInputTest, PublishesTheNewestBufferAndReturnsTheOlderOnes) {
    RadarInput block("radar", {});
    block.start();
    EXPECT_EQ(runOnce(block), -1);  // nothing filled yet

    // Index 1 holds the highest sequence and the latest time (11 s against 10.9 s and 10.5 s), so
    // it is published and the other two are returned.
    pipeline_.fillRadarBuffer(0, frame(1, 10, 500));
    pipeline_.fillRadarBuffer(1, frame(3, 11, 0));
    pipeline_.fillRadarBuffer(2, frame(2, 10, 900));
    ASSERT_EQ(runOnce(block), 3);
    const RadarData& data = output(block).value;
    EXPECT_EQ(data.status, 0x103);
    // The published length is the ring's buffer length less 32, not the 64 payload bytes filled.
    ASSERT_EQ(data.length, camdev::PipelineDriver::DEFAULT_RADAR_LENGTH - 32);
    EXPECT_EQ(data.data[0], 3);
    EXPECT_EQ(data.data[63], 3);
    EXPECT_EQ(pipeline_.radarState(0), RETURNED);
    EXPECT_EQ(pipeline_.radarState(1), USER_OWNED);  // published, still the block's
    EXPECT_EQ(pipeline_.radarState(2), RETURNED);

    // Nothing newer: the published buffer is not published again.
    EXPECT_EQ(runOnce(block), -1);
    // A buffer stays with the block between runs until something newer replaces it.
    EXPECT_EQ(pipeline_.radarState(1), USER_OWNED);

    // A newer one replaces it, and the one published before goes back.
    pipeline_.fillRadarBuffer(3, frame(4, 12, 0));
    EXPECT_EQ(runOnce(block), 4);
    // Publishing sequence 4 returns buffer 1, which had been held since sequence 3.
    EXPECT_EQ(pipeline_.radarState(1), RETURNED);
    EXPECT_EQ(pipeline_.radarState(3), USER_OWNED);
}

TEST_F(RadarInputTest, RestartingRemapsAndGivesThePublishedBufferBack) {
    RadarInput block("radar", {});
    block.start();
    pipeline_.fillRadarBuffer(2, frame(7, 1, 1));
    ASSERT_EQ(runOnce(block), 7);
    block.start();
    // A second start returns the buffer still held from the first and maps again; the mapping
    // count stays at one ring, not two.
    EXPECT_EQ(pipeline_.radarState(2), RETURNED);
    EXPECT_EQ(driver_->mappings().size(), camdev::PipelineDriver::DEFAULT_RADAR_BUFFERS);
}

}  // namespace
