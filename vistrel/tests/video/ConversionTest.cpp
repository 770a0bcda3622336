// I420 to RGB/BGR: exact fixed-point values at the edges, chroma siting, rectangles, buffer reuse.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "video/QuillonConvertedI420VideoBuffer.h"

using namespace Corvane;

namespace {

// A tight I420 picture filled with one Y, U and V value.
std::vector<uint8_t> uniformI420(uint32_t w, uint32_t h, uint8_t y, uint8_t u, uint8_t v) {
    const size_t luma = size_t(w) * h;
    const size_t chroma = size_t((w + 1) / 2) * ((h + 1) / 2);
    std::vector<uint8_t> bytes(luma, y);
    bytes.insert(bytes.end(), chroma, u);
    bytes.insert(bytes.end(), chroma, v);
    return bytes;
}

VideoSource::Frame i420Frame(std::vector<uint8_t>& bytes, uint32_t w, uint32_t h) {
    VideoSource::Frame frame;
    frame.data = bytes.data();
    frame.format = VideoSource::I420;
    frame.width = w;
    frame.height = h;
    frame.stride = w;
    frame.size = static_cast<uint32_t>(bytes.size());
    frame.timestamp = VideoSource::TimePoint(std::chrono::microseconds(1234567));
    return frame;
}

struct EdgeCase {
    uint8_t y, u, v;
    std::array<uint8_t, 3> bt601;  // R, G, B
    std::array<uint8_t, 3> bt709;
};

// Expected values worked out from 74 (Y - 16) and the chroma terms in 1/64, rounded with
// (v + 32) >> 6; BT.601 outputs clamp to 16..235, BT.709 outputs to 0..255.
const EdgeCase EDGE_CASES[] = {
    {16, 128, 128, {16, 16, 16}, {0, 0, 0}},            // black: fixed-point value 0
    {235, 128, 128, {235, 235, 235}, {253, 253, 253}},  // white: 253 before clamping
    {128, 0, 128, {130, 180, 16}, {130, 154, 0}},       // U at its low end
    {128, 255, 128, {130, 80, 235}, {130, 106, 255}},   // U at its high end
    {128, 128, 0, {16, 234, 130}, {0, 198, 130}},       // V at its low end
    {128, 128, 255, {235, 26, 130}, {255, 62, 130}},    // V at its high end
    {16, 0, 0, {16, 154, 16}, {0, 92, 0}},
    {235, 255, 255, {235, 100, 235}, {255, 162, 255}},
    {100, 60, 200, {212, 65, 16}, {225, 72, 0}},
};

struct FormatCase {
    VideoSource::Format format;
    bool bt709;
    bool bgr;
};

class ConversionEdges : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ConversionEdges, MatchTheFixedPointMatrices) {
    const auto param = GetParam();
    QuillonConvertedI420VideoBuffer converter;
    converter.init(param.format);
    for (const auto& c : EDGE_CASES) {
        auto bytes = uniformI420(4, 2, c.y, c.u, c.v);
        std::vector<uint8_t> out(4 * 2 * 3, 0xAA);
        uint32_t outSize = 0;
        converter.convert(bytes.data(), static_cast<uint32_t>(bytes.size()), Resolution{4, 2},
                          Rectangle{0, 0, 4, 2}, out.data(), outSize,
                          static_cast<uint32_t>(out.size()));
        ASSERT_EQ(outSize, 24u);
        auto rgb = param.bt709 ? c.bt709 : c.bt601;
        if (param.bgr) {
            std::swap(rgb[0], rgb[2]);
        }
        for (size_t px = 0; px < 8; ++px) {
            EXPECT_EQ(out[3 * px + 0], rgb[0])
                << "Y=" << int(c.y) << " U=" << int(c.u) << " V=" << int(c.v);
            EXPECT_EQ(out[3 * px + 1], rgb[1])
                << "Y=" << int(c.y) << " U=" << int(c.u) << " V=" << int(c.v);
            EXPECT_EQ(out[3 * px + 2], rgb[2])
                << "Y=" << int(c.y) << " U=" << int(c.u) << " V=" << int(c.v);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, ConversionEdges,
                         ::testing::Values(FormatCase{VideoSource::RgbBt601, false, false},
                                           FormatCase{VideoSource::RgbBt709, true, false},
                                           FormatCase{VideoSource::BgrBt601, false, true},
                                           FormatCase{VideoSource::BgrBt709, true, true}));

// A 5x3 picture (odd both ways: chroma planes of 3x2) whose chroma samples all differ, so each
// output pixel shows which U and V it was made from. BT.709 blue = Y' + 134 (U - 128) with
// Y = 16 is 134 (U - 128) / 64 rounded: distinct for the U values used here.
class ChromaSiting : public ::testing::Test {
protected:
    static constexpr uint32_t W = 5, H = 3, CW = 3, CH = 2;
    void SetUp() override {
        bytes_.assign(W * H, 16);
        for (uint32_t i = 0; i < CW * CH; ++i) {
            bytes_.push_back(static_cast<uint8_t>(130 + 10 * i));  // U: 130, 140, ... 180
        }
        bytes_.insert(bytes_.end(), CW * CH, 128);  // V neutral
        converter_.init(VideoSource::RgbBt709);
    }
    // Blue of a pixel of the converted rectangle, and what it is for chroma sample (cx, cy).
    static uint8_t blueFor(uint32_t cx, uint32_t cy) {
        const int u = 130 + 10 * int(cy * CW + cx);
        return static_cast<uint8_t>(std::min(255, (134 * (u - 128) + 32) >> 6));
    }
    std::vector<uint8_t> convert(const Rectangle& rect) {
        std::vector<uint8_t> out(size_t(rect.width) * rect.height * 3);
        uint32_t outSize = 0;
        converter_.convert(bytes_.data(), static_cast<uint32_t>(bytes_.size()), Resolution{W, H},
                           rect, out.data(), outSize, static_cast<uint32_t>(out.size()));
        return out;
    }
    std::vector<uint8_t> bytes_;
    QuillonConvertedI420VideoBuffer converter_;
};

TEST_F(ChromaSiting, EveryPixelUsesTheChromaSampleOfItsTwoByTwoBlock) {
    const auto out = convert(Rectangle{0, 0, W, H});
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            EXPECT_EQ(out[(y * W + x) * 3 + 2], blueFor(x / 2, y / 2)) << "pixel " << x << "," << y;
        }
    }
}

