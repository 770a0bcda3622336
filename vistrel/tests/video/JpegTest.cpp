// Jpeg: what encode accepts, round trips, grey and CMYK input, and damaged or oversized data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "video/JpegEncDecExecutor.h"

using namespace Corvane;

namespace {

// A fixed capture time in microseconds since the epoch; the tests check that it survives encode
// and decode unchanged.
const VideoSource::TimePoint STAMP(std::chrono::microseconds(1700000000123456));

// A smooth RGB picture with some detail: gradients and a soft diagonal.
std::vector<uint8_t> testPicture(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            // Red ramps across the row and green down the column, from 0 at the first pixel to 255
            // at the last. This needs w and h of at least 2, or (w - 1) is zero and the division
            // fails.
            p[0] = static_cast<uint8_t>(255 * x / (w - 1));
            p[1] = static_cast<uint8_t>(255 * y / (h - 1));
            // Blue swings around 128 by up to 100, staying within 28 to 228, which gives the
            // compressor some detail.
            p[2] = static_cast<uint8_t>(128 + 100 * std::sin((x + y) / 20.0));
        }
    }
    return rgb;
}

void fill(VideoBuffer& buffer, std::vector<uint8_t>& bytes, VideoSource::Format format, uint32_t w,
          uint32_t h) {
    // The stride equals the width and the size is the vector's length. setData copies the bytes
    // into the buffer.
    buffer.setData(VideoSource::Frame{bytes.data(), format, w, h, w,
                                      static_cast<uint32_t>(bytes.size()), STAMP});
}

