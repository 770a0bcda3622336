// The per-frame tampering core: open/close rules, block geometry, statistics and decision,
// checked against a plain per-pixel model of the filter chain on many frame shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <vexa.h>

#include "TestScene.h"
#include "tpr_detect.h"
#include "tpr_internal.h"

namespace {

using tamper_test::Frame;

// Fields in order: edge threshold 10, block threshold 95 percent, change ratio 50 percent.
constexpr TprParam DEFAULT_PARAM = {10, 95, 50};

// Rounds up to a multiple of 16, e.g. 470 -> 480 and 177 -> 192.
int alignedWidth(int width) {
    return (width + 15) / 16 * 16;
}

// Closes the one static context whatever a test left behind.
class TprCore : public ::testing::Test {
protected:
    // A second tpr_open is refused while a context is open, so a handle left open here would make
    // later tests fail to open.
    void TearDown() override {
        if (handle_ != nullptr) {
            tpr_close(handle_);
        }
    }
    TprHandle* open(int width, int height, int rows = 10, int cols = 10,
                    TprParam param = DEFAULT_PARAM) {
        // The stride passed is always the width rounded up to 16, the only stride tpr_open accepts
        // for a width in the cases below.
        const TprImageSize size = {width, height, alignedWidth(width)};
        const TprBlockGrid grid = {rows, cols};
        handle_ = tpr_open(&size, &grid, &param);
        return handle_;
    }
    std::vector<int32_t> ratios() {
        TprDetectInformation* info = nullptr;
        EXPECT_EQ(0, tpr_getDetectInformation(handle_, &info));
        // Ratios come out row by row: entry r * cols + c is block row r, column c.
        return {info->blockRatio, info->blockRatio + info->rows * info->cols};
    }
    TprHandle* handle_ = nullptr;
};

// ---- the model: the filter chain and statistics written out per pixel -------------------------

uint8_t logLevel(int x) {
    // Rounded half up, e.g. 1 -> 31.875 -> 32, 3 -> 63.75 -> 64, 255 -> exactly 255.
    return static_cast<uint8_t>(std::floor(255.0L * std::log2l(1.0L + x) / 8.0L + 0.5L));
}

struct Outcome {
    std::vector<int32_t> ratios;
    int result;
    // The frame after the in-place lookup, which tpr_detect must leave behind.
    std::vector<uint8_t> frameAfter;
};

// Sizes of `count` blocks sharing `units` units, the extra units going to the middle ones.
std::vector<int> split(int units, int count, int unit) {
    // Example: 19 units over 10 blocks of unit 16: base 16 each, extra 9, first = (10 - 9 + 1) / 2
    // = 1, so blocks 1..9 become 32.
    std::vector<int> sizes(count, units / count * unit);
    const int extra = units % count;
    // Starting at (count - extra + 1) / 2 centres the enlarged blocks; with one extra unit over 10
    // it lands on index 5.
    const int first = (count - extra + 1) / 2;
    for (int i = first; i < first + extra; ++i) {
        sizes[i] += unit;
    }
    return sizes;
}

Outcome model(std::vector<uint8_t> f, uintptr_t address, int W, int H, int rows, int cols,
              TprParam p) {
    // A is both the unit of block widths and the column margin left out at each side of the
    // gradient.
    const int A = 16;
    const ptrdiff_t S = alignedWidth(W);
    ptrdiff_t origin = 0;
    int lutWidth = W;
    // Aligned frames: the first gradient centre is frame row 1, column 16, and the lookup covers
    // the full width.
    ptrdiff_t sobel = S + A;
    if (address % 16 != 0) {
        // Misaligned: reading starts at the next 16-byte boundary, so for address % 16 == 1 the
        // lookup covers columns 15..318 of a 320-wide frame and the gradient centres start at
        // column 15.
        origin = 16 - static_cast<ptrdiff_t>(address % 16);
        lutWidth = W - A;
        sobel = origin + S;
    }
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < lutWidth; ++x) {
            uint8_t& v = f[origin + y * S + x];
            // The lookup is applied in place, so the gradient below reads mapped values.
            v = logLevel(v);
        }
    }
    std::vector<uint8_t> mask(H * S, 0), bin(H * S, 0);
    auto px = [&](ptrdiff_t base, int dx, int dy) { return int{f[base + dy * S + dx]}; };
    // Gradient centres run over frame rows 1..H-2 and W - 32 columns; mask row y holds centre row
    // y + 1, stored A bytes into the row.
    for (int y = 0; y < H - 2; ++y) {
        for (int x = 0; x < W - 2 * A; ++x) {
            const ptrdiff_t c = sobel + y * S + x;
            const int gx = px(c, 1, -1) + 2 * px(c, 1, 0) + px(c, 1, 1) - px(c, -1, -1) -
                           2 * px(c, -1, 0) - px(c, -1, 1);
            const int gy = px(c, -1, 1) + 2 * px(c, 0, 1) + px(c, 1, 1) - px(c, -1, -1) -
                           2 * px(c, 0, -1) - px(c, 1, -1);
            // For instance a full step from 0 to 255 gives |gx| = 1020, halved to 510 and capped
            // at 255.
            mask[A + y * S + x] =
                static_cast<uint8_t>(std::min(255, (std::abs(gx) + std::abs(gy)) / 2));
        }
    }
    // First pass marks flat pixels (magnitude below the edge threshold) over the width rounded up
    // to 16; the second moves them to the start of the row as 255 flat, 0 edge.
    for (int y = 0; y < H - 2; ++y) {
        for (int x = 0; x < alignedWidth(W - 2 * A); ++x) {
            bin[y * S + x] = mask[A + y * S + x] < p.edgeThreshold ? 1 : 0;
        }
        for (int x = 0; x < W - 2 * A; ++x) {
            mask[y * S + x] = bin[y * S + x] ? 255 : 0;
        }
    }
    const std::vector<int> widths = split(alignedWidth(W - 2 * A) / A, cols, A);
    // Block heights share the H - 2 gradient rows; widths share the rounded mask width in units of
    // 16.
    const std::vector<int> heights = split(H - 2, rows, 1);
    Outcome out{{}, 0, {}};
    int covered = 0;
    int top = 0;
    for (int r = 0; r < rows; ++r) {
        int left = 0;
        for (int c = 0; c < cols; ++c) {
            const int first = c == 0 ? 1 : 0;
            // Block column 0 leaves out its first mask column and, when there is more than one
            // column, the last column leaves out its final one; a single column skips only its
            // first.
            const int last = (c == cols - 1 && cols > 1) ? widths[c] - 1 : widths[c];
            int count = 0;
            for (int y = top; y < top + heights[r]; ++y) {
                for (int x = left + first; x < left + last; ++x) {
                    // Only 255 counts, so ratio is the percentage of flat pixels in the block.
                    count += mask[y * S + x] == 255;
                }
            }
            // Integer division truncates: 546 flat of 576 gives 94, not 95.
            const int ratio = count * 100 / (heights[r] * (last - first));
            out.ratios.push_back(ratio);
            // A block counts as covered when its flat percentage reaches the block threshold.
            covered += ratio >= p.blockThreshold;
            left += widths[c];
        }
        top += heights[r];
    }
    // The share is compared as float against changeRatio / 100 cast to float; changeRatio 0
    // therefore always detects and 101 never can.
    out.result = static_cast<float>(covered) / static_cast<float>(rows * cols) >=
                 static_cast<float>(p.changeRatio / 100.0);
    out.frameAfter = f;
    return out;
}

