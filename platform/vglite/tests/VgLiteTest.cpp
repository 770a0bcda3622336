// The GPU stand-in: what it draws, where it refuses, and the overlay generator's compression.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "camdev/Simulator.h"
#include "vg_lite.h"
#include "vg_lite_sim.h"

namespace {

// Path data as the overlay library writes it: move, lines, one zero byte.
std::vector<uint8_t> polygonPath(const std::vector<std::pair<int32_t, int32_t>>& points) {
    // Each segment is three 4-byte words: an opcode, then x, then y. Three points give 3 × 12 + 1
    // = 37 bytes, counting the trailing zero.
    std::vector<uint8_t> data;
    // The lambda copies the raw bytes of value, so the words are in the machine's own byte order.
    // The tests below that poke single bytes depend on this.
    auto word = [&](int32_t value) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
        data.insert(data.end(), bytes, bytes + 4);
    };
    for (size_t i = 0; i < points.size(); ++i) {
        // Only the first point starts with a move, and every later point adds a line. No closing
        // segment is written, yet the triangle test below fills its open outline as a closed
        // shape.
        word(i == 0 ? VG_LITE_PATH_MOVE : VG_LITE_PATH_LINE);
        word(points[i].first);
        word(points[i].second);
    }
    data.push_back(0);
    return data;
}

// The path only points into data, so the vector must outlive every draw of this path and must not
// be resized in between. path_length counts every byte, including the trailing zero.
vg_lite_path_t pathOver(std::vector<uint8_t>& data, int32_t minX, int32_t minY, int32_t maxX,
                        int32_t maxY) {
    vg_lite_path_t path{};
    path.bounding_box[0] = minX;
    path.bounding_box[1] = minY;
    path.bounding_box[2] = maxX;
    path.bounding_box[3] = maxY;
    path.format = VG_LITE_S32;
    path.path_length = static_cast<uint32_t>(data.size());
    path.path = data.data();
    path.path_changed = 1;
    return path;
}

class VgLiteTest : public ::testing::Test {
protected:
    // The simulator is reset first so that each test starts from its reset state. Open must come
    // before init: the context test below shows allocation refused on a context that is open but
    // not initialised.
    void SetUp() override {
        vg_lite_sim_reset();
        ASSERT_EQ(vg_lite_open(&context_), VG_LITE_OK);
        ASSERT_EQ(vg_lite_init(&context_, 256, 256), VG_LITE_OK);
        // identity_ is the transform draw() uses by default and the starting point for tests that
        // build their own matrix.
        vg_lite_identity(&context_, &identity_);
    }
    void TearDown() override { vg_lite_sim_reset(); }

    // Only width, height and format are set here. The allocator fills in stride, handle and
    // memory, which the tests read back later.
    vg_lite_buffer_t allocate(int32_t width, int32_t height, int32_t format) {
        vg_lite_buffer_t buffer{};
        buffer.width = width;
        buffer.height = height;
        buffer.format = format;
        EXPECT_EQ(vg_lite_allocate(&context_, &buffer), VG_LITE_OK);
        return buffer;
    }
    uint32_t pixel(const vg_lite_buffer_t& buffer, int32_t x, int32_t y) {
        // The starting value is non-zero, so a read that stores nothing is not mistaken for an
        // empty pixel. The EXPECT records a failed read either way.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(vg_lite_sim_read_pixel(buffer.handle, x, y, &value), VG_LITE_OK);
        return value;
    }
    // The buffer as rows of '.' (0) and '#' (anything else).
    std::vector<std::string> picture(const vg_lite_buffer_t& buffer) {
        // Rows run from y = 0 at the top. Each character costs one vg_lite_sim_read_pixel call.
        std::vector<std::string> rows;
        for (int32_t y = 0; y < buffer.height; ++y) {
            std::string row;
            for (int32_t x = 0; x < buffer.width; ++x) {
                row += pixel(buffer, x, y) != 0 ? '#' : '.';
            }
            rows.push_back(row);
        }
        return rows;
    }
    // Blending is always off here, so the drawn colour replaces what is stored. In the first test,
    // the non-zero redraw reads back 0x80 where 0xFF had been.
    vg_lite_error_t draw(vg_lite_buffer_t& buffer, vg_lite_path_t path, uint32_t color,
                         int32_t rule = VG_LITE_FILL_EVEN_ODD,
                         const vg_lite_matrix_t* m = nullptr) {
        return vg_lite_draw(&context_, &buffer, &path, rule, m != nullptr ? m : &identity_,
                            VG_LITE_BLEND_NONE, color);
    }

