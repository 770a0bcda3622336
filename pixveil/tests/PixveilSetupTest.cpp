// Setting sources up and tearing them down: size rules, buffer counts from the GPU heap, the
// overlays and buffers the driver sees, palettes, pixelation, and teardown after any failure.
#include <fcntl.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "PixveilFixture.h"
#include "vg_lite_sim.h"

namespace pixveil_test {
namespace {

// One setup attempt: the mode, source and size, the return expected, and the exact error text, or
// null where no error may be logged.
struct SetupCase {
    const char* name;
    bool argb8888;
    int source, width, height;
    int expected;
    const char* message;  // the error logged, null for none
};

class SetupRulesTest : public PixveilTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(SetupRulesTest, AnswersAndReports) {
    const SetupCase& c = GetParam();
    // The ARGB8888 switch is set before setup because setup takes the mode for the source from it.
    pixveil_configure_argb8888_mode(c.argb8888);
    EXPECT_EQ(pixveil_setup(c.source, c.width, c.height, 2, 0), c.expected);
    if (c.message != nullptr) {
        EXPECT_TRUE(loggedExactly(LOG_ERR, c.message)) << ::testing::PrintToString(logged(LOG_ERR));
    } else {
        EXPECT_TRUE(logged(LOG_ERR).empty()) << ::testing::PrintToString(logged(LOG_ERR));
    }
    // After a refusal the source hands out no record and no GPU buffer stays live. The source is
    // mapped into 0..3 so that new_mask is asked about a real one: 4 % 4 = 0, and negatives become
    // 0.
    if (c.expected != 0) {
        EXPECT_EQ(pixveil_new_mask(c.source < 0 ? 0 : c.source % 4, 0, 0), nullptr);
        EXPECT_EQ(vg_lite_sim_live_buffers(), 0);
    }
}

const char* const RESOLUTION =
    "libpixveil: ARGB8888 mode only works for max resolution of 1920x1088\n";
const char* const INVALID_SOURCE =
    "libpixveil: Invalid image source number passed to libpixveil!\n";

// Bad sources give -1 with a message, while zero or negative sizes give -2 with none. In ARGB8888
// mode the 1920x1088 limit is checked before the multiple-of-8 rule, and both modes require an
// even height.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SetupRulesTest,
    ::testing::Values(
        SetupCase{"argb_full_hd_plus", true, 0, 1920, 1088, 0, nullptr},
        SetupCase{"argb_too_wide", true, 0, 1928, 1088, -1, RESOLUTION},
        SetupCase{"argb_too_high", true, 0, 1920, 1090, -1, RESOLUTION},
        // 1924 is no multiple of 8, but the resolution limit refuses it first.
        SetupCase{"argb_1924", true, 0, 1924, 1088, -1, RESOLUTION},
        SetupCase{"argb_not_multiple_of_8", true, 0, 1916, 1088, -1,
                  "libpixveil: Width must be a multiple of 8 for ARGB8888 mode, was 1916\n"},
        SetupCase{"argb_odd_height", true, 0, 640, 481, -1,
                  "libpixveil: Height must be a multiple of 2, was 481\n"},
        SetupCase{"palette_odd_height", false, 0, 640, 481, -1,
                  "libpixveil: Height must be a multiple of 2, was 481\n"},
        SetupCase{"palette_large", false, 1, 3840, 2160, 0, nullptr},
        SetupCase{"negative_width", false, 0, -640, 480, -2, nullptr},
        SetupCase{"zero_width", false, 0, 0, 480, -2, nullptr},
        SetupCase{"zero_height", false, 0, 640, 0, -2, nullptr},
        SetupCase{"source_4", false, 4, 640, 480, -1, INVALID_SOURCE},
        SetupCase{"negative_source", false, -1, 640, 480, -1, INVALID_SOURCE},
        SetupCase{"int_min_source", false, INT32_MIN, 640, 480, -1, INVALID_SOURCE}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return info.param.name; });

// No open of any device is recorded for source -1. Its deinit returns 0, while palette, pixelation
// and new_mask on it are all refused.
TEST_F(PixveilTest, NegativeSourceNeverOpensADevice) {
    ASSERT_EQ(pixveil_setup(-1, 640, 480, 2, 0), -1);
    for (const camdev::CallRecord& call : driver_->calls()) {
        EXPECT_NE(call.operation, camdev::Operation::open) << call.toString();
    }
    EXPECT_EQ(pixveil_deinit(-1), 0);
    EXPECT_EQ(pixveil_set_palette(-1, 0), -2);
    EXPECT_EQ(pixveil_set_pixelation_size(-1, 8), -2);
    EXPECT_EQ(pixveil_new_mask(-1, 0, 0), nullptr);
}

// The heap size the devicetree reports, the buffers asked for, the expected return, the buffers
// each slice ends up with, and the single warning expected, if any.
struct HeapCase {
    const char* name;
    bool argb8888;
    int width, height, requested;
    uint64_t heap;
    int expected;
    int buffersPerSlice;
    const char* warning;
};

class BufferCountTest : public PixveilTest, public ::testing::WithParamInterface<HeapCase> {};

TEST_P(BufferCountTest, FollowsTheDevicetreeHeap) {
    const HeapCase& c = GetParam();
    // The heap is read from the devicetree at setup, so it has to be set before setup is called.
    driver_->setDevicetreeGpuHeapSize(static_cast<uint32_t>(c.heap));
    pixveil_configure_argb8888_mode(c.argb8888);
    ASSERT_EQ(pixveil_setup(0, c.width, c.height, c.requested, 0), c.expected)
        << ::testing::PrintToString(logged(LOG_ERR));
    if (c.expected == 0) {
        // ARGB8888 sources get two slices, each with its own overlay, and palette sources get one.
        for (int slice = 0; slice < (c.argb8888 ? 2 : 1); ++slice) {
            EXPECT_EQ(overlay(0, slice).buffers.size(), static_cast<size_t>(c.buffersPerSlice));
        }
    } else {
        EXPECT_TRUE(loggedExactly(
            LOG_ERR, "libpixveil: Too little memory, can't allocate any overlay buffers\n"));
        // A setup that finds room for no buffer leaves no overlay on /dev/cam0.
        EXPECT_TRUE(overlays().overlays.empty());
    }
    if (c.warning != nullptr) {
        EXPECT_EQ(logged(LOG_WARNING), std::vector<std::string>{c.warning});
    } else {
        EXPECT_TRUE(logged(LOG_WARNING).empty());
    }
}

// The cases agree with heap / frame - 1, capped at 15 and at the request. ARGB8888 counts 1920 *
// 1088 * 4 bytes a frame: four frames give 3. Palette mode counts 640 * 480: three frames give 2,
// one frame gives 0 and fails, and 64 MiB over 64 * 64 gives 16383, cut to 15.
INSTANTIATE_TEST_SUITE_P(
    Heap, BufferCountTest,
    ::testing::Values(
        // Heap for three full frames plus one: four frames.
        HeapCase{"argb_three_frames", true, 1920, 1088, 15, 4ull * 1920 * 1088 * 4, 0, 3,
                 "libpixveil: Too many buffers (15) requested for selected mode; reducing to 3\n"},
        HeapCase{"palette_two_frames", false, 640, 480, 5, 3ull * 640 * 480, 0, 2,
                 "libpixveil: Too many buffers (5) requested for selected mode; reducing to 2\n"},
        HeapCase{"palette_as_asked", false, 640, 480, 2, 64ull << 20, 0, 2, nullptr},
        HeapCase{"palette_at_most_15", false, 64, 64, 40, 64ull << 20, 0, 15,
                 "libpixveil: Too many buffers (40) requested for selected mode; reducing to 15\n"},
        HeapCase{"palette_one_frame", false, 640, 480, 2, 640ull * 480, -1, 0, nullptr},
        // Half width 65536 x 65536 is 2^32 bytes: a 32-bit product wraps to 0.
        HeapCase{"palette_wrapping_product", false, 131072, 65536, 2, 64ull << 20, -1, 0, nullptr}),
    [](const ::testing::TestParamInfo<HeapCase>& info) { return info.param.name; });

// The bytes of the devicetree heap entry, whether the entry exists at all, and the error text
// expected.
struct DevicetreeCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool present;
    const char* message;
};