// ---- opening and closing --------------------------------------------------------------------

TEST_F(TprCore, OpenRefusesWhatItCannotMeasure) {
    struct Case {
        const char* what;
        int width, height, stride, rows, cols;
        bool opens;
    };
    // The cases imply these rules: stride equals width rounded up to 16; (width - 32) rounded up
    // to 16 gives at least cols units; height - 2 is at least rows; rows and cols are at most 10
    // and not negative.
    const Case cases[] = {
        {"480 x 270, stride 480", 480, 270, 480, 10, 10, true},
        {"stride 481", 480, 270, 481, 10, 10, false},
        {"stride 496 for width 480", 480, 270, 496, 10, 10, false},
        {"stride 464 for width 470", 470, 270, 464, 10, 10, false},
        {"width 470, stride 480", 470, 270, 480, 10, 10, true},
        {"width 144: 7 units for 10 columns", 144, 100, 144, 10, 10, false},
        {"width 160: 8 units", 160, 100, 160, 10, 10, false},
        {"width 176: 9 units", 176, 100, 176, 10, 10, false},
        {"width 177: 10 units, the last partly filled", 177, 100, 192, 10, 10, true},
        {"width 192: 10 units", 192, 100, 192, 10, 10, true},
        {"height 11: 9 rows for 10 block rows", 320, 11, 320, 10, 10, false},
        {"height 12", 320, 12, 320, 10, 10, true},
        {"width 33, one block", 33, 3, 48, 1, 1, true},
        {"width 32, nothing inside the side units", 32, 3, 32, 1, 1, false},
        {"height 2, no inner row", 64, 2, 64, 1, 1, false},
        {"11 block columns", 480, 270, 480, 10, 11, false},
        {"11 block rows", 480, 270, 480, 11, 10, false},
        {"negative rows", 480, 270, 480, -1, 10, false},
        {"zero width", 0, 270, 0, 10, 10, false},
        {"negative height", 480, -3, 480, 10, 10, false},
        {"grid 0 x 10 opens (detect refuses it)", 480, 270, 480, 0, 10, true},
    };
    // Each handle that opens is closed at once, since a second open would be refused.
    for (const Case& c : cases) {
        const TprImageSize size = {c.width, c.height, c.stride};
        const TprBlockGrid grid = {c.rows, c.cols};
        TprHandle* handle = tpr_open(&size, &grid, &DEFAULT_PARAM);
        EXPECT_EQ(c.opens, handle != nullptr) << c.what;
        if (handle != nullptr) {
            EXPECT_EQ(0, tpr_close(handle)) << c.what;
        }
    }
    const TprImageSize size = {480, 270, 480};
    const TprBlockGrid grid = {10, 10};
    // A missing size, grid or parameter block makes open fail.
    EXPECT_EQ(nullptr, tpr_open(nullptr, &grid, &DEFAULT_PARAM));
    EXPECT_EQ(nullptr, tpr_open(&size, nullptr, &DEFAULT_PARAM));
    EXPECT_EQ(nullptr, tpr_open(&size, &grid, nullptr));
}