    vg_lite_context_t context_{};
    vg_lite_matrix_t identity_{};
};

TEST_F(VgLiteTest, FillsPixelsWhoseCentresAreInsideEvenOdd) {
    vg_lite_buffer_t buffer = allocate(8, 6, VG_LITE_A8);
    // An outer square 1..7 x 0..6 with a hole 3..5 x 2..4: even-odd leaves the hole empty,
    // non-zero (both squares wound the same way) fills it.
    auto data = polygonPath({{1, 0}, {7, 0}, {7, 6}, {1, 6}, {1, 0}});
    // The hole lists no closing point: it starts at (3,2) and ends at (3,4). The picture still
    // shows it bounded, so each subpath is filled as closed.
    auto hole = polygonPath({{3, 2}, {5, 2}, {5, 4}, {3, 4}});
    // Dropping the outer path's zero byte lets the hole's segments follow straight on, leaving one
    // terminator in all: 5 × 12 + 4 × 12 + 1 = 109 bytes.
    data.pop_back();
    data.insert(data.end(), hole.begin(), hole.end());
    // Under even-odd, centre (3.5, 2.5) is inside both squares, so its two crossings leave it
    // empty. Columns 0 and 7 have centres 0.5 and 7.5, which lie outside x 1..7.
    ASSERT_EQ(draw(buffer, pathOver(data, 1, 0, 7, 6), 0xFF000000), VG_LITE_OK);
    EXPECT_EQ(picture(buffer), (std::vector<std::string>{".######.", ".######.", ".##..##.",
                                                         ".##..##.", ".######.", ".######."}));
    // Under non-zero the hole has winding number 2, so it fills too. A8 keeps only the alpha byte,
    // so 0x80000000 reads back 0x80. Pixel (0,0) lies outside the outer square under both rules.
    ASSERT_EQ(draw(buffer, pathOver(data, 1, 0, 7, 6), 0x80000000, VG_LITE_FILL_NON_ZERO),
              VG_LITE_OK);
    EXPECT_EQ(pixel(buffer, 3, 2), 0x80u);
    EXPECT_EQ(pixel(buffer, 0, 0), 0u);
}

TEST_F(VgLiteTest, TriangleEdgesFollowPixelCentres) {
    vg_lite_buffer_t buffer = allocate(6, 4, VG_LITE_A8);
    auto data = polygonPath({{0, 0}, {4, 0}, {0, 4}});
    // Row 1 has centre y = 1.5 and meets the edge x + y = 4 at x = 2.5. Centres 0.5 and 1.5 are
    // inside; 2.5 lies on the edge and stays out, giving "##....".
    ASSERT_EQ(draw(buffer, pathOver(data, 0, 0, 4, 4), 0xFF000000), VG_LITE_OK);
    // Row centres 0.5 to 3.5 meet the slanted edge at x 3.5 to 0.5; a centre on the edge is out.
    EXPECT_EQ(picture(buffer), (std::vector<std::string>{"###...", "##....", "#.....", "......"}));
}

// Each case gives the colour passed to draw, the value read back at the drawn pixel, and the
// stride allocate should report. A4 packs two pixels per byte, so 5 pixels round up to 3 bytes. A8
// needs 5 bytes and RGBA8888 needs 4 × 5 = 20.
struct FormatCase {
    int32_t format;
    uint32_t color;
    uint32_t expected;  // value read back inside
    int32_t stride;     // for a 5-pixel row
};

class VgLiteFormatTest : public VgLiteTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(VgLiteFormatTest, StoresTheColourInTheFormatAndLeavesNeighboursAlone) {
    const FormatCase& c = GetParam();
    vg_lite_buffer_t buffer = allocate(5, 3, c.format);
    EXPECT_EQ(buffer.stride, c.stride);
    // The clear gives every neighbour a known non-zero value, so a write that spills into the
    // other nibble or the next byte changes a value the loop checks.
    ASSERT_EQ(vg_lite_clear(&context_, &buffer, nullptr, 0x55555555), VG_LITE_OK);
    // One pixel wide column at x 1..2 and another at x 3..4: odd and even nibbles.
    auto data = polygonPath({{1, 1}, {2, 1}, {2, 2}, {1, 2}});
    ASSERT_EQ(draw(buffer, pathOver(data, 1, 1, 2, 2), c.color), VG_LITE_OK);
    // Each format reads the clear colour back differently. A4 keeps the top nibble of the alpha
    // byte (0x55 becomes 0x5), A8 keeps the alpha byte, and RGBA8888 keeps all 32 bits.
    const uint32_t clear = c.format == VG_LITE_A4   ? 0x5u
                           : c.format == VG_LITE_A8 ? 0x55u
                                                    : 0x55555555u;
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            EXPECT_EQ(pixel(buffer, x, y), (x == 1 && y == 1) ? c.expected : clear)
                << x << "," << y;
        }
    }
}