class DevicetreeTest : public PixveilTest, public ::testing::WithParamInterface<DevicetreeCase> {};

TEST_P(DevicetreeTest, UnusableHeapFailsSetup) {
    const DevicetreeCase& c = GetParam();
    if (c.present) {
        driver_->setDevicetreeContent(c.bytes);
    } else {
        driver_->setDevicetreeContent(std::nullopt);
    }
    EXPECT_EQ(pixveil_setup(0, 640, 480, 2, 0), -1);
    if (c.message != nullptr) {
        EXPECT_EQ(logged(LOG_ERR), std::vector<std::string>{c.message});
    } else {
        EXPECT_TRUE(logged(LOG_ERR).empty());
    }
    // Every devicetree failure also leaves no descriptor of /dev/cam0 open.
    EXPECT_EQ(driver_->openDescriptors(camdev::DeviceId{camdev::DeviceKind::cam, 0}), 0);
}

// Two bytes are too short for the entry and fail with a read error. Four zero bytes also fail
// setup, but log no error.
INSTANTIATE_TEST_SUITE_P(
    Files, DevicetreeTest,
    ::testing::Values(
        DevicetreeCase{"absent",
                       {},
                       false,
                       "libpixveil: Failed to open ovlgen devicetree entry: No such file or "
                       "directory\n"},
        DevicetreeCase{"short",
                       {0x01, 0x00},
                       true,
                       "libpixveil: Failed to read ovlgen devicetree entry: No data available\n"},
        DevicetreeCase{"zero", {0, 0, 0, 0}, true, nullptr}),
    [](const ::testing::TestParamInfo<DevicetreeCase>& info) { return info.param.name; });