TEST_F(TprCore, SecondOpenIsRefusedAndLeavesTheFirstAlone) {
    ASSERT_NE(nullptr, open(320, 180));
    const TprImageSize other = {480, 270, 480};
    const TprBlockGrid grid = {5, 5};
    EXPECT_EQ(nullptr, tpr_open(&other, &grid, &DEFAULT_PARAM));
    Frame frame(320, 180, 320);
    frame.fill(128);
    // A uniform frame has no gradient, so every block is 100 percent flat and the frame counts as
    // covered.
    EXPECT_EQ(1, tpr_detect(handle_, frame.data()));
    EXPECT_EQ(std::vector<int32_t>(100, 100), ratios());
    EXPECT_EQ(0, tpr_close(handle_));
    // Closing an already closed context fails with -1.
    EXPECT_EQ(-1, tpr_close(handle_));
    ASSERT_NE(nullptr, open(480, 270));  // open again after close
}

TEST_F(TprCore, CallsOnAClosedOrMissingContextFail) {
    ASSERT_NE(nullptr, open(320, 180));
    // The pointer is kept only to show that calls through it fail after close.
    TprHandle* stale = handle_;
    ASSERT_EQ(0, tpr_close(handle_));
    handle_ = nullptr;
    Frame frame(320, 180, 320);
    frame.fill(128);
    EXPECT_EQ(-1, tpr_detect(stale, frame.data()));  // its work buffers are gone
    // The refused call did not apply the lookup: the frame still holds 128 everywhere.
    EXPECT_EQ(std::vector<uint8_t>(320 * 180, 128), frame.bytes());
    EXPECT_EQ(-1, tpr_detect(nullptr, frame.data()));
    TprDetectInformation* info = nullptr;
    EXPECT_EQ(-1, tpr_getDetectInformation(nullptr, &info));
    EXPECT_EQ(-1, tpr_setParam(nullptr, &DEFAULT_PARAM));
    EXPECT_EQ(-1, tpr_close(nullptr));
}