// Alpha 0xA0 is stored as 0xA in A4 and alpha 0xA7 as 0xA7 in A8, while RGBA8888 reads the colour
// back unchanged.
INSTANTIATE_TEST_SUITE_P(Formats, VgLiteFormatTest,
                         ::testing::Values(FormatCase{VG_LITE_A4, 0xA0000000, 0xA, 3},
                                           FormatCase{VG_LITE_A8, 0xA7000000, 0xA7, 5},
                                           FormatCase{VG_LITE_RGBA8888, 0x80112233, 0x80112233,
                                                      20}));

TEST_F(VgLiteTest, MatrixScissorAndPathBoxLimitTheFill) {
    vg_lite_buffer_t buffer = allocate(10, 4, VG_LITE_A8);
    auto data = polygonPath({{0, 0}, {20, 0}, {20, 8}, {0, 8}});
    vg_lite_matrix_t matrix = identity_;
    ASSERT_EQ(vg_lite_translate(&context_, -2, 0, &matrix), VG_LITE_OK);
    // Worked through: x = 20 becomes 20 × 0.5 − 2 = 8. Centres 0.5 to 7.5 are inside, and columns
    // 8 and 9 stay empty.
    ASSERT_EQ(vg_lite_scale(&context_, 0.5f, 0.5f, &matrix), VG_LITE_OK);
    // Scaled first, then moved: x 0..20 becomes -2..8, y 0..8 becomes 0..4.
    ASSERT_EQ(draw(buffer, pathOver(data, 0, 0, 20, 8), 0xFF000000, VG_LITE_FILL_EVEN_ODD, &matrix),
              VG_LITE_OK);
    EXPECT_EQ(picture(buffer)[0], "########..");

    vg_lite_buffer_t clipped = allocate(10, 4, VG_LITE_A8);
    // Scissor x 2, y 1, width 3, height 2 keeps columns 2..4 and rows 1..2. It applies only while
    // enabled, and it is disabled again before the box check so that draw sees the whole buffer.
    ASSERT_EQ(vg_lite_set_scissor(&context_, 2, 1, 3, 2), VG_LITE_OK);
    ASSERT_EQ(vg_lite_enable_scissor(&context_), VG_LITE_OK);
    auto full = polygonPath({{0, 0}, {10, 0}, {10, 4}, {0, 4}});
    ASSERT_EQ(draw(clipped, pathOver(full, 0, 0, 10, 4), 0xFF000000), VG_LITE_OK);
    EXPECT_EQ(picture(clipped),
              (std::vector<std::string>{"..........", "..###.....", "..###.....", ".........."}));
    ASSERT_EQ(vg_lite_disable_scissor(&context_), VG_LITE_OK);

    // The path's own box {6, 0, 7, 1} keeps the fill in x 6..7, y 0..1.
    vg_lite_buffer_t boxed = allocate(10, 4, VG_LITE_A8);
    // The path covers the whole buffer, but the box limits the fill. Its maximum corner counts as
    // an included pixel, so 6..7 gives two columns and 0..1 gives two rows.
    ASSERT_EQ(draw(boxed, pathOver(full, 6, 0, 7, 1), 0xFF000000), VG_LITE_OK);
    EXPECT_EQ(picture(boxed),
              (std::vector<std::string>{"......##..", "......##..", "..........", ".........."}));
}