TEST_F(ChromaSiting, RectangleStartingAtOddCornerStaysOnTheRightSamples) {
    const Rectangle rect{1, 1, 4, 2};
    const auto out = convert(rect);
    for (int32_t y = 0; y < rect.height; ++y) {
        for (int32_t x = 0; x < rect.width; ++x) {
            const uint32_t fx = rect.x + x, fy = rect.y + y;
            EXPECT_EQ(out[(y * rect.width + x) * 3 + 2], blueFor(fx / 2, fy / 2))
                << "frame pixel " << fx << "," << fy;
        }
    }
}

struct RefusedCase {
    const char* what;
    Rectangle rect;
};

class RefusedRectangles : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedRectangles, AreNotConverted) {
    QuillonConvertedI420VideoBuffer converter;
    converter.init(VideoSource::RgbBt601);
    auto bytes = uniformI420(8, 6, 100, 100, 100);
    std::vector<uint8_t> out(1024, 0);
    uint32_t outSize = 0;
    const auto rect = GetParam().rect;
    EXPECT_THROW(converter.convert(bytes.data(), uint32_t(bytes.size()), Resolution{8, 6}, rect,
                                   out.data(), outSize, uint32_t(out.size())),
                 std::invalid_argument);
    auto frame = i420Frame(bytes, 8, 6);
    EXPECT_THROW(converter.store(frame, rect), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedRectangles,
                         ::testing::Values(RefusedCase{"negative x", {-2, 0, 2, 2}},
                                           RefusedCase{"negative y", {0, -1, 2, 2}},
                                           RefusedCase{"zero width", {0, 0, 0, 2}},
                                           RefusedCase{"negative height", {0, 0, 2, -2}},
                                           RefusedCase{"past the right edge", {7, 0, 2, 2}},
                                           RefusedCase{"past the bottom edge", {0, 5, 2, 2}},
                                           RefusedCase{"huge", {0, 0, 0x7fffffff, 0x7fffffff}}),
                         [](const auto& info) {
                             std::string name = info.param.what;
                             for (auto& ch : name) {
                                 if (ch == ' ')
                                     ch = '_';
                             }
                             return name;
                         });

TEST(Conversion, RefusesSmallDestinationAndShortFrames) {
    QuillonConvertedI420VideoBuffer converter;
    converter.init(VideoSource::RgbBt709);
    auto bytes = uniformI420(8, 6, 100, 100, 100);
    std::vector<uint8_t> out(8 * 6 * 3);
    uint32_t outSize = 0;
    try {
        converter.convert(bytes.data(), uint32_t(bytes.size()), Resolution{8, 6},
                          Rectangle{0, 0, 8, 6}, out.data(), outSize, uint32_t(out.size() - 1));
        FAIL() << "a destination one byte short was accepted";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Buffer size is too small.");
    }
    // One byte short of the planes for 8x6 (48 + 2 x 12).
    EXPECT_THROW(
        converter.convert(bytes.data(), uint32_t(bytes.size() - 1), Resolution{8, 6},
                          Rectangle{0, 0, 8, 6}, out.data(), outSize, uint32_t(out.size())),
        std::invalid_argument);
    EXPECT_EQ(QuillonConvertedI420VideoBuffer::i420Size(5, 3), 15u + 2 * 6u);
}

TEST(Conversion, InitRefusesNonRgbFormats) {
    QuillonConvertedI420VideoBuffer converter;
    for (auto format : {VideoSource::I420, VideoSource::Uyvy, VideoSource::Jpeg,
                        VideoSource::GrayScale, VideoSource::NoFormat}) {
        try {
            converter.init(format);
            FAIL() << "format " << format << " accepted";
        } catch (const VideoSource::InvalidVideoFormatException& e) {
            EXPECT_STREQ(e.what(), "");
        }
    }
}

TEST(ConversionCache, SameRectangleInOneCycleIsConvertedOnce) {
    QuillonConvertedI420VideoBuffer converter;
    converter.init(VideoSource::RgbBt709);
    auto bytes = uniformI420(8, 6, 16, 128, 128);
    auto frame = i420Frame(bytes, 8, 6);
    const Rectangle rect{2, 2, 4, 2};
    const size_t first = converter.store(frame, rect);
    auto converted = converter.getFrame(first);
    ASSERT_NE(converted.data, nullptr);
    EXPECT_EQ(converted.format, VideoSource::RgbBt709);
    EXPECT_EQ(converted.width, 4u);
    EXPECT_EQ(converted.height, 2u);
    EXPECT_EQ(converted.stride, 4u);
    EXPECT_EQ(converted.size, 4u * 2u * 3u);
    EXPECT_EQ(converted.timestamp, frame.timestamp);
    EXPECT_EQ(converted.data[0], 0);

    // The picture changes, but the same rectangle in the same cycle is not converted again.
    std::fill(bytes.begin(), bytes.begin() + 48, 235);
    EXPECT_EQ(converter.store(frame, rect), first);
    EXPECT_EQ(converter.getFrame(first).data[0], 0);

    // Another rectangle gets its own buffer.
    const size_t other = converter.store(frame, Rectangle{0, 0, 2, 2});
    EXPECT_NE(other, first);
    EXPECT_EQ(converter.getFrame(other).data[0], 253);

    // Next cycle: the stale buffers are refilled in place.
    uint8_t* storage = converted.data;
    converter.remove();
    EXPECT_EQ(converter.getFrame(first).data, nullptr) << "a removed buffer hands out nothing";
    EXPECT_EQ(converter.store(frame, rect), first);
    EXPECT_EQ(converter.getFrame(first).data, storage);
    EXPECT_EQ(converter.getFrame(first).data[0], 253);
    EXPECT_THROW(converter.getFrame(5), std::out_of_range);
}

TEST(ConversionCache, SmallerRectangleReusesTheLowestFittingBuffer) {
    QuillonConvertedI420VideoBuffer converter;
    converter.init(VideoSource::BgrBt601);
    auto bytes = uniformI420(8, 6, 100, 128, 128);
    auto frame = i420Frame(bytes, 8, 6);
    const size_t big = converter.store(frame, Rectangle{0, 0, 8, 6});
    const size_t small = converter.store(frame, Rectangle{0, 0, 2, 2});
    converter.remove();
    // Both buffers are stale and big enough for 4x4: the first one is taken.
    EXPECT_EQ(converter.store(frame, Rectangle{1, 1, 4, 4}), std::min(big, small));
    // The first buffer is in use this cycle and the stale one is too small: a new buffer.
    EXPECT_EQ(converter.store(frame, Rectangle{0, 0, 8, 6}), 2u);
    EXPECT_EQ(converter.getFrame(2).size, 8u * 6u * 3u);
}

}  // namespace