// ---- block geometry --------------------------------------------------------------------------

TEST_F(TprCore, BlockSizesGiveTheExtraToTheMiddle) {
    struct Case {
        int width, height, rows, cols;
        std::vector<int32_t> widths, heights;
    };
    // For 480 x 270: (480 - 32) / 16 = 28 units over 10 gives 2 units each plus 8 extra to columns
    // 1..8; 268 rows give 26 each plus 1 to rows 1..8.
    const Case cases[] = {
        {480,
         270,
         10,
         10,
         {32, 48, 48, 48, 48, 48, 48, 48, 48, 32},
         {26, 27, 27, 27, 27, 27, 27, 27, 27, 26}},
        {320,
         180,
         10,
         10,
         {16, 32, 32, 32, 32, 32, 32, 32, 32, 16},
         {17, 18, 18, 18, 18, 18, 18, 18, 18, 17}},
        {352,
         202,
         10,
         10,
         {32, 32, 32, 32, 32, 32, 32, 32, 32, 32},
         {20, 20, 20, 20, 20, 20, 20, 20, 20, 20}},
        // 19 units over 10: one narrow column, nine wide ones; 21 rows: one tall middle row.
        {336, 23, 10, 10, {16, 32, 32, 32, 32, 32, 32, 32, 32, 32}, {2, 2, 2, 2, 2, 3, 2, 2, 2, 2}},
        // 11 units over 10: the single wide column sits in the middle.
        {208, 13, 10, 10, {16, 16, 16, 16, 16, 32, 16, 16, 16, 16}, {1, 1, 1, 1, 1, 2, 1, 1, 1, 1}},
        {480, 270, 3, 4, {112, 112, 112, 112}, {89, 90, 89}},
        {1920,
         1080,
         10,
         10,
         {176, 192, 192, 192, 192, 192, 192, 192, 192, 176},
         {107, 108, 108, 108, 108, 108, 108, 108, 108, 107}},
    };
    for (const Case& c : cases) {
        ASSERT_NE(nullptr, open(c.width, c.height, c.rows, c.cols)) << c.width << "x" << c.height;
        int32_t widths[TPR_MAX_GRID] = {};
        int32_t heights[TPR_MAX_GRID] = {};
        // Fills only the first cols and rows entries; the arrays are sized for the largest grid.
        tpr_calc_vex_block(handle_, widths, heights);
        EXPECT_EQ(c.widths, std::vector<int32_t>(widths, widths + c.cols)) << c.width;
        EXPECT_EQ(c.heights, std::vector<int32_t>(heights, heights + c.rows)) << c.height;
        ASSERT_EQ(0, tpr_close(handle_));
        handle_ = nullptr;
    }
}

// A bright vertical line on black makes the columns beside it edges (not the line itself).
TEST_F(TprCore, OutermostPixelColumnsAreLeftOut) {
    struct Case {
        const char* what;
        int lineColumn;                 // frame column of the line
        int32_t firstBlock, lastBlock;  // ratios of block columns 0 and 9, row 0
    };
    // 480 wide: mask column m is frame column m + 16; the grid spans mask columns 0..447.
    const Case cases[] = {
        {"edge on mask column 0 only", 15, 100, 100},
        {"edges on mask columns 0 and 2", 17, 96, 100},  // 30 of 31 columns
        {"edges on mask columns 445 and 447", 462, 100, 96},
        {"edge on mask column 447 only", 464, 100, 100},
    };
    for (const Case& c : cases) {
        // Each case opens a fresh context and closes it at the end of the loop.
        ASSERT_NE(nullptr, open(480, 270));
        Frame frame(480, 270, 480);
        frame.fill(0);
        for (int y = 0; y < 270; ++y) {
            // The line lights one frame column; the gradient centres on either side of it become
            // edges.
            frame.at(c.lineColumn, y) = 255;
        }
        EXPECT_EQ(1, tpr_detect(handle_, frame.data())) << c.what;
        const std::vector<int32_t> r = ratios();
        EXPECT_EQ(c.firstBlock, r[0]) << c.what;
        EXPECT_EQ(c.lastBlock, r[9]) << c.what;
        // Block column 5 is far from the line and stays fully flat.
        EXPECT_EQ(100, r[5]) << c.what;
        ASSERT_EQ(0, tpr_close(handle_));
        handle_ = nullptr;
    }
}