TEST_F(VgLiteTest, TransformedBoundingBoxIsRoundedOutwardAndInclusive) {
    vg_lite_matrix_t matrix = identity_;
    vg_lite_scale(&context_, 0.5f, 0.5f, &matrix);
    const int32_t box[4] = {11, 3, 20, 7};
    vg_lite_rectangle_t out{};
    // x 11..20 scaled by 0.5 is 5.5..10, which rounds out to pixels 5..10, an inclusive width of
    // 10 − 5 + 1 = 6. y 1.5..3.5 becomes pixels 1..4, a height of 4.
    ASSERT_EQ(vg_lite_transform_bounding_box(&context_, &matrix, box, &out), VG_LITE_OK);
    // 5.5..10 and 1.5..3.5 become pixels 5..10 and 1..4.
    EXPECT_EQ(out.x, 5);
    EXPECT_EQ(out.y, 1);
    EXPECT_EQ(out.width, 6);
    EXPECT_EQ(out.height, 4);
    // Under the identity the full 32-bit range must not wrap. x stays INT32_MIN, and the inclusive
    // width, 2^32 in full, comes back as INT32_MAX.
    const int32_t extremes[4] = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    ASSERT_EQ(vg_lite_transform_bounding_box(&context_, &identity_, extremes, &out), VG_LITE_OK);
    EXPECT_EQ(out.x, INT32_MIN);
    EXPECT_EQ(out.width, INT32_MAX);
}

TEST_F(VgLiteTest, HugeCoordinatesStayInsideTheBuffer) {
    vg_lite_buffer_t buffer = allocate(4, 4, VG_LITE_A8);
    // The corners span the whole 32-bit range, so differences between them do not fit in 32 bits.
    // The fill must still cover each pixel of the 4 × 4 buffer.
    auto data = polygonPath({{INT32_MIN, INT32_MIN},
                             {INT32_MAX, INT32_MIN},
                             {INT32_MAX, INT32_MAX},
                             {INT32_MIN, INT32_MAX}});
    ASSERT_EQ(draw(buffer, pathOver(data, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), 0xFF000000),
              VG_LITE_OK);
    EXPECT_EQ(picture(buffer), (std::vector<std::string>(4, "####")));
}

TEST_F(VgLiteTest, RefusesMisuseWithItsOwnErrors) {
    vg_lite_buffer_t buffer = allocate(4, 4, VG_LITE_A8);
    vg_lite_buffer_t unknown{};
    unknown.width = 4;
    unknown.height = 4;
    unknown.format = 3;
    // An unaccepted format value gets its own error code from the allocator.
    EXPECT_EQ(vg_lite_allocate(&context_, &unknown), VG_LITE_UNKNOWN_FORMAT);

    // Path data that runs past the buffer it lives in.
    vg_lite_buffer_t pathBuffer = allocate(16, 1, VG_LITE_A8);
    auto data = polygonPath({{0, 0}, {4, 0}, {4, 4}});
    std::memcpy(pathBuffer.memory, data.data(), 16);
    vg_lite_path_t path = pathOver(data, 0, 0, 4, 4);
    path.path = pathBuffer.memory;
    EXPECT_EQ(
        vg_lite_draw(&context_, &buffer, &path, VG_LITE_FILL_EVEN_ODD, &identity_, 0, 0xFF000000),
        VG_LITE_OUT_OF_BUFFER);
    // x 2 plus width 3 reaches column 5 of a 4-wide buffer. The clear refuses the rectangle
    // instead of clipping it.
    const vg_lite_rectangle_t outside{2, 2, 3, 1};
    EXPECT_EQ(vg_lite_clear(&context_, &buffer, &outside, 0), VG_LITE_OUT_OF_BUFFER);

    // A segment cut short, an unknown opcode, an unknown coordinate format.
    auto shortData = polygonPath({{0, 0}, {4, 0}});
    // Two points make 25 bytes. Cutting to 20 leaves only 8 of the second segment's 12 bytes.
    shortData.resize(20);
    EXPECT_EQ(draw(buffer, pathOver(shortData, 0, 0, 4, 4), 0xFF000000), VG_LITE_BAD_PATH);
    auto badOpcode = polygonPath({{0, 0}, {4, 0}, {4, 4}});
    // Byte 12 is the first byte of the second segment's opcode word. The value written there is
    // not an opcode the parser accepts.
    badOpcode[12] = 7;
    EXPECT_EQ(draw(buffer, pathOver(badOpcode, 0, 0, 4, 4), 0xFF000000), VG_LITE_BAD_PATH);
    vg_lite_path_t wrongFormat = pathOver(data, 0, 0, 4, 4);
    // This path points at the intact vector, so the only thing wrong is its coordinate format,
    // which is reported as a bad path.
    wrongFormat.format = 1;
    EXPECT_EQ(vg_lite_draw(&context_, &buffer, &wrongFormat, VG_LITE_FILL_EVEN_ODD, &identity_, 0,
                           0xFF000000),
              VG_LITE_BAD_PATH);

    // After the free zeroes buffer.handle, the copy still holds the old handle. Freeing or
    // clearing through it reports a double free rather than acting on the memory.
    vg_lite_buffer_t copy = buffer;
    ASSERT_EQ(vg_lite_free(&context_, &buffer), VG_LITE_OK);
    EXPECT_EQ(buffer.handle, 0u);
    EXPECT_EQ(vg_lite_free(&context_, &copy), VG_LITE_DOUBLE_FREE);
    EXPECT_EQ(vg_lite_clear(&context_, &copy, nullptr, 0), VG_LITE_DOUBLE_FREE);
}