// In palette mode the overlay keeps the full 3840x2160 with format 1. Each buffer is half width in
// A4, 1920 * 2160 bytes, with a decompression port assigned.
TEST_F(PixveilTest, LargePaletteSourceDrawsHalfWidthWithCompression) {
    ASSERT_EQ(pixveil_setup(0, 3840, 2160, 3, 4), 0);
    const camdev::Overlay created = overlay(0);
    EXPECT_EQ(created.record.width, 3840);
    EXPECT_EQ(created.record.height, 2160);
    EXPECT_EQ(created.record.format, 1);
    ASSERT_EQ(created.buffers.size(), 3u);
    for (const camdev::OverlayBuffer& buffer : created.buffers) {
        const vg_lite_buffer_t info = bufferInfo(buffer.handle);
        EXPECT_EQ(info.width, 1920);
        EXPECT_EQ(info.height, 2160);
        EXPECT_EQ(info.format, VG_LITE_A4);
        EXPECT_EQ(buffer.size, 1920u * 2160);
        EXPECT_NE(buffer.decompressionPort, 0) << "compression is on";
    }
    // Palette 4 clears to 0x55555555 (5 in every nibble) through the decompressor.
    pixveil_mask* mask = pixveil_new_mask(0, 0, 0);
    ASSERT_EQ(pixveil_submit_mask(mask), 0);
    const uint32_t shown = overlay(0).shown;
    EXPECT_EQ(pixel(shown, 0, 0), 5u);
    EXPECT_EQ(pixel(shown, 1919, 2159), 5u);
    EXPECT_EQ(vg_lite_sim_calls("vg_lite_clear"), 0) << "compressed buffers are never cleared";

    // Another palette: half height, the vertical-half flag, clear value 0.
    ASSERT_EQ(pixveil_set_palette(0, 2), 0);
    // The new palette reaches the driver at the next submit: the record becomes 1920x1080 with
    // format 7 and the vertical-half flag set, and pixels read 0.
    ASSERT_EQ(pixveil_submit_mask(pixveil_new_mask(0, 0, 0)), 0);
    const camdev::Overlay modified = overlay(0);
    EXPECT_EQ(modified.record.width, 1920);
    EXPECT_EQ(modified.record.height, 1080);
    EXPECT_EQ(modified.record.format, 7);
    EXPECT_EQ(modified.record.verticalHalf, 1);
    EXPECT_EQ(pixel(modified.shown, 7, 7), 0u);
}