// ---- statistics and decision -----------------------------------------------------------------

TEST_F(TprCore, VeryWideBlockCountsEveryPixel) {
    // One 1 x 1 block counts 8159 x 298 pixels; a uniform frame must still give exactly 100.
    ASSERT_NE(nullptr, open(8192, 300, 1, 1));
    Frame frame(8192, 300, 8192);
    frame.fill(40);
    EXPECT_EQ(1, tpr_detect(handle_, frame.data()));
    EXPECT_EQ(std::vector<int32_t>{100}, ratios());
}

TEST_F(TprCore, UniformGreyCoversEveryBlock) {
    for (int changeRatio : {0, 1, 50, 99, 100}) {
        ASSERT_NE(nullptr, open(320, 180, 10, 10, {10, 95, changeRatio}));
        Frame frame(320, 180, 320);
        frame.fill(77);
        EXPECT_EQ(1, tpr_detect(handle_, frame.data())) << changeRatio;
        EXPECT_EQ(std::vector<int32_t>(100, 100), ratios());
        ASSERT_EQ(0, tpr_close(handle_));
        handle_ = nullptr;
    }
    // Change ratio 101 asks for more than every block, which no frame can reach.
    ASSERT_NE(nullptr, open(320, 180, 10, 10, {10, 95, 101}));
    Frame frame(320, 180, 320);
    frame.fill(77);
    EXPECT_EQ(0, tpr_detect(handle_, frame.data()));
}

TEST_F(TprCore, StrongEdgesCoverNothing) {
    Frame frame(480, 270, 480);
    for (int changeRatio : {0, 1, 50, 100}) {
        // The same frame object is redrawn at the start of each iteration.
        ASSERT_NE(nullptr, open(480, 270, 10, 10, {20, 95, changeRatio}));
        // Stripes two pixels wide: every pixel has a bright and a dark side.
        for (int y = 0; y < 270; ++y) {
            for (int x = 0; x < 480; ++x) {
                frame.at(x, y) = (x / 2) % 2 ? 255 : 0;
            }
        }
        // Only change ratio 0 accepts zero covered blocks.
        EXPECT_EQ(changeRatio == 0 ? 1 : 0, tpr_detect(handle_, frame.data())) << changeRatio;
        EXPECT_EQ(std::vector<int32_t>(100, 0), ratios());
        ASSERT_EQ(0, tpr_close(handle_));
        handle_ = nullptr;
    }
}

TEST_F(TprCore, RatiosAreTruncated) {
    // 320 x 180: block (1, 1) spans mask columns 16..47 and rows 17..34, 576 pixels. A bright
    // line of 12 pixels makes 30 of them edges: 546 / 576 = 94.8 % flat.
    ASSERT_NE(nullptr, open(320, 180, 10, 10, {10, 95, 100}));
    Frame frame(320, 180, 320);
    frame.fill(0);
    for (int x = 36; x < 48; ++x) {
        frame.at(x, 26) = 255;  // mask row 25, mask columns 20..31
    }
    // Change ratio 100 needs all 100 blocks, and block (1, 1) at 94 stops it.
    EXPECT_EQ(0, tpr_detect(handle_, frame.data()));  // 99 of 100 covered
    const std::vector<int32_t> r = ratios();
    // Index 11 is block row 1, column 1.
    EXPECT_EQ(94, r[11]);
    EXPECT_EQ(99, std::count(r.begin(), r.end(), 100));
    TprParam lower = {10, 94, 100};
    // Lowering the block threshold to 94 lets the same frame cover all blocks.
    ASSERT_EQ(0, tpr_setParam(handle_, &lower));
    frame.fill(0);
    for (int x = 36; x < 48; ++x) {
        frame.at(x, 26) = 255;
    }
    EXPECT_EQ(1, tpr_detect(handle_, frame.data()));
}

