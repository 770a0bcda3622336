// Pyramid geometry and buffer sizes, against values worked out by hand from the scale tables.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "hogscan.h"

namespace {

// The two sides of the image, then the four outputs expected for them.
struct StepsCase {
    int width, height;
    int octaves, scales, octaveSize, scaledSize;
};

TEST(ScaleSteps, PyramidOfAnImage) {
    // The first two rows show that swapping width and height changes nothing. Zero and negative
    // sides still return 1, with the side copied into both sizes.
    const StepsCase cases[] = {
        // 480 halved four times to 30; 30 x 1783, x 1552, x 1351 = 40530 <= 41983 stops.
        {640, 480, 6, 4, 30, 20},
        {480, 640, 6, 4, 30, 20},
        {38, 1000, 2, 5, 38, 22},  // below 39: octaves 2, no halving; s stops above 4
        {20, 20, 2, 1, 20, 20},    // below 21: scales 1, scaled size the side
        {21, 21, 2, 1, 21, 21},    // 21 x 1783 = 37443 <= 39935: no step
        {23, 23, 2, 2, 23, 20},    // 23 x 1783 = 41009: one step, <= 41983 stops
        {76, 76, 3, 5, 38, 22},    // 76 + 1 <= 77 stops after one halving
        {77, 77, 4, 1, 20, 20},    // 77 -> 39 -> 20
        {1 << 30, INT_MAX, 7, 5, 33554432, 19267584},  // n stops above 5; s stops above 4
        {0, 100, 2, 1, 0, 0},
        {-5, 100, 2, 1, -5, -5},
    };
    for (const auto& c : cases) {
        // Priming every output with -1 makes an output that is never written fail the check.
        int octaves = -1, scales = -1, octaveSize = -1, scaledSize = -1;
        EXPECT_EQ(
            od_calc_scale_steps(c.width, c.height, &octaves, &scales, &octaveSize, &scaledSize), 1);
        EXPECT_EQ(octaves, c.octaves) << c.width << "x" << c.height;
        EXPECT_EQ(scales, c.scales) << c.width << "x" << c.height;
        EXPECT_EQ(octaveSize, c.octaveSize) << c.width << "x" << c.height;
        EXPECT_EQ(scaledSize, c.scaledSize) << c.width << "x" << c.height;
    }
    // Null output pointers are accepted and the result is still 1.
    EXPECT_EQ(od_calc_scale_steps(640, 480, nullptr, nullptr, nullptr, nullptr), 1);
}

// The table fits bit 31 − (5 × octave + scale), with 0 when that lands outside 0 to 31. For
// example, octave 5, scale 4 gives index 29 and mask 0x4. Octave 1, scale −5 lands on index 0, so
// a negative scale alone is not refused.
TEST(HogmapMask, OneBitPerOctaveAndScale) {
    const struct {
        int octave, scale;
        uint32_t mask;
    } cases[] = {
        {0, 0, 0x80000000u}, {0, 4, 0x08000000u}, {1, 0, 0x04000000u},  {5, 4, 0x00000004u},
        {6, 1, 0x00000001u}, {6, 2, 0u},          {7, 0, 0u},           {0, 32, 0u},
        {-1, 0, 0u},         {0, -1, 0u},         {1, -5, 0x80000000u}, {INT_MAX, INT_MAX, 0u},
        {INT_MIN, 0, 0u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(od_hogmap_mask(c.octave, c.scale), c.mask) << c.octave << "," << c.scale;
    }
}

// At scale 0 the expected sizes fit side / 4 − 2 per halving: 640 / 4 − 2 = 158 and 480 / 4 − 2 =
// 118. Results may be 0 or negative, as with 0 × −1 for 100x60. A scale or octave outside the
// table gives 0 × 0.
TEST(HogmapSize, CellsOfEachMap) {
    const struct {
        int width, height, octave, scale;
        int32_t w, h;
    } cases[] = {
        {640, 480, 0, 0, 158, 118}, {640, 480, 1, 0, 78, 58},
        {640, 480, 2, 1, 33, 24},   {640, 480, 5, 4, 1, 0},
        {100, 60, 3, 4, 0, -1},     {20, 20, 0, 0, 3, 3},
        {640, 480, 0, 5, 78, 58},  // the table's last scale (x 1024/2048)
        {640, 480, 0, 6, 0, 0},     {640, 480, -1, 0, 0, 0},
        {640, 480, 0, -1, 0, 0},    {INT_MAX, INT_MAX, 0, 1, 467402750, 467402750},
    };
    for (const auto& c : cases) {
        // The function must return the pointer it was given, with both entries written over the -7
        // placed there first.
        int32_t out[2] = {-7, -7};
        EXPECT_EQ(od_hogmap_size(out, c.width, c.height, c.octave, c.scale), out);
        EXPECT_EQ(out[0], c.w) << c.width << "x" << c.height << " " << c.octave << "," << c.scale;
        EXPECT_EQ(out[1], c.h) << c.width << "x" << c.height << " " << c.octave << "," << c.scale;
    }
}

// Octaves 0 and 1 both keep the full size, and each later octave halves rounding up: 641 becomes
// 321, 161, then 81. INT_MAX halves to 1073741824 without overflowing.
TEST(OctaveSize, HalvingsRoundUp) {
    const struct {
        int width, height, octave;
        int32_t w, h;
    } cases[] = {
        {641, 479, 0, 641, 479},        {641, 479, 1, 641, 479}, {641, 479, 2, 321, 240},
        {641, 479, 4, 81, 60},          {641, 479, 100, 1, 1},   {641, 479, -1, 0, 0},
        {INT_MAX, 3, 2, 1073741824, 2},
    };
    for (const auto& c : cases) {
        int32_t out[2] = {-7, -7};
        EXPECT_EQ(od_octave_size(out, c.width, c.height, c.octave), out);
        EXPECT_EQ(out[0], c.w) << c.octave;
        EXPECT_EQ(out[1], c.h) << c.octave;
    }
}

// At octave 0, scale 0, a cell maps to 4 × x pixels, so 3 becomes 12. Octave 1 doubles that, and
// the rows' own notes trace the later octaves and the out-of-range cases.
TEST(ImageCoordinates, CellBackToPixels) {
    const struct {
        int octave, scale, x, y;
        int32_t px, py;
    } cases[] = {
        {0, 0, 3, 5, 12, 20},
        {0, 2, 10, 1, 52, 5},  // 40 x 2702 / 2048 = 52.8, 4 x 2702 / 2048 = 5.3
        {1, 0, 3, 5, 24, 40},
        {2, 2, 10, -3, 209, 0},  // 105 then 2 x 105 - 1; -31 becomes 0
        {3, 0, 1, 0, 29, 0},     // 8 -> 15 -> 29; 0 stays 0
        {1, 0, -2, 0, -16, 0},   // no doubling: stays negative
        {2, 0, -2, 0, 0, 0},     // max(0, 2x - 1)
        {0, 5, 1, 1, 0, 0},      // outside the up-scale table
        {-1, 0, 1, 1, 0, 0},
        {40, 0, 1, 1, INT32_MAX, INT32_MAX},
    };
    for (const auto& c : cases) {
        int32_t out[2] = {-7, -7};
        EXPECT_EQ(od_imgcoords(out, c.octave, c.scale, c.x, c.y), out);
        EXPECT_EQ(out[0], c.px) << c.octave << "," << c.scale << " " << c.x;
        EXPECT_EQ(out[1], c.py) << c.octave << "," << c.scale << " " << c.y;
    }
}

TEST(BufferSizes, RoundedUpTo128) {
    // The expected values fit width × height / 3 rounded up, then rounded up to a multiple of 128:
    // 307200 / 3 = 102400 and 1000 / 3 rounds up to 334, which becomes 384. Sides of zero or less
    // give 0.
    EXPECT_EQ(od_calc_scaler_buffer_size(640, 480), 102400);  // 102400 is 800 x 128
    EXPECT_EQ(od_calc_scaler_buffer_size(100, 10), 384);      // 334 rounded up
    EXPECT_EQ(od_calc_scaler_buffer_size(1, 1), 128);
    EXPECT_EQ(od_calc_scaler_buffer_size(0, 480), 0);
    EXPECT_EQ(od_calc_scaler_buffer_size(-640, -480), 0);
    EXPECT_EQ(od_calc_scaler_buffer_size(100000, 100000), -75);

    const struct {
        int width, height, octaves, bytes;
    } scoremaps[] = {
        {640, 480, 6, 79488}, {64, 48, 1, 768}, {1920, 1080, 7, 535808},
        {33, 17, 0, 128},     {1, 1, 3, 0},     {0, 480, 3, 0},
    };
    for (const auto& c : scoremaps) {
        EXPECT_EQ(od_calc_scoremap_buffer_size(c.width, c.height, c.octaves), c.bytes)
            << c.width << "x" << c.height << " " << c.octaves;
        // Every result, 0 included, is a multiple of 128.
        EXPECT_EQ(od_calc_scoremap_buffer_size(c.width, c.height, c.octaves) % 128, 0);
    }
}

TEST(BufferSizes, HogmapsSelectedByTheMask) {
    EXPECT_EQ(od_calc_hogmap_buffer_size(640, 480, 0xFFFFFFFFu, 6, 4), 1807200);
    // The last octave's scales: none when 0 or less.
    EXPECT_EQ(od_calc_hogmap_buffer_size(640, 480, 0xFFFFFFFFu, 6, 0), 1806936);
    EXPECT_EQ(od_calc_hogmap_buffer_size(640, 480, 0xFFFFFFFFu, 6, -3), 1806936);
    // Only octave 0, scale 0 is selected, so the size is that map's 158 × 118 cells at 24 bytes
    // each.
    EXPECT_EQ(od_calc_hogmap_buffer_size(640, 480, 0x80000000u, 1, 1), 158 * 118 * 24);
    // An empty mask or zero octaves selects no map, so the size is 0.
    EXPECT_EQ(od_calc_hogmap_buffer_size(640, 480, 0u, 6, 5), 0);
    EXPECT_EQ(od_calc_hogmap_buffer_size(640, 480, 0xFFFFFFFFu, 0, 5), 0);
    // Maps of no cells add nothing: octave 2 scale 4 of 40x40 is -1 x -1 (not +24 bytes), and
    // octave 1 of 640x8 is 78 x -1 (not -1872 bytes).
    EXPECT_EQ(od_calc_hogmap_buffer_size(40, 40, 0xFFFFFFFFu, 3, 5), 5040);
    // Octave 1 of 640x8 is 78 × −1 cells, which counts as 0 bytes, not as a negative amount.
    EXPECT_EQ(od_calc_hogmap_buffer_size(640, 8, od_hogmap_mask(1, 0), 2, 1), 0);
}

}  // namespace
