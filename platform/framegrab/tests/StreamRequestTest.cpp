// The property text and FRAMEGRAB_SOURCE parsers: what is accepted, with which values, and what
// not.
#include <gtest/gtest.h>

#include "StreamRequest.h"

using namespace framegrab;

namespace {

// One row of the table: the media type and property text given to parseStreamRequest, whether they
// must parse, and, for accepted rows only, the expected format, size and rate.
struct RequestCase {
    const char* mediaType;
    const char* properties;
    bool accepted;
    // Refused rows put {} and zeros here; the test never reads them.
    PixelFormat format;
    uint32_t width, height, fps;
};

class StreamRequestTable : public ::testing::TestWithParam<RequestCase> {};

// ASSERT ends the row on a wrong accept or refuse, so request is never dereferenced when empty;
// the streamed media type and properties identify the failing row.
TEST_P(StreamRequestTable, ParsesOrRefuses) {
    const auto& c = GetParam();
    auto request = parseStreamRequest(c.mediaType, c.properties);
    ASSERT_EQ(request.has_value(), c.accepted) << c.mediaType << " " << c.properties;
    if (c.accepted) {
        EXPECT_EQ(request->format, c.format);
        EXPECT_EQ(request->width, c.width);
        EXPECT_EQ(request->height, c.height);
        EXPECT_EQ(request->fps, c.fps);
    }
}

// Accepted rows show that key order does not matter, a trailing '&' and unknown keys such as
// rotation are ignored, a missing fps becomes 30, and image/jpeg without a resolution gets 640x360
// and ignores sdk_format. Refused rows show that raw video needs an sdk_format that is known and
// in upper case, and that resolution needs digits on both sides of 'x', neither zero. Widths of
// 8193, negative or overflowing values and trailing letters are refused. fps must be digits within
// 1..120, with no leading space and never a bare key.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamRequestTable,
    ::testing::Values(
        RequestCase{"video/x-raw-yuv", "sdk_format=Y800&resolution=480x270&fps=3", true,
                    PixelFormat::Grey, 480, 270, 3},
        RequestCase{"video/x-raw-yuv", "sdk_format=I420&resolution=1920x1080&fps=30", true,
                    PixelFormat::I420, 1920, 1080, 30},
        RequestCase{"video/x-raw-yuv", "fps=5&sdk_format=UYVY&resolution=2x2&", true,
                    PixelFormat::Uyvy, 2, 2, 5},
        RequestCase{"video/x-raw-yuv", "sdk_format=Y800&rotation=90&resolution=8x8", true,
                    PixelFormat::Grey, 8, 8, 30},
        RequestCase{"image/jpeg", "resolution=480x270&fps=3", true, PixelFormat::Jpeg, 480, 270, 3},
        RequestCase{"image/jpeg", "", true, PixelFormat::Jpeg, 640, 360, 30},
        RequestCase{"image/jpeg", "sdk_format=Y800&fps=120", true, PixelFormat::Jpeg, 640, 360,
                    120},
        // refused
        RequestCase{"video/x-raw-yuv", "resolution=480x270&fps=3", false, {}, 0, 0, 0},
        RequestCase{"video/x-raw-yuv", "sdk_format=NV12&resolution=480x270", false, {}, 0, 0, 0},
        RequestCase{"video/x-raw-yuv", "sdk_format=y800", false, {}, 0, 0, 0},
        RequestCase{"video/x-raw", "sdk_format=Y800", false, {}, 0, 0, 0},
        RequestCase{"image/jpeg", "resolution=480", false, {}, 0, 0, 0},
        RequestCase{"image/jpeg", "resolution=0x270", false, {}, 0, 0, 0},
        RequestCase{"image/jpeg", "resolution=8193x270", false, {}, 0, 0, 0},
        RequestCase{"image/jpeg", "resolution=-4x270", false, {}, 0, 0, 0},
        RequestCase{"image/jpeg", "resolution=4x27a", false, {}, 0, 0, 0},
        RequestCase{"image/jpeg", "resolution=99999999999x2", false, {}, 0, 0, 0},
        RequestCase{"image/jpeg", "fps=0", false, {}, 0, 0, 0},
        RequestCase{"image/jpeg", "fps=121", false, {}, 0, 0, 0},
        RequestCase{"image/jpeg", "fps= 3", false, {}, 0, 0, 0},
        RequestCase{"image/jpeg", "fps", false, {}, 0, 0, 0}));

// One FRAMEGRAB_SOURCE text, whether it parses, and the kind and location expected when it does.
struct SourceCase {
    const char* text;
    bool accepted;
    SourceKind kind;
    const char* location;
};

class SourceConfigTable : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SourceConfigTable, ParsesOrRefuses) {
    const auto& c = GetParam();
    auto source = parseSourceConfig(c.text);
    ASSERT_EQ(source.has_value(), c.accepted) << c.text;
    if (c.accepted) {
        EXPECT_EQ(source->kind, c.kind);
        EXPECT_EQ(source->location, c.location);
    }
}

// Empty text and "scene" both give Scene with no location. Otherwise the text is kind:location,
// and the location is kept verbatim, spaces included. v4l2 without a location means /dev/video0.
// "file:" with nothing after it, a bare path and a capitalised kind are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceConfigTable,
    ::testing::Values(SourceCase{"", true, SourceKind::Scene, ""},
                      SourceCase{"scene", true, SourceKind::Scene, ""},
                      SourceCase{"file:/a b/c.avi", true, SourceKind::File, "/a b/c.avi"},
                      SourceCase{"loop:x.mkv", true, SourceKind::LoopedFile, "x.mkv"},
                      SourceCase{"v4l2", true, SourceKind::Webcam, "/dev/video0"},
                      SourceCase{"v4l2:/dev/video2", true, SourceKind::Webcam, "/dev/video2"},
                      SourceCase{"pipeline:videotestsrc", true, SourceKind::Pipeline,
                                 "videotestsrc"},
                      SourceCase{"file:", false, {}, ""}, SourceCase{"/tmp/a.avi", false, {}, ""},
                      SourceCase{"Scene", false, {}, ""}));

// Checks the caps fragment, 320x180 at 3/1 in UYVY, and that a file path is left out of the text.
TEST(PipelineDescription, AsksForTheFormatSizeAndRate) {
    StreamRequest request{PixelFormat::Uyvy, 320, 180, 3};
    const auto text =
        pipelineDescription(request, SourceConfig{SourceKind::File, "/media/clip.avi"});
    EXPECT_NE(text.find("width=320,height=180,framerate=3/1"), std::string::npos) << text;
    EXPECT_NE(text.find("format=UYVY"), std::string::npos) << text;
    EXPECT_EQ(text.find("clip.avi"), std::string::npos)
        << "paths are set as properties, never in the text";
    // Reuses the same request and changes only the format; JPEG must add a jpegenc element even
    // with a default SourceConfig.
    request.format = PixelFormat::Jpeg;
    EXPECT_NE(pipelineDescription(request, SourceConfig{}).find("jpegenc"), std::string::npos);
}

}  // namespace