TEST_F(TprCore, CoveredShareIsComparedInSinglePrecision) {
    // Noise everywhere but a flat area over block columns 0 and 1 and nine blocks of column 2:
    // 29 covered blocks. 29 / 100 and 0.29 differ in double precision but not in single.
    struct Case {
        int changeRatio, expected;
    };
    for (const Case& c : {Case{28, 1}, Case{29, 1}, Case{30, 0}}) {
        ASSERT_NE(nullptr, open(320, 180, 10, 10, {10, 95, c.changeRatio}));
        Frame frame(320, 180, 320);
        frame.fillNoise(7);
        // Flat up to frame column 96, the right neighbour of the gradient centre at frame column
        // 95, which is the last mask column of block column 2; rows stop at 162 so that block row
        // 9, which starts at frame row 162, keeps noise there.
        for (int y = 0; y <= 162; ++y) {
            for (int x = 0; x <= 96; ++x) {
                frame.at(x, y) = 90;
            }
        }
        for (int y = 163; y < 180; ++y) {
            // Bottom rows are flat only through frame column 64, the neighbour of the last centre
            // of block column 1, so block column 2 keeps noise in row 9.
            for (int x = 0; x <= 64; ++x) {
                frame.at(x, y) = 90;
            }
        }
        EXPECT_EQ(c.expected, tpr_detect(handle_, frame.data())) << c.changeRatio;
        const std::vector<int32_t> r = ratios();
        // No noise block comes near 95 percent, so exactly the 29 flat blocks count.
        EXPECT_EQ(29, std::count_if(r.begin(), r.end(), [](int32_t v) { return v >= 95; }));
        ASSERT_EQ(0, tpr_close(handle_));
        handle_ = nullptr;
    }
}

TEST_F(TprCore, FrameHoldsMappedValuesAfterwards) {
    ASSERT_NE(nullptr, open(320, 180));
    Frame frame(320, 180, 320);
    for (int i = 0; i < 320 * 180; ++i) {
        // Byte i holds i % 256, so every input value appears in the frame.
        frame.data()[i] = static_cast<uint8_t>(i % 256);
    }
    ASSERT_GE(tpr_detect(handle_, frame.data()), 0);
    struct Pair {
        int before, after;
    };
    for (const Pair& p : {Pair{0, 0}, Pair{1, 32}, Pair{2, 51}, Pair{3, 64}, Pair{15, 128},
                          Pair{128, 223}, Pair{255, 255}}) {
        EXPECT_EQ(p.after, frame.data()[p.before]) << p.before;
        // The library's table g_table must hold the same mapped values as the frame.
        EXPECT_EQ(p.after, g_table[p.before]);
    }
    for (int i = 0; i < 320 * 180; ++i) {
        // An aligned frame is mapped over its full width, so every byte must match the model's
        // rounding.
        ASSERT_EQ(logLevel(i % 256), frame.data()[i]) << i;
    }
}

TEST_F(TprCore, EmptyGridAndFailuresLeaveEverythingAsItWas) {
    Frame frame(320, 180, 320);
    frame.fillMixedScene(3);
    const std::vector<uint8_t> original = frame.bytes();
    for (const TprBlockGrid grid : {TprBlockGrid{0, 10}, TprBlockGrid{10, 0}}) {
        ASSERT_NE(nullptr, open(320, 180, grid.rows, grid.cols));
        // A marker byte in the work buffer shows that the refused detect wrote nothing there.
        handle_->maskBuffer[5] = 0x3C;
        EXPECT_EQ(-1, tpr_detect(handle_, frame.data()));
        EXPECT_EQ(original, frame.bytes());
        EXPECT_EQ(0x3C, handle_->maskBuffer[5]);
        ASSERT_EQ(0, tpr_close(handle_));
        handle_ = nullptr;
    }
    // A refused frame keeps the previous frame's information.
    ASSERT_NE(nullptr, open(320, 180));
    // With the default parameters the mixed scene is not reported as covered.
    ASSERT_EQ(0, tpr_detect(handle_, frame.data()));
    const std::vector<int32_t> before = ratios();
    EXPECT_EQ(-1, tpr_detect(handle_, nullptr));
    // The refused frame left the previous information untouched.
    EXPECT_EQ(before, ratios());
    EXPECT_EQ(-1, tpr_getDetectInformation(handle_, nullptr));
    EXPECT_EQ(-1, tpr_setParam(handle_, nullptr));
}