TEST_F(VgLiteTest, OpenAnswersEightWhileOpenAndStaleContextsAreRefused) {
    vg_lite_context_t second{};
    // A second open is refused while one is live, but the second context still receives the live
    // context's id. Init through it is refused, while reinit succeeds.
    EXPECT_EQ(vg_lite_open(&second), VG_LITE_ALREADY_OPEN);
    EXPECT_EQ(second.id, context_.id);
    EXPECT_EQ(vg_lite_init(&second, 256, 256), VG_LITE_ALREADY_OPEN);
    EXPECT_EQ(vg_lite_reinit(&second, 256, 256), VG_LITE_OK);

    // The copy keeps the old id. After close and reopen the ids differ: the fresh context is open
    // but not initialised, and the stale copy counts as not open.
    vg_lite_context_t old = context_;
    ASSERT_EQ(vg_lite_close(&context_), VG_LITE_OK);
    EXPECT_EQ(vg_lite_sim_is_open(), 0);
    ASSERT_EQ(vg_lite_open(&context_), VG_LITE_OK);
    EXPECT_NE(context_.id, old.id);
    vg_lite_buffer_t buffer{};
    buffer.width = buffer.height = 4;
    buffer.format = VG_LITE_A8;
    EXPECT_EQ(vg_lite_allocate(&context_, &buffer), VG_LITE_NOT_INITIALISED);
    EXPECT_EQ(vg_lite_allocate(&old, &buffer), VG_LITE_NOT_OPEN);
}

TEST_F(VgLiteTest, InjectedFailuresAnswerOnceAndCallsAreCounted) {
    // One failure is armed: the first finish returns the injected 6 and the next behaves normally.
    // Both calls are counted, including the failed one.
    vg_lite_sim_fail("vg_lite_finish", 6, 1);
    EXPECT_EQ(vg_lite_finish(&context_), 6);
    EXPECT_EQ(vg_lite_finish(&context_), VG_LITE_OK);
    EXPECT_EQ(vg_lite_sim_calls("vg_lite_finish"), 2);
}

TEST(VgLiteHeapTest, HeapComesFromTheDevicetreeAndRunsOut) {
    vg_lite_sim_reset();
    camdev::Config config;
    // The heap size comes from the config given to camdev::TestDriver, not from vg_lite_init.
    // 102400 bytes hold one 240 × 256 A4 frame (61440 bytes) but not a second (122880).
    config.gpuHeapSize(100 * 1024);
    camdev::TestDriver driver(config);
    vg_lite_context_t context{};
    ASSERT_EQ(vg_lite_open(&context), VG_LITE_OK);
    ASSERT_EQ(vg_lite_init(&context, 256, 256), VG_LITE_OK);
    EXPECT_EQ(vg_lite_sim_heap_size(), 100u * 1024);
    vg_lite_buffer_t first{};
    vg_lite_buffer_t second{};
    // A4 frame buffers keep a byte per pixel: 60 KiB each.
    ASSERT_EQ(vg_lite_ovlgen_alloc_frame_buffer(&context, &first, 240, 256, VG_LITE_A4),
              VG_LITE_OK);
    EXPECT_EQ(vg_lite_sim_heap_used(), 240u * 256);
    EXPECT_EQ(vg_lite_ovlgen_alloc_frame_buffer(&context, &second, 240, 256, VG_LITE_A4),
              VG_LITE_HEAP_EXHAUSTED);
    ASSERT_EQ(vg_lite_free(&context, &first), VG_LITE_OK);
    // The free returns every byte. The final reset closes the context that this fixture-less test
    // opened itself.
    EXPECT_EQ(vg_lite_sim_heap_used(), 0u);
    vg_lite_sim_reset();
}

