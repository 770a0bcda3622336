// What a submitted mask puts into the overlay buffers, which buffers travel to the driver, and
// how submit behaves when the GPU or the driver fails.
#include <syslog.h>

#include <cstring>

#include "PixveilFixture.h"
#include "vg_lite_sim.h"

namespace pixveil_test {
namespace {

// A triangle and a square; pixel centres decide what is inside.
const auto TRIANGLE = points({{20, 10}, {60, 10}, {20, 50}});
// With pixel centres deciding coverage, the square covers columns 100 to 139 and rows 20 to 59.
// The triangle's long edge runs from (60,10) to (20,50), so the centre of (39,29) is inside and
// the centre of (40,30) is outside, as the probes below check.
const auto SQUARE = points({{100, 20}, {140, 20}, {140, 60}, {100, 60}});

// One expected sample: a pixel position and which shape, if any, should have painted it.
struct Probe {
    int32_t x, y;
    int shape;  // 0 outside, 1 triangle, 2 square
};

// Corners just inside and just outside both shapes.
const Probe PROBES[] = {{20, 10, 1},  {58, 10, 1},  {20, 48, 1},  {39, 29, 1},
                        {40, 30, 0},  {19, 10, 0},  {20, 9, 0},   {20, 50, 0},
                        {100, 20, 2}, {139, 59, 2}, {140, 59, 0}, {139, 60, 0},
                        {99, 40, 0},  {120, 19, 0}, {0, 0, 0},    {639, 479, 0}};

class SubmitTest : public PixveilTest {
protected:
    // Builds a mask with user words 0x1234 and -5, which the palette test reads back from the
    // driver, and adds the triangle before the square, so the square's vertices follow the
    // triangle's in mask->vertices. EXPECT is used instead of ASSERT because gtest's ASSERT macros
    // only compile in functions returning void.
    pixveil_mask* triangleAndSquare(int source, uint8_t triangleAlpha, uint8_t squareAlpha,
                                    const uint8_t* triangleRgb = nullptr,
                                    const uint8_t* squareRgb = nullptr) {
        pixveil_mask* mask = pixveil_new_mask(source, 0x1234, -5);
        EXPECT_NE(mask, nullptr);
        EXPECT_EQ(pixveil_add_polygon(mask, 3, TRIANGLE.data(), triangleAlpha, triangleRgb), 0);
        EXPECT_EQ(pixveil_add_polygon(mask, 4, SQUARE.data(), squareAlpha, squareRgb), 0);
        return mask;
    }
};

TEST_F(SubmitTest, PaletteModeDrawsEachPolygonsValueOnTheClearValue) {
    ASSERT_EQ(pixveil_setup(0, 640, 480, 3, 1), 0);
    pixveil_mask* mask = triangleAndSquare(0, 0x30, 0xA0);
    ASSERT_EQ(pixveil_submit_mask(mask), 0);

    // One submit must reach the driver as exactly one get-buffer and one submit of the same
    // handle. That handle carries the mask's two user words and is the buffer the mask recorded in
    // buf_ids[0].
    const camdev::Overlay o = overlay(0);
    ASSERT_EQ(o.submitted.size(), 1u);
    const uint32_t handle = o.submitted[0];
    ASSERT_EQ(o.handedOut.size(), 1u);
    EXPECT_EQ(o.handedOut[0].handle, handle);
    EXPECT_EQ(o.handedOut[0].userWord0, 0x1234);
    EXPECT_EQ(o.handedOut[0].userWord1, -5);
    EXPECT_EQ(o.buffers[mask->buf_ids[0]].handle, handle);
    for (const Probe& probe : PROBES) {
        // The palette buffer keeps only the top four bits of each polygon's alpha, so 0x30 becomes
        // 3 and 0xA0 becomes 0xA. Outside both shapes the clear value 0 remains.
        const uint32_t expected = probe.shape == 1 ? 0x3u : probe.shape == 2 ? 0xAu : 0u;
        EXPECT_EQ(pixel(handle, probe.x, probe.y), expected) << probe.x << "," << probe.y;
    }
    // The square's vertices behind the triangle's were not padded over.
    EXPECT_EQ(std::memcmp(&mask->vertices[3], SQUARE.data(), sizeof(pixveil_vertex) * 4), 0);
}

TEST_F(SubmitTest, ArgbModeSplitsTheMaskIntoTwoSlices) {
    // In ARGB8888 mode the 1920-wide picture is split into two 960-wide overlays, slice 0 and
    // slice 1, each drawn in RGBA8888 with no colour table.
    pixveil_configure_argb8888_mode(1);
    ASSERT_EQ(pixveil_setup(0, 1920, 1088, 2, 5), 0);
    pixveil_mask* mask = pixveil_new_mask(0, 0, 0);
    // A square across the middle of the picture, and the triangle in the left half.
    const auto across = points({{900, 100}, {1000, 100}, {1000, 200}, {900, 200}});
    const uint8_t red[3] = {255, 0, 0};
    const uint8_t blue[3] = {0, 0, 255};
    ASSERT_EQ(pixveil_add_polygon(mask, 4, across.data(), 0x80, red), 0);
    ASSERT_EQ(pixveil_add_polygon(mask, 3, TRIANGLE.data(), 0xFF, blue), 0);
    ASSERT_EQ(pixveil_submit_mask(mask), 0);

    // True colour: overlay format 6 and no colour table.
    EXPECT_EQ(overlay(0, 0).record.format, 6);
    EXPECT_EQ(overlay(0, 1).record.colorTable, 0);
    const uint32_t left = overlay(0, 0).shown;
    const uint32_t right = overlay(0, 1).shown;
    ASSERT_NE(left, 0u);
    ASSERT_NE(right, 0u);
    EXPECT_EQ(bufferInfo(left).format, VG_LITE_RGBA8888);
    EXPECT_EQ(bufferInfo(left).width, 960);
    // A pixel packs alpha in the top byte, red in the next and blue in the lowest. Alpha 0x80 with
    // red 255 gives 0x80FF0000, and alpha 0xFF with blue 255 gives 0xFF0000FF.
    const uint32_t redHalf = 0x80FF0000u;
    const uint32_t blueFull = 0xFF0000FFu;
    // Left slice: x 900..959 of the square and the triangle; right slice: x 0..39 (960..999).
    EXPECT_EQ(pixel(left, 900, 100), redHalf);
    EXPECT_EQ(pixel(left, 959, 199), redHalf);
    EXPECT_EQ(pixel(left, 899, 150), 0u);
    EXPECT_EQ(pixel(left, 20, 10), blueFull);
    EXPECT_EQ(pixel(left, 61, 10), 0u);
    EXPECT_EQ(pixel(right, 0, 100), redHalf);
    EXPECT_EQ(pixel(right, 39, 199), redHalf);
    EXPECT_EQ(pixel(right, 40, 150), 0u);
    // Row 200 is outside because the square's bottom edge at y=200 leaves row 199 as the last
    // pixel centre inside.
    EXPECT_EQ(pixel(right, 39, 200), 0u);
    EXPECT_EQ(pixel(right, 20, 10), 0u) << "the triangle is not in the right half";
    // The right slice's far corner, picture position 1919,1087, stays clear.
    EXPECT_EQ(pixel(right, 959, 1087), 0u);
}

TEST_F(SubmitTest, NextSubmitDrawsIntoABufferNotOnScreen) {
    // Each submit must draw into a buffer the driver is not showing, so the previous picture stays
    // intact until the new one is submitted.
    ASSERT_EQ(pixveil_setup(0, 640, 480, 2, 0), 0);
    ASSERT_EQ(pixveil_submit_mask(triangleAndSquare(0, 0x10, 0x20)), 0);
    const uint32_t first = overlay(0).shown;
    // An empty mask clears the whole buffer (through the decompressor) and sets no scissor.
    const int scissorsBefore = vg_lite_sim_calls("vg_lite_set_scissor");
    ASSERT_EQ(pixveil_submit_mask(pixveil_new_mask(0, 0, 0)), 0);
    const uint32_t second = overlay(0).shown;
    EXPECT_NE(second, first);
    EXPECT_EQ(vg_lite_sim_calls("vg_lite_set_scissor"), scissorsBefore);
    EXPECT_EQ(pixel(second, 20, 10), 0u);
    // Alpha 0x10 reads back as 1 once only its top four bits are kept.
    EXPECT_EQ(pixel(first, 20, 10), 1u) << "the shown buffer is untouched";
    // The third submit reuses the first buffer, reset to the clear value first.
    const uint8_t one[1] = {0xF0};
    const int32_t counts[1] = {4};
    pixveil_mask* mask = pixveil_new_mask(0, 0, 0);
    // One count of 4 makes set_polygons take the square's four vertices as a single polygon with
    // alpha 0xF0.
    ASSERT_EQ(pixveil_set_polygons(mask, 1, counts, SQUARE.data(), one, nullptr), 0);
    ASSERT_EQ(pixveil_submit_mask(mask), 0);
    // The third submit must land back in the first buffer, whose triangle has to be cleared before
    // the square is drawn into it.
    EXPECT_EQ(overlay(0).shown, first);
    EXPECT_EQ(pixel(first, 20, 10), 0u) << "the old triangle is gone";
    EXPECT_EQ(pixel(first, 100, 20), 0xFu);
}

TEST_F(SubmitTest, OneVertexPolygonDrawsAThirteenBytePath) {
    ASSERT_EQ(pixveil_setup(0, 640, 480, 2, 0), 0);
    pixveil_mask* mask = pixveil_new_mask(0, 0, 0);
    const auto dot = points({{5, 7}});
    ASSERT_EQ(pixveil_add_polygon(mask, 1, dot.data(), 0xFF, nullptr), 0);
    ASSERT_EQ(pixveil_submit_mask(mask), 0);
    uint32_t length = 0;
    int32_t box[4] = {};
    ASSERT_EQ(vg_lite_sim_last_path(&length, box), VG_LITE_OK);
    // A single vertex still yields a 13-byte path: the 12 bytes per vertex plus one that the comb
    // test below expects for 1024 vertices.
    EXPECT_EQ(length, 13u);
    // The path's box holds the point's x in its first entry and its y in its last.
    EXPECT_EQ(box[0], 5);
    EXPECT_EQ(box[3], 7);
    EXPECT_EQ(pixel(overlay(0).shown, 5, 7), 0u) << "a point covers no pixel centre";
}

TEST_F(SubmitTest, LargestMaskFitsThePathBuffer) {
    ASSERT_EQ(pixveil_setup(0, 640, 480, 2, 0), 0);
    pixveil_mask* mask = pixveil_new_mask(0, 0, 0);
    // One polygon of 1024 vertices: a comb whose teeth are one pixel wide.
    std::vector<pixveil_vertex> comb;
    // Each step adds a tooth of two vertices one pixel apart, at x = 2i mod 600 and x+1, with y 0
    // for even i and 100 for odd i. So 512 steps give 1024 vertices.
    for (int i = 0; i < 512; ++i) {
        comb.push_back({2 * i % 600, (i % 2) * 100});
        comb.push_back({2 * i % 600 + 1, (i % 2) * 100});
    }
    ASSERT_EQ(pixveil_add_polygon(mask, 1024, comb.data(), 0xFF, nullptr), 0);
    ASSERT_EQ(pixveil_submit_mask(mask), 0);
    uint32_t length = 0;
    int32_t box[4] = {};
    ASSERT_EQ(vg_lite_sim_last_path(&length, box), VG_LITE_OK);
    // 12 bytes per vertex plus one gives 12 * 1024 + 1 = 12289 bytes, which the submit must still
    // accept.
    EXPECT_EQ(length, 12u * 1024 + 1);
}

// With scaling the scissor is the box rounded outward, so no edge pixel is cut off.
TEST_F(SubmitTest, HalfWidthScissorKeepsEveryEdgePixel) {
    // A 3840x2160 source is drawn at half scale. The square from 101 to 203 maps to 50.5 to 101.5
    // and covers pixels 50 to 100 on each axis.
    ASSERT_EQ(pixveil_setup(0, 3840, 2160, 2, 0), 0);
    pixveil_mask* mask = pixveil_new_mask(0, 0, 0);
    const auto square = points({{101, 101}, {203, 101}, {203, 203}, {101, 203}});
    ASSERT_EQ(pixveil_add_polygon(mask, 4, square.data(), 0xF0, nullptr), 0);
    ASSERT_EQ(pixveil_submit_mask(mask), 0);
    const uint32_t shown = overlay(0).shown;
    // Scaled by half: 50.5 to 101.5, so the pixels whose centres are 50.5 to 100.5.
    int inside = 0;
    for (int32_t y = 45; y < 110; ++y) {
        for (int32_t x = 45; x < 110; ++x) {
            inside += pixel(shown, x, y) == 0xFu ? 1 : 0;
        }
    }
    // 51 columns by 51 rows gives 2601 pixels of 0xF. They are counted over a window larger than
    // the square, so any stray pixel outside it would raise the count.
    EXPECT_EQ(inside, 51 * 51);
    EXPECT_EQ(pixel(shown, 49, 49), 0u);
    EXPECT_EQ(pixel(shown, 50, 50), 0xFu);
    EXPECT_EQ(pixel(shown, 100, 100), 0xFu);
    EXPECT_EQ(pixel(shown, 101, 101), 0u);
    vg_lite_rectangle_t scissor{};
    int32_t enabled = 0;
    ASSERT_EQ(vg_lite_sim_scissor(&scissor, &enabled), VG_LITE_OK);
    EXPECT_EQ(enabled, 1);
    // The scissor need not be tight; it only has to start at or before column 50 and end at or
    // after column 101.
    EXPECT_LE(scissor.x, 50);
    EXPECT_GE(scissor.x + scissor.width, 101);
}

TEST_F(SubmitTest, ScissorIsClampedToTheBuffer) {
    ASSERT_EQ(pixveil_setup(0, 640, 480, 2, 0), 0);
    pixveil_mask* mask = pixveil_new_mask(0, 0, 0);
    // Vertices at the int32 limits give a box far larger than the buffer, which the scissor must
    // clamp to 0,0,640,480.
    const auto huge = points({{INT32_MIN, INT32_MIN},
                              {INT32_MAX, INT32_MIN},
                              {INT32_MAX, INT32_MAX},
                              {INT32_MIN, INT32_MAX}});
    ASSERT_EQ(pixveil_add_polygon(mask, 4, huge.data(), 0xF0, nullptr), 0);
    ASSERT_EQ(pixveil_submit_mask(mask), 0);
    vg_lite_rectangle_t scissor{};
    int32_t enabled = 0;
    ASSERT_EQ(vg_lite_sim_scissor(&scissor, &enabled), VG_LITE_OK);
    EXPECT_EQ(scissor.x, 0);
    EXPECT_EQ(scissor.y, 0);
    EXPECT_EQ(scissor.width, 640);
    EXPECT_EQ(scissor.height, 480);
    // The far corner is painted with 0xF, from alpha 0xF0, so the clamped scissor keeps the last
    // row and column.
    EXPECT_EQ(pixel(overlay(0).shown, 639, 479), 0xFu);
}

TEST_F(SubmitTest, FailedDrawIsNeverSubmittedAndTheGpuIsReset) {
    ASSERT_EQ(pixveil_setup(0, 640, 480, 2, 0), 0);
    // Each GPU call is failed once in turn. Either failure must return -1, reset the GPU once and
    // leave the driver with no submitted buffer.
    for (const char* function : {"vg_lite_draw", "vg_lite_finish"}) {
        vg_lite_sim_fail(function, VG_LITE_OUT_OF_BUFFER, 1);
        const int resets = vg_lite_sim_calls("vg_lite_reset");
        EXPECT_EQ(pixveil_submit_mask(triangleAndSquare(0, 1, 2)), -1);
        EXPECT_EQ(vg_lite_sim_calls("vg_lite_reset"), resets + 1);
        EXPECT_TRUE(overlay(0).submitted.empty()) << function;
    }
    // Each log line must match exactly, including the value of the injected failure code.
    EXPECT_TRUE(loggedExactly(LOG_ERR, "libpixveil: Vg lite draw failed, error 6\n"));
    EXPECT_TRUE(loggedExactly(LOG_ERR, "libpixveil: VG lite finish failed, error 6\n"));
    // The source stays set up.
    EXPECT_EQ(pixveil_submit_mask(triangleAndSquare(0, 1, 2)), 0);
    // Exactly one submitted buffer means the two failed submits sent nothing.
    EXPECT_EQ(overlay(0).submitted.size(), 1u);
}

// One parameter set holds the GPU call to fail, the source's setup size and palette, and an
// optional palette to switch to before the submit.
struct CompressionFailure {
    const char* function;
    int width, height, palette;
    int newPalette;  // set before the submit, -1 for none
};

class CompressionFailureTest : public SubmitTest,
                               public ::testing::WithParamInterface<CompressionFailure> {};

// The GPU is reset while the source still holds it open; the teardown after may close it.
TEST_P(CompressionFailureTest, ResetsTheGpuBeforeTearingDown) {
    // Unlike a draw failure, a compression-call failure tears the source down. The GPU is reset
    // exactly once, no error mentions resetting it, a new mask for the source is refused, and the
    // simulator shows the GPU closed with no buffers or overlays left.
    const CompressionFailure& c = GetParam();
    ASSERT_EQ(pixveil_setup(0, c.width, c.height, 2, c.palette), 0);
    if (c.newPalette >= 0) {
        ASSERT_EQ(pixveil_set_palette(0, c.newPalette), 0);
    }
    vg_lite_sim_fail(c.function, VG_LITE_HEAP_EXHAUSTED, 1);
    EXPECT_EQ(pixveil_submit_mask(triangleAndSquare(0, 1, 2)), -1);
    EXPECT_EQ(vg_lite_sim_calls("vg_lite_reset"), 1);
    for (const std::string& message : logged(LOG_ERR)) {
        EXPECT_EQ(message.find("reset GPU"), std::string::npos) << message;
    }
    EXPECT_EQ(pixveil_new_mask(0, 0, 0), nullptr) << "the source is torn down";
    EXPECT_EQ(vg_lite_sim_is_open(), 0);
    EXPECT_EQ(vg_lite_sim_live_buffers(), 0);
    EXPECT_TRUE(overlays().overlays.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CompressionFailureTest,
    ::testing::Values(CompressionFailure{"vg_lite_ovlgen_update", 640, 480, 0, -1},
                      // The decompressor is told only when the clear value changes.
                      CompressionFailure{"vg_lite_ovlgen_cfg_decompr", 3840, 2160, 4, 0}),
    [](const ::testing::TestParamInfo<CompressionFailure>& info) {
        // The name generator uses the failed function's name, so each instance is reported by
        // which call failed.
        return std::string(info.param.function);
    });

TEST_F(SubmitTest, FailedOverlayModifyIsRetriedByTheNextSubmit) {
    ASSERT_EQ(pixveil_setup(0, 640, 480, 2, 0), 0);
    // set_palette succeeds here; the overlay modify that applies it fails at the next submit.
    ASSERT_EQ(pixveil_set_palette(0, 2), 0);
    driver_->failRequest(camdev::OVL_MODIFY, EIO);
    EXPECT_EQ(pixveil_submit_mask(pixveil_new_mask(0, 0, 0)), -1);
    EXPECT_TRUE(loggedExactly(
        LOG_ERR, "libpixveil: Failed to MODIFY_OVERLAY at submit, Input/output error\n"));
    // colorTable reads 16 while palette 0 is still in effect. After the retried modify it reads 18
    // for palette 2, and the driver has counted two modifications.
    EXPECT_EQ(overlay(0).record.colorTable, 16) << "still palette 0";
    ASSERT_EQ(pixveil_submit_mask(pixveil_new_mask(0, 0, 0)), 0);
    EXPECT_EQ(overlay(0).record.colorTable, 18);
    EXPECT_EQ(overlay(0).modifications, 2);
}

TEST_F(SubmitTest, DriverFailuresOfGetAndSubmit) {
    ASSERT_EQ(pixveil_setup(0, 640, 480, 2, 0), 0);
    // Each driver request is failed once. The submit returns -1 and logs the strerror text of the
    // injected errno.
    driver_->failRequest(camdev::OVL_GET_BUFFER, EAGAIN);
    EXPECT_EQ(pixveil_submit_mask(pixveil_new_mask(0, 0, 0)), -1);
    EXPECT_TRUE(loggedExactly(
        LOG_ERR,
        "libpixveil: Could not get an overlay buffer, Resource temporarily unavailable\n"));
    driver_->failRequest(camdev::OVL_SUBMIT_BUFFER, EIO);
    EXPECT_EQ(pixveil_submit_mask(pixveil_new_mask(0, 0, 0)), -1);
    EXPECT_TRUE(
        loggedExactly(LOG_ERR, "libpixveil: Submit overlay buffer failed, Input/output error\n"));
    // A handle the driver hands out that is none of the source's buffers.
    {
        // The driver's overlays are changed under the simulator's mutex. Key 1 is slice 0 of
        // source 0, since a key is (slice + 1) | source << 24.
        std::lock_guard<std::recursive_mutex> lock(driver_->mutex());
        camdev::Overlay* o = camdev::overlayDriver(driver_->cam(0)).findByKey(1);
        ASSERT_NE(o, nullptr);
        for (camdev::OverlayBuffer& buffer : o->buffers) {
            // Shifting every handle by 1000 makes get-buffer return handles that match none of the
            // source's buffers, and the submit must reject them.
            buffer.handle += 1000;
        }
    }
    EXPECT_EQ(pixveil_submit_mask(pixveil_new_mask(0, 0, 0)), -1);
    EXPECT_TRUE(loggedExactly(LOG_ERR, "libpixveil: Overlay buffer is not a VGLite buffer\n"));
}

// A palette change that cannot switch every buffer switches none.
TEST_F(SubmitTest, HalfDoneFormatSwitchIsUndone) {
    pixveil_configure_argb8888_mode(1);
    ASSERT_EQ(pixveil_setup(0, 640, 480, 3, 0), 0);
    // vg_lite_sim_fail_after lets some reconfigurations succeed before one fails, so the switch to
    // palette 5 stops part-way. Every buffer of both slices must afterwards still be VG_LITE_A4.
    vg_lite_sim_fail_after("vg_lite_ovlgen_reconf_frame_buffer", 3, VG_LITE_OUT_OF_BUFFER, 1);
    EXPECT_EQ(pixveil_set_palette(0, 5), -1);
    EXPECT_TRUE(
        loggedExactly(LOG_ERR, "libpixveil: Failed to switch frame buffer format, error 6\n"));
    for (int slice = 0; slice < 2; ++slice) {
        for (const camdev::OverlayBuffer& buffer : overlay(0, slice).buffers) {
            EXPECT_EQ(bufferInfo(buffer.handle).format, VG_LITE_A4);
        }
    }
    // Still palette 0: the polygon's alpha lands in the 4-bit buffer.
    ASSERT_EQ(pixveil_submit_mask(triangleAndSquare(0, 0x70, 0x70)), 0);
    // Alpha 0x70 reads back as 7 in the 4-bit buffer, not as an ARGB word.
    EXPECT_EQ(pixel(overlay(0, 0).shown, 20, 10), 0x7u);
}

}  // namespace
}  // namespace pixveil_test