TEST_F(TprCore, EdgeThresholdFollowsTheParameter) {
    // A ramp of 1 level a pixel (before mapping) in the bright range maps to steps of 0 or 1:
    // magnitudes 0..4, flat at threshold 5, not at threshold 1.
    Frame frame(320, 180, 320);
    ASSERT_NE(nullptr, open(320, 180, 10, 10, {5, 95, 100}));
    for (int y = 0; y < 180; ++y) {
        for (int x = 0; x < 320; ++x) {
            // Values run from 60 to 219, rising one level every two pixels.
            frame.at(x, y) = static_cast<uint8_t>(x / 2 + 60);
        }
    }
    const std::vector<uint8_t> ramp = frame.bytes();
    EXPECT_EQ(1, tpr_detect(handle_, frame.data()));
    TprParam strict = {1, 95, 100};
    ASSERT_EQ(0, tpr_setParam(handle_, &strict));
    // The ramp is copied back because the first detect mapped the frame in place.
    std::copy(ramp.begin(), ramp.end(), frame.data());
    // At threshold 1 any nonzero magnitude is an edge, so at least one block falls below 95
    // percent and change ratio 100 fails.
    EXPECT_EQ(0, tpr_detect(handle_, frame.data()));
}

// ---- against the model (each case after another frame on the same context)
// -----------------------------------------------------------------------

TEST_F(TprCore, MatchesThePerPixelModel) {
    struct Case {
        int width, height, rows, cols, misalignment;
    };
    const Case cases[] = {
        {320, 180, 10, 10, 0},
        {480, 270, 10, 10, 0},
        {470, 101, 10, 10, 0},
        {200, 50, 3, 7, 0},
        {33, 3, 1, 1, 0},
        {250, 99, 10, 10, 0},
        {177, 40, 10, 10, 0},
        {320, 180, 10, 10, 1},
        {320, 180, 10, 10, 7},
        {480, 270, 10, 10, 15},
        {250, 99, 10, 10, 9},
        {100, 37, 7, 3, 3},
        {1920, 1080, 10, 10, 0},
        // One block wider than 255 x 16 pixels: the vector count must not wrap.
        {4200, 6, 1, 1, 0},
        {4200, 6, 1, 2, 5},
    };
    // Every frame gets its own seed, so no two frames in the run are alike.
    uint32_t seed = 1;
    for (const Case& c : cases) {
        for (int edgeThreshold : {1, 10, 20}) {
            for (int content = 0; content < 2; ++content) {
                const TprParam param = {edgeThreshold, 95, 30};
                const std::string what =
                    std::to_string(c.width) + "x" + std::to_string(c.height) + " grid " +
                    std::to_string(c.rows) + "x" + std::to_string(c.cols) + " misaligned by " +
                    std::to_string(c.misalignment) + " edge " + std::to_string(edgeThreshold);
                ASSERT_NE(nullptr, open(c.width, c.height, c.rows, c.cols, param)) << what;
                Frame frame(c.width, c.height, alignedWidth(c.width), c.misalignment);
                if (content == 0) {
                    frame.fillMixedScene(seed++);
                } else {
                    frame.fillNoise(seed++);
                }
                const Outcome expected =
                    model(frame.bytes(), reinterpret_cast<uintptr_t>(frame.data()), c.width,
                          c.height, c.rows, c.cols, param);
                // A different frame first: nothing of it may carry over into the next one.
                Frame previous(c.width, c.height, alignedWidth(c.width), c.misalignment);
                previous.fillNoise(seed++);
                // Only success is required for the previous frame; its result does not matter.
                ASSERT_GE(tpr_detect(handle_, previous.data()), 0) << what;
                EXPECT_EQ(expected.result, tpr_detect(handle_, frame.data())) << what;
                EXPECT_EQ(expected.ratios, ratios()) << what;
                EXPECT_EQ(expected.frameAfter, frame.bytes()) << what;
                ASSERT_EQ(0, tpr_close(handle_));
                handle_ = nullptr;
            }
        }
    }
}