class CompressionTest : public VgLiteTest {
protected:
    void SetUp() override {
        VgLiteTest::SetUp();
        // A 40 × 20 frame in 16 × 16 tiles needs ceil(40/16) × ceil(20/16) = 3 × 2 tiles, which is
        // the size SetUp expects. config_ receives the byte that ovlgen_update writes.
        ASSERT_EQ(vg_lite_ovlgen_alloc_frame_buffer(&context_, &frame_, 40, 20, VG_LITE_A4),
                  VG_LITE_OK);
        ASSERT_EQ(vg_lite_ovlgen_alloc_compression_buffer(&context_, &tiles_, 40, 20, VG_LITE_A4),
                  VG_LITE_OK);
        uint32_t size = 0;
        ASSERT_EQ(vg_lite_ovlgen_get_allocated_compression_buffer_size(&context_, &tiles_, &size),
                  VG_LITE_OK);
        EXPECT_EQ(size, 3u * 2);  // 16x16 tiles
    }
    vg_lite_buffer_t frame_{};
    vg_lite_buffer_t tiles_{};
    uint8_t config_ = 0;
};

TEST_F(CompressionTest, UntouchedTilesReadAsTheDecompressorsClearValue) {
    // The update writes the configuration byte into config_. cfg_decompr must be given that byte
    // unchanged; the next test shows a flipped bit refused.
    ASSERT_EQ(vg_lite_ovlgen_update(&context_, &frame_, &tiles_, 1, 0, 0x55555555, &config_),
              VG_LITE_OK);
    // Without a bound port the overlay reads the memory as it is (never cleared: 0).
    EXPECT_EQ(pixel(frame_, 39, 19), 0u);
    // Once bound with the same clear value, untouched tiles read as 0x5, the A4 form of
    // 0x55555555.
    ASSERT_EQ(vg_lite_ovlgen_cfg_decompr(&context_, &frame_, &tiles_, 1, 3, config_, 0x55555555),
              VG_LITE_OK);
    EXPECT_EQ(pixel(frame_, 39, 19), 0x5u);
    // Drawing into one tile fills that tile with the clear value first, and only that tile.
    auto data = polygonPath({{2, 2}, {4, 2}, {4, 4}, {2, 4}});
    ASSERT_EQ(draw(frame_, pathOver(data, 2, 2, 4, 4), 0xF0000000), VG_LITE_OK);
    EXPECT_EQ(pixel(frame_, 2, 2), 0xFu);
    EXPECT_EQ(pixel(frame_, 15, 15), 0x5u);
    // With one byte per pixel and stride 40, byte 7 is pixel (7,0) in the drawn tile. Byte 40 × 19
    // + 19 is pixel (19,19) in tile (1,1). The fill stored the whole byte 0x55, not a nibble.
    const uint8_t* memory = static_cast<const uint8_t*>(frame_.memory);
    EXPECT_EQ(memory[7], 0x55);                     // inside the drawn tile: filled
    EXPECT_EQ(memory[frame_.stride * 19 + 19], 0);  // another tile: untouched memory
    // A reset with another clear value that the decompressor was not told about shows the old
    // one: the port's value is what the overlay sees.
    ASSERT_EQ(vg_lite_ovlgen_update(&context_, &frame_, &tiles_, 1, 0, 0, &config_), VG_LITE_OK);
    EXPECT_EQ(pixel(frame_, 2, 2), 0x5u);
    ASSERT_EQ(vg_lite_ovlgen_cfg_decompr(&context_, &frame_, &tiles_, 1, 3, config_, 0),
              VG_LITE_OK);
    // Only after rebinding with clear value 0 does pixel (2,2) read 0.
    EXPECT_EQ(pixel(frame_, 2, 2), 0u);
}