TEST_F(PixveilTest, OverlaysAreCreatedPerSliceAndGetTheBuffersInTurn) {
    vg_lite_sim_set_color_index(6, 77);
    pixveil_configure_argb8888_mode(1);
    ASSERT_EQ(pixveil_setup(2, 1280, 720, 2, 0), 0);
    for (int slice = 0; slice < 2; ++slice) {
        const camdev::Overlay o = overlay(2, slice);
        EXPECT_EQ(o.record.x, slice * 640);
        EXPECT_EQ(o.record.enable, 1);
        EXPECT_EQ(o.record.visible, 1);
        EXPECT_TRUE(o.addedToSource);
        EXPECT_EQ(o.sourceMode, 0x8000000Au);
        EXPECT_EQ(o.modifications, 1);  // the palette at setup
        EXPECT_EQ(o.record.width, 640);
        EXPECT_EQ(o.record.format, 7);
        ASSERT_EQ(o.buffers.size(), 2u);
        for (const camdev::OverlayBuffer& buffer : o.buffers) {
            EXPECT_EQ(buffer.size, 640u * 720 * 4);
        }
    }
    // The create record carries colour-table entry 4 (palette id 6).
    EXPECT_EQ(driver_->requests(camdev::OVL_CREATE).size(), 2u);
    // The create record is checked as the bytes sent to the driver, not as the driver's stored
    // copy.
    for (const camdev::CallRecord& call : driver_->requests(camdev::OVL_CREATE)) {
        camdev::OverlayRecord record;
        ASSERT_EQ(call.input.size(), sizeof record);
        std::memcpy(&record, call.input.data(), sizeof record);
        EXPECT_EQ(record.colorTable, 77);
        EXPECT_EQ(record.format, 7);
    }
}