TEST_F(TprCore, MisalignedFrameIsReadFromTheNextBoundary) {
    // One byte past a boundary: the lookup starts 15 bytes in and covers width - 16 bytes.
    ASSERT_NE(nullptr, open(320, 180));
    Frame frame(320, 180, 320, 1);
    frame.fill(1);
    // 1 maps to 32, so mapped bytes are told apart from untouched ones.
    ASSERT_EQ(1, tpr_detect(handle_, frame.data()));
    for (int y = 0; y < 180; ++y) {
        for (int x = 0; x < 320; ++x) {
            // 15 + 304: from the next boundary over width - 16 bytes; the columns before and after
            // keep the raw value 1.
            const bool mapped = x >= 15 && x < 15 + 304;
            ASSERT_EQ(mapped ? 32 : 1, frame.at(x, y)) << x << "," << y;
        }
    }
}

// The frame is worked in bands of rows, every step over one band before the next band. Any band
// height must give exactly what one band of the whole inner height gives, which is the chain run
// step by step over the whole frame: the same percentages, decision and mapped frame, also at
// the band edges (the gradient reads one row of the band above and below).
TEST_F(TprCore, BandsOfAnyHeightGiveTheWholeFrameResults) {
    struct Case {
        int width, height, rows, cols, misalignment;
    };
    const Case cases[] = {
        {320, 180, 10, 10, 0}, {1920, 1080, 10, 10, 0}, {470, 101, 10, 10, 5}, {250, 99, 10, 10, 9},
        {100, 37, 7, 3, 3},    {33, 3, 1, 1, 0},        {4200, 6, 1, 2, 0},    {200, 50, 3, 7, 0},
    };
    uint32_t seed = 100;
    for (const Case& c : cases) {
        // Gradient rows available for banding: the first and last frame rows are only read as
        // neighbours.
        const int innerHeight = c.height - 2;
        const int stride = alignedWidth(c.width);
        Frame scene(c.width, c.height, stride, c.misalignment);
        Frame previous(c.width, c.height, stride, c.misalignment);
        scene.fillMixedScene(seed++);
        previous.fillNoise(seed++);
        const std::vector<uint8_t> sceneBytes = scene.bytes();
        const std::vector<uint8_t> previousBytes = previous.bytes();

        // One frame on a fresh context with bands of `band` rows, after another frame.
        auto run = [&](int band, std::vector<int32_t>& ratiosOut, std::vector<uint8_t>& after) {
            EXPECT_NE(nullptr, open(c.width, c.height, c.rows, c.cols, {10, 95, 30}));
            if (handle_ == nullptr) {
                // -2 tells a failed open apart from detect's -1, 0 and 1.
                return -2;
            }
            EXPECT_EQ(0, tpr_set_band_rows(handle_, band));
            // Both frames are restored from saved bytes because each detect maps them in place.
            std::copy(previousBytes.begin(), previousBytes.end(), previous.data());
            EXPECT_GE(tpr_detect(handle_, previous.data()), 0);
            std::copy(sceneBytes.begin(), sceneBytes.end(), scene.data());
            const int result = tpr_detect(handle_, scene.data());
            ratiosOut = ratios();
            after = scene.bytes();
            // Closed inside the lambda, since the next run must open its own context.
            tpr_close(handle_);
            handle_ = nullptr;
            return result;
        };
        std::vector<int32_t> wholeRatios;
        std::vector<uint8_t> wholeAfter;
        // A single band of the whole inner height is the reference.
        const int whole = run(innerHeight, wholeRatios, wholeAfter);
        ASSERT_GE(whole, 0);
        // tpr_band_rows(stride) is the library's own band height for this stride; innerHeight - 1
        // leaves a last band of one row.
        for (int band : {1, 2, 3, 7, 16, tpr_band_rows(stride), innerHeight - 1}) {
            const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                     " misaligned by " + std::to_string(c.misalignment) +
                                     ", bands of " + std::to_string(band) + " rows";
            std::vector<int32_t> bandRatios;
            std::vector<uint8_t> bandAfter;
            EXPECT_EQ(whole, run(band, bandRatios, bandAfter)) << what;
            EXPECT_EQ(wholeRatios, bandRatios) << what;
            EXPECT_EQ(wholeAfter, bandAfter) << what;
        }
    }
}

}  // namespace
