// A driver thread filling radar buffers while the radar block runs on poll, as on the camera:
// every frame the block publishes is whole, newer than the one before, and stays untouched
// until the block moves on.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "RadarInput.h"
#include "camdev/PipelineDriver.h"
#include "camdev/Simulator.h"

namespace {

constexpr uint32_t FRAMES = 2000;
constexpr size_t PAYLOAD = 256;

camdev::Config oneCamera() {
    camdev::Config config;
    config.cams = {0};
    config.memorySize = 1 << 20;
    return config;
}

TEST(RadarConcurrencyTest, DriverFillsWhileTheBlockPublishes) {
    camdev::TestDriver driver(oneCamera());
    camdev::PipelineDriver pipeline(driver->cam(0));
    Pevola7::RadarInput block("radar", {});
    block.start();
    auto& output =
        static_cast<Lumara::OutPort<Pevola7::RadarData>&>(*block.find_outport("output_data"));
    const size_t ring = pipeline.radarOffsets().size();

    std::atomic<bool> done{false};
    std::thread hardware([&] {
        uint32_t sequence = 1;
        for (size_t index = 0; sequence <= FRAMES; index = (index + 1) % ring) {
            if (pipeline.radarState(index) != 0) {
                std::this_thread::yield();  // the block holds it, or has not looked yet
                continue;
            }
            camdev::RadarFrame frame;
            frame.sequence = sequence;
            frame.seconds = sequence / 1000;
            frame.microseconds = sequence % 1000;
            frame.payload.assign(PAYLOAD, static_cast<uint8_t>(sequence));
            pipeline.fillRadarBuffer(index, frame);
            ++sequence;
        }
        done = true;
    });

    int64_t last = 0;
    uint32_t published = 0;
    struct pollfd waiting {
        block.fdports().at(0)->fd(), POLLIN, 0
    };
    for (;;) {
        // Once the hardware is done, what it filled last is reported at once or never.
        bool finished = done;
        if (poll(&waiting, 1, finished ? 0 : 100) != 1) {
            if (finished) {
                break;
            }
            continue;
        }
        output.reset();
        ASSERT_TRUE(block.run());
        if (!output.has_value) {
            continue;
        }
        const Pevola7::RadarData& data = output.value;
        ASSERT_GT(data.sequence, last);
        last = data.sequence;
        ++published;
        for (size_t i = 0; i < PAYLOAD; ++i) {
            ASSERT_EQ(data.data[i], static_cast<uint8_t>(data.sequence)) << "byte " << i;
        }
    }
    hardware.join();
    EXPECT_EQ(last, FRAMES);  // the newest frame is always seen in the end
    EXPECT_GT(published, 0u);
}

}  // namespace