// Compresses with libjpeg directly: grey (1 component) or CMYK (4 components).
std::vector<uint8_t> compressRaw(const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h,
                                 int components, J_COLOR_SPACE space) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // This uses libjpeg's standard error manager, whose fatal handler ends the process, which is
    // fine for well-formed test input.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // jpeg_mem_dest allocates the output with malloc, so it is copied out and released with
    // std::free only after the compressor is destroyed.
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = w;
    info.image_height = h;
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < h) {
        // JSAMPROW is non-const in libjpeg's interface, hence the cast. The row starts at
        // next_scanline times w times components, one scanline per call.
        JSAMPROW row = const_cast<uint8_t*>(&pixels[size_t(info.next_scanline) * w * components]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> bytes(out, out + outSize);
    std::free(out);
    return bytes;
}

std::vector<uint8_t> encodePicture(uint32_t w, uint32_t h) {
    auto rgb = testPicture(w, h);
    VideoBuffer source, jpeg;
    fill(source, rgb, VideoSource::RgbBt709, w, h);
    Jpeg::encode(&source, &jpeg);
    auto frame = jpeg.getData();
    // The compressed bytes are copied out because the jpeg buffer is destroyed when this function
    // returns.
    return std::vector<uint8_t>(frame.data, frame.data + frame.size);
}

TEST(JpegEncode, RefusesAnythingButRgbBt709) {
    std::vector<uint8_t> bytes(64 * 64 * 3, 0);
    for (auto format : {VideoSource::GrayScale, VideoSource::I420, VideoSource::RgbBt601,
                        VideoSource::BgrBt709, VideoSource::NoFormat}) {
        VideoBuffer source, destination;
        fill(source, bytes, format, 64, 64);
        try {
            Jpeg::encode(&source, &destination);
            // Reaching this line means encode accepted a format other than RgbBt709.
            FAIL() << "format " << format << " was encoded";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Unsupported input type!");
        }
        // A refused encode must leave the destination without a frame description.
        EXPECT_TRUE(destination.isRemoved());
    }
}

TEST(JpegEncode, DescribesTheCompressedPicture) {
    auto rgb = testPicture(480, 270);
    VideoBuffer source, jpeg;
    fill(source, rgb, VideoSource::RgbBt709, 480, 270);
    Jpeg::encode(&source, &jpeg);
    auto frame = jpeg.getData();
    EXPECT_EQ(frame.format, VideoSource::Jpeg);
    EXPECT_EQ(frame.width, 480u);
    EXPECT_EQ(frame.height, 270u);
    EXPECT_EQ(frame.stride, 480u);
    EXPECT_EQ(frame.timestamp, STAMP);
    ASSERT_GT(frame.size, 100u);
    EXPECT_LT(frame.size, 480u * 270u * 3u);
    // 0xFF 0xD8 is the JPEG start-of-image marker; the size check also rules out a stored raw
    // picture.
    EXPECT_EQ(frame.data[0], 0xFF);
    EXPECT_EQ(frame.data[1], 0xD8);
}

TEST(JpegEncode, RefusesASourceSmallerThanItsPicture) {
    // One byte short of 64 x 64 x 3 = 12288, so the source cannot hold the picture it describes.
    std::vector<uint8_t> bytes(64 * 64 * 3 - 1, 0);
    VideoBuffer source, destination;
    source.setData(VideoSource::Frame{bytes.data(), VideoSource::RgbBt709, 64, 64, 64,
                                      uint32_t(bytes.size()), STAMP});
    EXPECT_THROW(Jpeg::encode(&source, &destination), std::invalid_argument);
}

TEST(JpegEncode, LibraryErrorsBecomeExceptions) {
    // An empty picture is refused by the library itself.
    VideoBuffer source, destination;
    // The frame is described with a 0 x 0 size and no bytes, so the refusal comes from libjpeg
    // rather than from the format check.
    source.setDataInfo(VideoSource::RgbBt709, Resolution{0, 0}, 0, 0, STAMP);
    try {
        Jpeg::encode(&source, &destination);
        FAIL() << "an empty picture was encoded";
    } catch (const Jpeg::JpegException& e) {
        // rfind with position 0 returns 0 only when the message starts with "libjpeg: ".
        EXPECT_EQ(std::string(e.what()).rfind("libjpeg: ", 0), 0u) << e.what();
    }
}

TEST(JpegRoundTrip, DecodedPictureIsCloseToTheOriginal) {
    const uint32_t w = 320, h = 180;
    auto original = testPicture(w, h);
    auto jpegBytes = encodePicture(w, h);
    VideoBuffer jpeg, decoded;
    fill(jpeg, jpegBytes, VideoSource::Jpeg, w, h);
    Jpeg::decode(&jpeg, &decoded);
    auto frame = decoded.getData();
    ASSERT_EQ(frame.size, w * h * 3);
    EXPECT_EQ(frame.format, VideoSource::RgbBt709);
    EXPECT_EQ(frame.width, w);
    EXPECT_EQ(frame.height, h);
    EXPECT_EQ(frame.stride, w);
    EXPECT_EQ(frame.timestamp, STAMP);
    double total = 0;
    int worst = 0;
    for (size_t i = 0; i < original.size(); ++i) {
        const int d = std::abs(int(original[i]) - int(frame.data[i]));
        total += d;
        worst = std::max(worst, d);
    }
    // Lossy compression is allowed a mean error under 3 per channel and a worst error under 48.
    EXPECT_LT(total / original.size(), 3.0);
    EXPECT_LT(worst, 48);
}

TEST(JpegDecode, GreyPictureBecomesThreeByteRgb) {
    const uint32_t w = 40, h = 24;
    std::vector<uint8_t> grey(w * h);
    for (size_t i = 0; i < grey.size(); ++i) {
        // The values repeat along each row: 0, 6, ... up to 39 x 6 = 234 at x = 39.
        grey[i] = static_cast<uint8_t>(i % w * 6);
    }
    auto bytes = compressRaw(grey, w, h, 1, JCS_GRAYSCALE);
    VideoBuffer jpeg, decoded;
    fill(jpeg, bytes, VideoSource::Jpeg, w, h);
    Jpeg::decode(&jpeg, &decoded);
    auto frame = decoded.getData();
    ASSERT_EQ(frame.size, w * h * 3);
    EXPECT_EQ(frame.format, VideoSource::RgbBt709);
    for (size_t px = 0; px < w * h; ++px) {
        ASSERT_EQ(frame.data[3 * px], frame.data[3 * px + 1]);
        ASSERT_EQ(frame.data[3 * px], frame.data[3 * px + 2]);
        ASSERT_NEAR(frame.data[3 * px], grey[px], 6) << "pixel " << px;
    }
}

TEST(JpegDecode, CmykPictureBecomesRgb) {
    // libjpeg writes CMYK with an Adobe marker, where 255 means no ink: (255, 0, 255, 255) is
    // full magenta ink only, which leaves red and blue and takes green away.
    const uint32_t w = 16, h = 16;
    std::vector<uint8_t> cmyk;
    for (uint32_t i = 0; i < w * h; ++i) {
        cmyk.insert(cmyk.end(), {255, 0, 255, 255});
    }
    auto bytes = compressRaw(cmyk, w, h, 4, JCS_CMYK);
    VideoBuffer jpeg, decoded;
    fill(jpeg, bytes, VideoSource::Jpeg, w, h);
    Jpeg::decode(&jpeg, &decoded);
    auto frame = decoded.getData();
    ASSERT_EQ(frame.size, w * h * 3);
    // The tolerance of 4 allows for rounding in the colour conversion.
    EXPECT_NEAR(frame.data[0], 255, 4);
    EXPECT_NEAR(frame.data[1], 0, 4);
    EXPECT_NEAR(frame.data[2], 255, 4);
}

// Damaged JPEG data: the process goes on and the library's message arrives as an exception.
TEST(JpegDecode, DamagedDataRaisesInsteadOfEndingTheProcess) {
    auto good = encodePicture(64, 48);
    struct Damage {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Damage> cases{
        {"not a JPEG", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', 0, 1, 2}},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"empty", {}},
    };
    for (auto& c : cases) {
        // For the empty case no frame is set, so decode gets a buffer with no description and must
        // still throw rather than read.
        VideoBuffer jpeg(static_cast<uint32_t>(c.bytes.size())), decoded;
        if (!c.bytes.empty()) {
            fill(jpeg, c.bytes, VideoSource::Jpeg, 64, 48);
        }
        try {
            Jpeg::decode(&jpeg, &decoded);
            FAIL() << c.what << " was decoded";
        } catch (const Jpeg::JpegException& e) {
            EXPECT_EQ(std::string(e.what()).rfind("libjpeg: ", 0), 0u)
                << c.what << ": " << e.what();
            // The message must say more than the 9-character "libjpeg: " prefix alone.
            EXPECT_GT(std::string(e.what()).size(), 9u) << c.what;
        }
        EXPECT_TRUE(decoded.isRemoved()) << c.what;
    }
}

// Replaces the width and height of the first SOF0 marker.
void patchSize(std::vector<uint8_t>& jpeg, uint16_t width, uint16_t height) {
    // The search starts at 2 to skip the start-of-image marker, and i + 9 < size keeps every index
    // up to i + 8 in range. After FF C0 come a 2-byte length and a 1-byte precision, then the
    // big-endian height and width.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = uint8_t(height >> 8);
            jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8);
            jpeg[i + 8] = uint8_t(width);
            return;
        }
    }
    // FAIL returns from this void helper, and the calling test is marked failed.
    FAIL() << "no SOF0 marker";
}