TEST_F(CompressionTest, PortsServeOneFrameAndFormatsSwitchOnlyFromTheirOwn) {
    ASSERT_EQ(vg_lite_ovlgen_update(&context_, &frame_, &tiles_, 1, 0, 0, &config_), VG_LITE_OK);
    EXPECT_EQ(vg_lite_ovlgen_cfg_decompr(&context_, &frame_, &tiles_, 1, 16, config_, 0),
              VG_LITE_BAD_ARGUMENT);
    // Flipping one bit of the configuration byte makes it disagree with the frame, and it is
    // reported as a format mismatch.
    EXPECT_EQ(vg_lite_ovlgen_cfg_decompr(&context_, &frame_, &tiles_, 1, 0, config_ ^ 1, 0),
              VG_LITE_FORMAT_MISMATCH);
    ASSERT_EQ(vg_lite_ovlgen_cfg_decompr(&context_, &frame_, &tiles_, 1, 0, config_, 0),
              VG_LITE_OK);
    vg_lite_buffer_t other{};
    ASSERT_EQ(vg_lite_ovlgen_alloc_frame_buffer(&context_, &other, 40, 20, VG_LITE_A4), VG_LITE_OK);
    // While frame_ holds the port, binding another frame to the same port fails as busy.
    EXPECT_EQ(vg_lite_ovlgen_cfg_decompr(&context_, &other, &tiles_, 1, 0, config_, 0),
              VG_LITE_PORT_BUSY);
    // Freeing the frame gives its port back.
    ASSERT_EQ(vg_lite_free(&context_, &frame_), VG_LITE_OK);
    uint8_t otherConfig = 0;
    // other needs its own update to get a configuration byte that matches it.
    ASSERT_EQ(vg_lite_ovlgen_update(&context_, &other, &tiles_, 1, 0, 0, &otherConfig), VG_LITE_OK);
    EXPECT_EQ(vg_lite_ovlgen_cfg_decompr(&context_, &other, &tiles_, 1, 0, otherConfig, 0),
              VG_LITE_OK);

    // From the accepted call below, the second format is the new one and the third must equal the
    // current one. A8 to A8 fails because other is still A4.
    EXPECT_EQ(vg_lite_ovlgen_reconf_frame_buffer(&context_, &other, VG_LITE_A8, VG_LITE_A8),
              VG_LITE_FORMAT_MISMATCH);
    ASSERT_EQ(vg_lite_ovlgen_reconf_frame_buffer(&context_, &other, VG_LITE_A8, VG_LITE_A4),
              VG_LITE_OK);
    // The stride stays 40 because A8 and A4 frames both use a byte per pixel. RGBA8888 would need
    // 4 × 800 bytes, more than the 800 the frame was given.
    EXPECT_EQ(other.stride, 40);
    // An A4 frame keeps a byte per pixel, not four.
    EXPECT_EQ(vg_lite_ovlgen_reconf_frame_buffer(&context_, &other, VG_LITE_RGBA8888, VG_LITE_A8),
              VG_LITE_OUT_OF_BUFFER);
}

TEST_F(VgLiteTest, PngHoldsWhatTheOverlayReads) {
    vg_lite_buffer_t buffer = allocate(3, 2, VG_LITE_A4);
    auto data = polygonPath({{1, 0}, {3, 0}, {3, 1}, {1, 1}});
    // Pixels (1,0) and (2,0) get A4 value 0x2 from alpha 0x20, and every other pixel stays 0.
    ASSERT_EQ(draw(buffer, pathOver(data, 1, 0, 3, 1), 0x20000000), VG_LITE_OK);
    char folder[] = "/tmp/vglite-png-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/out.png";
    // Pixel values index this table. Value 2 picks 0x80FF0000, which reads back as red 255 at
    // alpha 128, so entries are taken with alpha in the top byte and red next.
    const uint32_t colors[3] = {0x00000000, 0xFF0000FF, 0x80FF0000};
    ASSERT_EQ(vg_lite_sim_write_png(buffer.handle, file.c_str(), colors, 3), VG_LITE_OK);

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, file.c_str()), 0);
    image.format = PNG_FORMAT_RGBA;
    // RGBA output is 4 bytes per pixel, so the 3 × 2 image fills 24 bytes. A row stride of 0 asks
    // libpng for the tightly packed layout.
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr), 0);
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    // Row 0: transparent, then colour 2 (red at half alpha) twice; row 1 all transparent.
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 255, 0, 0, 128, 255, 0, 0, 128,
                                           0, 0, 0, 0, 0,   0, 0, 0,   0,   0, 0, 0};
    EXPECT_EQ(rgba, expected);
    unlink(file.c_str());
    rmdir(folder);
}

}  // namespace
