// The shared fixture of the libpixveil tests.
#include "PixveilFixture.h"

#include <syslog.h>

#include <mutex>

#include "vg_lite_sim.h"

namespace pixveil_test {

using camsoft::testing::SyslogCapture;

camdev::Config cameraConfig(uint32_t heap) {
    camdev::Config config;
    config.cams = {0, 1, 2, 3};
    config.memorySize = 1 << 20;
    config.gpuHeapSize(heap);
    return config;
}

// Resets the simulated GPU, turns ARGB8888 mode off and clears the captured syslog, so each test
// starts from the same state and logged() sees only its own messages.
PixveilTest::PixveilTest() : driver_(cameraConfig()) {
    vg_lite_sim_reset();
    pixveil_configure_argb8888_mode(0);
    SyslogCapture::clear();
}

PixveilTest::~PixveilTest() {
    // Every source from 0 to PIXVEIL_MAX_SOURCES - 1 is deinitialised, whether or not the test
    // used it.
    for (int source = 0; source < PIXVEIL_MAX_SOURCES; ++source) {
        pixveil_deinit(source);
    }
    pixveil_configure_argb8888_mode(0);
    vg_lite_sim_reset();
}

camdev::OverlayDriver PixveilTest::overlays(int cam) {
    // The driver's recursive mutex is held while the cam's overlay state is read.
    std::lock_guard<std::recursive_mutex> lock(driver_->mutex());
    return camdev::overlayDriver(driver_->cam(cam));
}

camdev::Overlay PixveilTest::overlay(int source, int slice) {
    camdev::OverlayDriver state = overlays(source);
    // The key is built as in the overlay record, (slice + 1) | source << 24: source 2, slice 0
    // gives 0x02000001, looked up on cam `source`.
    const camdev::Overlay* found =
        state.findByKey(static_cast<uint32_t>(slice + 1) | static_cast<uint32_t>(source) << 24);
    EXPECT_NE(found, nullptr) << "no overlay for source " << source << " slice " << slice;
    // On a miss the test fails and a default Overlay comes back.
    return found != nullptr ? *found : camdev::Overlay{};
}

uint32_t PixveilTest::pixel(uint32_t handle, int32_t x, int32_t y) {
    // If the read fails, this preset value is returned along with the recorded failure.
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(vg_lite_sim_read_pixel(handle, x, y, &value), VG_LITE_OK) << x << "," << y;
    return value;
}

vg_lite_buffer_t PixveilTest::bufferInfo(uint32_t handle) {
    vg_lite_buffer_t info{};
    EXPECT_EQ(vg_lite_sim_buffer(handle, &info), VG_LITE_OK);
    return info;
}

std::vector<std::string> PixveilTest::logged(int priority) {
    std::vector<std::string> texts;
    for (const auto& message : SyslogCapture::messages()) {
        if (message.level() == priority) {
            texts.push_back(message.text);
        }
    }
    return texts;
}

bool PixveilTest::loggedExactly(int priority, const std::string& text) {
    for (const std::string& message : logged(priority)) {
        // Only whole-text matches count, not substrings.
        if (message == text) {
            return true;
        }
    }
    return false;
}

std::vector<pixveil_vertex> points(std::initializer_list<std::pair<int32_t, int32_t>> list) {
    std::vector<pixveil_vertex> result;
    for (const auto& [x, y] : list) {
        result.push_back({x, y});
    }
    return result;
}

}  // namespace pixveil_test
