// A test of libpixveil on the simulated overlay device and the GPU stand-in: four /dev/cam nodes,
// a devicetree heap, the captured system log, and every source torn down afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "camdev/Overlay.h"
#include "camdev/Simulator.h"
#include "camsoft/SyslogCapture.h"
#include "pixveil.h"
#include "vg_lite.h"

namespace pixveil_test {

inline constexpr uint32_t DEFAULT_HEAP = 64u << 20;

camdev::Config cameraConfig(uint32_t heap = DEFAULT_HEAP);

class PixveilTest : public ::testing::Test {
protected:
    PixveilTest();
    ~PixveilTest() override;

    // The overlay driver's state of /dev/cam<n>, copied under the simulator's lock.
    camdev::OverlayDriver overlays(int cam = 0);
    // The overlay of a source's slice (0 or 1); fails the test when there is none.
    camdev::Overlay overlay(int source, int slice = 0);
    // A pixel of a GPU buffer as the overlay reads it.
    static uint32_t pixel(uint32_t handle, int32_t x, int32_t y);
    static vg_lite_buffer_t bufferInfo(uint32_t handle);
    // The texts logged at a priority, in order.
    static std::vector<std::string> logged(int priority);
    // Whether one message at the priority is exactly the text.
    static bool loggedExactly(int priority, const std::string& text);

    camdev::TestDriver driver_;
};

// Vertices from {x, y} pairs.
std::vector<pixveil_vertex> points(std::initializer_list<std::pair<int32_t, int32_t>> list);

}  // namespace pixveil_test