TEST_F(PixveilTest, StaleOverlaysOfAnEarlierUserAreRemovedBySetup) {
    {
        // The simulated driver is edited under its recursive mutex, the same lock overlays()
        // copies under.
        std::lock_guard<std::recursive_mutex> lock(driver_->mutex());
        camdev::OverlayDriver& state = camdev::overlayDriver(driver_->cam(1));
        // Keys are 1 << 24 | slice, source 1 in the top byte. Setup removes both overlays (ids 1
        // and 2) before it creates its own, which then gets id 3.
        for (uint32_t slice = 1; slice <= 2; ++slice) {
            camdev::Overlay& left = state.overlays[++state.lastId];
            left.id = state.lastId;
            left.key = 1u << 24 | slice;
        }
    }
    ASSERT_EQ(pixveil_setup(1, 640, 480, 2, 0), 0);
    EXPECT_EQ(overlays(1).removed, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(overlay(1).id, 3);
}

TEST_F(PixveilTest, FailedStaleRemovalClosesTheDevice) {
    {
        std::lock_guard<std::recursive_mutex> lock(driver_->mutex());
        camdev::OverlayDriver& state = camdev::overlayDriver(driver_->cam(0));
        // Key 1 is, by the scheme above, source 0, slice 1. Its removal fails with EPERM, so setup
        // returns -1, logs the strerror text, and closes both /dev/cam0 and the GPU.
        state.overlays[++state.lastId].key = 1;
        state.overlays[state.lastId].id = state.lastId;
    }
    driver_->failRequest(camdev::OVL_REMOVE, EPERM);
    EXPECT_EQ(pixveil_setup(0, 640, 480, 2, 0), -1);
    EXPECT_TRUE(loggedExactly(
        LOG_ERR, "libpixveil: Unable to remove old mask overlay, Operation not permitted\n"));
    EXPECT_EQ(driver_->openDescriptors(camdev::DeviceId{camdev::DeviceKind::cam, 0}), 0);
    EXPECT_EQ(vg_lite_sim_is_open(), 0);
}

// A GPU opened outside the library is restarted with vg_lite_reinit instead of vg_lite_init. One
// warning is logged, and submit works afterwards.
TEST_F(PixveilTest, GpuLeftOpenIsReinitialised) {
    vg_lite_context_t elsewhere{};
    ASSERT_EQ(vg_lite_open(&elsewhere), VG_LITE_OK);
    ASSERT_EQ(pixveil_setup(0, 640, 480, 2, 0), 0);
    EXPECT_EQ(logged(LOG_WARNING),
              std::vector<std::string>{"libpixveil: VGLite already initialized, reinitializing\n"});
    EXPECT_EQ(vg_lite_sim_calls("vg_lite_reinit"), 1);
    EXPECT_EQ(vg_lite_sim_calls("vg_lite_init"), 0);
    ASSERT_EQ(pixveil_submit_mask(pixveil_new_mask(0, 0, 0)), 0);
}

TEST_F(PixveilTest, GpuThatCannotStartFailsSetup) {
    // vg_lite_init fails once with VG_LITE_HEAP_EXHAUSTED, which is logged as error 2.
    vg_lite_sim_fail("vg_lite_init", VG_LITE_HEAP_EXHAUSTED, 1);
    EXPECT_EQ(pixveil_setup(0, 640, 480, 2, 0), -1);
    EXPECT_TRUE(loggedExactly(LOG_ERR, "libpixveil: VG lite init failed, error 2\n"));
    EXPECT_EQ(vg_lite_sim_is_open(), 0) << "the opened GPU is closed again";
    EXPECT_EQ(driver_->openDescriptors(camdev::DeviceId{camdev::DeviceKind::cam, 0}), 0);
}

// The palette asked for, the return expected, the colour table in the modify record after the next
// submit, and the error text, if any.
struct PaletteCase {
    const char* name;
    int palette;
    int expected;
    int32_t colorTable;  // in the modify record after the next submit
    const char* message;
};

class PaletteTest : public PixveilTest, public ::testing::WithParamInterface<PaletteCase> {};

TEST_P(PaletteTest, ChoosesTheColourTable) {
    const PaletteCase& c = GetParam();
    ASSERT_EQ(pixveil_setup(0, 640, 480, 2, 3), 0);
    EXPECT_EQ(overlay(0).record.colorTable, 16 + 5);  // palette 3 is palette id 5
    camsoft::testing::SyslogCapture::clear();
    // A refused palette keeps the one set before, so the table stays at 21 from palette 3.
    // Accepted ones give -1 -> 16, 2 -> 18 and 4 -> 22.
    EXPECT_EQ(pixveil_set_palette(0, c.palette), c.expected);
    if (c.message != nullptr) {
        EXPECT_EQ(logged(LOG_ERR), std::vector<std::string>{c.message});
    }
    ASSERT_EQ(pixveil_submit_mask(pixveil_new_mask(0, 0, 0)), 0);
    EXPECT_EQ(overlay(0).record.colorTable, c.colorTable);
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, PaletteTest,
    ::testing::Values(PaletteCase{"minus_one_is_zero", -1, 0, 16, nullptr},
                      PaletteCase{"two", 2, 0, 18, nullptr}, PaletteCase{"four", 4, 0, 22, nullptr},
                      PaletteCase{"six", 6, -1, 21, "libpixveil: Invalid color id: 6\n"},
                      PaletteCase{"below_minus_one", -2, -1, 21,
                                  "libpixveil: Invalid color id: -2\n"},
                      PaletteCase{"true_colour_needs_argb", 5, -1, 21,
                                  "libpixveil: RGB24 truecolor is only supported in ARGB8888 "
                                  "mode\n"}),
    [](const ::testing::TestParamInfo<PaletteCase>& info) { return info.param.name; });

TEST_F(PixveilTest, ColourTableIsAskedAgainBeforeEachPaletteDecision) {
    ASSERT_EQ(pixveil_setup(0, 640, 480, 2, 1), 0);
    for (int value : {41, 42}) {
        vg_lite_sim_set_color_index(1, value);
        ASSERT_EQ(pixveil_set_palette(0, 1), 0);
        ASSERT_EQ(pixveil_submit_mask(pixveil_new_mask(0, 0, 0)), 0);
        EXPECT_EQ(overlay(0).record.colorTable, value);
    }
    // Source 3 is never set up here, so the call is refused with -2, and this is the only error
    // the test logs.
    EXPECT_EQ(pixveil_set_palette(3, 1), -2);
    EXPECT_EQ(logged(LOG_ERR),
              std::vector<std::string>{
                  "libpixveil: Attempted to set the palette on a non-initiated image source\n"});
}

// Before setup the call gives -2. Driver EINVAL also maps to -2, while any other errno, such as
// EIO, gives -1. Failed calls leave the size at 16.
TEST_F(PixveilTest, PixelationSizeAndItsErrors) {
    EXPECT_EQ(pixveil_set_pixelation_size(0, 16), -2) << "not set up";
    ASSERT_EQ(pixveil_setup(0, 640, 480, 2, 0), 0);
    EXPECT_EQ(pixveil_set_pixelation_size(0, 16), 0);
    EXPECT_EQ(overlays().pixelationSize, 16);
    EXPECT_EQ(pixveil_set_pixelation_size(0, -3), -2) << "the driver answers EINVAL";
    driver_->failRequest(camdev::OVL_SET_PIXELATION, EINVAL);
    EXPECT_EQ(pixveil_set_pixelation_size(0, 8), -2);
    driver_->failRequest(camdev::OVL_SET_PIXELATION, EIO);
    EXPECT_EQ(pixveil_set_pixelation_size(0, 8), -1);
    EXPECT_EQ(overlays().pixelationSize, 16);
}

TEST_F(PixveilTest, DeinitOfASourceNeverSetUpClosesNothing) {
    // Source 3 is never set up by any test: its descriptor must start as "none", not 0.
    EXPECT_EQ(pixveil_deinit(3), -1);
    // F_GETFD returns -1 only for a descriptor that is not open, so descriptor 0 survived the
    // deinit.
    EXPECT_NE(fcntl(0, F_GETFD), -1) << "standard input was closed";
    // An out-of-range source still returns 0 from deinit, but logs the invalid-source error.
    EXPECT_EQ(pixveil_deinit(9), 0);
    EXPECT_TRUE(loggedExactly(LOG_ERR, INVALID_SOURCE));
}

// Setting source 0 up twice removes overlay 1 and frees its buffers, so the live count stays the
// same. The first deinit closes the GPU once, and the second returns -1 and closes nothing.
TEST_F(PixveilTest, DeinitTwiceFreesOnceAndClosesTheGpuOnce) {
    ASSERT_EQ(pixveil_setup(0, 640, 480, 2, 0), 0);
    const int32_t buffers = vg_lite_sim_live_buffers();
    // A second setup tears the first down: one overlay, the same number of buffers.
    ASSERT_EQ(pixveil_setup(0, 640, 480, 2, 0), 0);
    EXPECT_EQ(overlays().overlays.size(), 1u);
    EXPECT_EQ(overlays().removed, std::vector<int32_t>{1});
    EXPECT_EQ(vg_lite_sim_live_buffers(), buffers);
    const int32_t closes = vg_lite_sim_calls("vg_lite_close");
    EXPECT_EQ(pixveil_deinit(0), 0);
    EXPECT_EQ(pixveil_deinit(0), -1);
    EXPECT_EQ(vg_lite_sim_calls("vg_lite_close"), closes + 1);
    EXPECT_EQ(vg_lite_sim_live_buffers(), 0);
    EXPECT_TRUE(overlays().overlays.empty());
    EXPECT_TRUE(logged(LOG_ERR).empty()) << ::testing::PrintToString(logged(LOG_ERR));
}

// The GPU function to fail, how many calls to it succeed first, and the error text expected.
struct PartialCase {
    const char* function;
    int32_t pass;  // calls that succeed first
    const char* message;
};

class PartialSetupTest : public PixveilTest, public ::testing::WithParamInterface<PartialCase> {};

// Every failure after the GPU is open leaves nothing behind: buffers, ports, overlays, the GPU
// and the device, and the next setup of the same source starts from scratch.
TEST_P(PartialSetupTest, TeardownFreesOnlyWhatWasTaken) {
    const PartialCase& c = GetParam();
    // The named function succeeds c.pass times and then fails once. For example, frame buffer
    // allocation with pass 2 fails on the third buffer, which is logged as buffer 2.
    vg_lite_sim_fail_after(c.function, c.pass, VG_LITE_HEAP_EXHAUSTED, 1);
    EXPECT_EQ(pixveil_setup(0, 640, 480, 4, 0), -1);
    EXPECT_TRUE(loggedExactly(LOG_ERR, c.message)) << ::testing::PrintToString(logged(LOG_ERR));
    EXPECT_EQ(vg_lite_sim_live_buffers(), 0);
    EXPECT_EQ(vg_lite_sim_is_open(), 0);
    // Teardown closes the GPU exactly once, and the later deinit returning -1 does not close it a
    // second time.
    EXPECT_EQ(vg_lite_sim_calls("vg_lite_close"), 1);
    EXPECT_TRUE(overlays().overlays.empty());
    EXPECT_EQ(driver_->openDescriptors(camdev::DeviceId{camdev::DeviceKind::cam, 0}), 0);
    // Errors from freeing what was never allocated would show here.
    for (const std::string& message : logged(LOG_ERR)) {
        EXPECT_EQ(message.find("free"), std::string::npos) << message;
    }
    EXPECT_EQ(pixveil_deinit(0), -1);
    EXPECT_EQ(vg_lite_sim_calls("vg_lite_close"), 1);
    // All 16 decompression ports are free again: four sources of four buffers take them all.
    for (int source = 0; source < 4; ++source) {
        // Four sources of four buffers need all 16 ports, so one port still held after the failure
        // would make a setup fail here.
        ASSERT_EQ(pixveil_setup(source, 640, 480, 4, 0), 0) << source;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PartialSetupTest,
    ::testing::Values(PartialCase{"vg_lite_allocate", 0,
                                  "libpixveil: Allocation of path data buffer failed, error 2\n"},
                      PartialCase{"vg_lite_ovlgen_alloc_frame_buffer", 2,
                                  "libpixveil: Allocate buffer 2 failed, error 2\n"},
                      PartialCase{"vg_lite_ovlgen_alloc_compression_buffer", 1,
                                  "libpixveil: Allocate compression buffer failed, error 2\n"},
                      PartialCase{"vg_lite_ovlgen_update", 3,
                                  "libpixveil: Failed to update ovlgen configuration, error 2\n"},
                      PartialCase{
                          "vg_lite_ovlgen_cfg_decompr", 0,
                          "libpixveil: Failed to configure ovlgen decompression, error 2\n"}),
    [](const ::testing::TestParamInfo<PartialCase>& info) {
        // The failing function's name doubles as the test name.
        return std::string(info.param.function);
    });

TEST_F(PixveilTest, KernelFailuresAfterTheGpuTearDown) {
    // Supplying a buffer fails with ENOMEM. The overlay already created is removed and every GPU
    // buffer is freed.
    driver_->failRequest(camdev::OVL_SUPPLY_BUFFER, ENOMEM);
    EXPECT_EQ(pixveil_setup(0, 640, 480, 2, 0), -1);
    EXPECT_TRUE(loggedExactly(
        LOG_ERR,
        "libpixveil: Unable to supply vg_lite buffer to overlay system, Cannot allocate memory\n"));
    EXPECT_TRUE(overlays().overlays.empty()) << "the created overlay is removed again";
    EXPECT_EQ(vg_lite_sim_live_buffers(), 0);

    // A failing OVL_MODIFY during setup tears down too, as far as closing the GPU.
    driver_->failRequest(camdev::OVL_MODIFY, EIO);
    EXPECT_EQ(pixveil_setup(0, 640, 480, 2, 0), -1);
    EXPECT_TRUE(loggedExactly(
        LOG_ERR, "libpixveil: Failed to MODIFY_OVERLAY at setup, Input/output error\n"));
    EXPECT_EQ(vg_lite_sim_is_open(), 0);
}

TEST_F(PixveilTest, NoDecompressionPortLeftFailsSetup) {
    // Three sources of five buffers take 15 of the 16 ports. Source 3 gets the last one for buffer
    // 0, and buffer 1 finds none.
    for (int source = 0; source < 3; ++source) {
        ASSERT_EQ(pixveil_setup(source, 640, 480, 5, 0), 0);
    }
    EXPECT_EQ(pixveil_setup(3, 640, 480, 2, 0), -1);
    EXPECT_TRUE(
        loggedExactly(LOG_ERR, "libpixveil: No available decompression port found for buffer 1\n"));
    EXPECT_EQ(vg_lite_sim_is_open(), 1) << "the other sources keep the GPU";
    // Freeing source 2's five ports lets source 3 be set up.
    ASSERT_EQ(pixveil_deinit(2), 0);
    EXPECT_EQ(pixveil_setup(3, 640, 480, 2, 0), 0);
}

// Compression and ARGB8888 mode belong to the source that was set up with them.
TEST_F(PixveilTest, LaterSetupOfAnotherSourceKeepsEachSourcesMode) {
    // Source 0 is compressed in ARGB8888 mode, while the half-width palette source 1 is too big to
    // compress and has port 0.
    pixveil_configure_argb8888_mode(1);
    ASSERT_EQ(pixveil_setup(0, 1920, 1088, 2, 0), 0);  // compressed
    pixveil_configure_argb8888_mode(0);
    ASSERT_EQ(pixveil_setup(1, 4096, 2176, 2, 0), 0);  // half width, too big to compress
    EXPECT_EQ(overlay(1).buffers[0].decompressionPort, 0);

    // Source 0 keeps the mode it was set up with, so truecolour palette 5 is still accepted for
    // it.
    EXPECT_EQ(pixveil_set_palette(0, 5), 0) << "source 0 is still in ARGB8888 mode";
    const int updatesBefore = vg_lite_sim_calls("vg_lite_ovlgen_update");
    const int clearsBefore = vg_lite_sim_calls("vg_lite_clear");
    ASSERT_EQ(pixveil_submit_mask(pixveil_new_mask(0, 0, 0)), 0);
    // Submitting on source 0 makes two ovlgen updates, matching its two slices, and no clear. The
    // uncompressed source 1 is cleared once.
    EXPECT_EQ(vg_lite_sim_calls("vg_lite_ovlgen_update"), updatesBefore + 2);
    EXPECT_EQ(vg_lite_sim_calls("vg_lite_clear"), clearsBefore);
    ASSERT_EQ(pixveil_submit_mask(pixveil_new_mask(1, 0, 0)), 0);
    EXPECT_EQ(vg_lite_sim_calls("vg_lite_clear"), clearsBefore + 1);

    ASSERT_EQ(pixveil_deinit(1), 0);
    ASSERT_EQ(pixveil_deinit(0), 0);
    EXPECT_EQ(vg_lite_sim_live_buffers(), 0) << "compression buffers of source 0 are freed";
    EXPECT_TRUE(logged(LOG_ERR).empty()) << ::testing::PrintToString(logged(LOG_ERR));
}

}  // namespace
}  // namespace pixveil_test