TEST(JpegDecode, PictureTooLargeForABufferIsRefused) {
    // 65500 x 21863 x 3 is just above 2^32: in 32 bits it wraps to a tiny buffer.
    auto bytes = encodePicture(64, 48);
    // 65500 x 21863 x 3 = 4296079500, which is 1112204 more than 2^32, so a 32-bit product would
    // ask for only 1112204 bytes.
    patchSize(bytes, 65500, 21863);
    VideoBuffer jpeg, decoded;
    fill(jpeg, bytes, VideoSource::Jpeg, 64, 48);
    try {
        Jpeg::decode(&jpeg, &decoded);
        FAIL() << "an oversized picture was decoded";
    } catch (const Jpeg::JpegException& e) {
        EXPECT_NE(std::string(e.what()).find("65500x21863"), std::string::npos) << e.what();
    }
    // The decoded buffer is never allocated, so the size check happens before any allocation.
    EXPECT_EQ(decoded.getAllocSize(), 0u) << "nothing was allocated for it";
    // A caller's own limit applies the same way.
    auto small = encodePicture(64, 48);
    fill(jpeg, small, VideoSource::Jpeg, 64, 48);
    // The limit is inclusive: 64 x 48 x 3 = 9216, so 9215 is refused and 9216 decodes.
    EXPECT_THROW(Jpeg::decode(&jpeg, &decoded, 64 * 48 * 3 - 1), Jpeg::JpegException);
    Jpeg::decode(&jpeg, &decoded, 64 * 48 * 3);
    EXPECT_EQ(decoded.getSize(), 64u * 48u * 3u);
}

}  // namespace
