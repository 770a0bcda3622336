// Video input on the real capture library: the default scene and a clip written by the test.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "TestLogger.h"
#include "common/log/LoggerCreater.h"
#include "video/JpegEncDecExecutor.h"
#include "video/QuillonGrayScaleVideoSource.h"
#include "video/VideoManager.h"

using namespace Corvane;
namespace fs = std::filesystem;

namespace {

// This text follows each capture error message and describes the grey 320x180 Y800 stream.
const char* const GREY_320 = " imageType:video/x-raw-yuv imageFormat:Y800 resolution:{w=320 h=180}";

class RealCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        LoggerCreater::createLogger(LoggerCreater::Syslog);
        // The logger is created once for the whole suite, before any test opens video.
        LoggerCreater::getLogger()->get()->init("video-capture-test");
    }
    void SetUp() override {
        // Clearing this variable lets a test use the default scene unless it chooses a file
        // itself.
        unsetenv("FRAMEGRAB_SOURCE");
        // The folder is per process, named by pid, and removed again in TearDown.
        dir_ = fs::temp_directory_path() / ("vistrel-video-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        unsetenv("FRAMEGRAB_SOURCE");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A clip of `frames` pictures of a moving ball, 320x180 at 3 fps, MJPEG in AVI.
    fs::path writeClip(int frames) {
        gst_init(nullptr, nullptr);
        const fs::path path = dir_ / "clip.avi";
        // videotestsrc stops after num-buffers pictures, so the pipeline reaches EOS. Its frames
        // are JPEG-encoded and muxed into an AVI file.
        const std::string description =
            "videotestsrc pattern=ball num-buffers=" + std::to_string(frames) +
            " ! video/x-raw,width=320,height=180,framerate=3/1 ! jpegenc ! avimux"
            " ! filesink location=\"" +
            path.string() + "\"";
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
        EXPECT_EQ(error, nullptr);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        // This blocks up to 20 s for EOS or an error. An error or timeout fails the expectation,
        // but the path is still returned.
        GstMessage* msg = gst_bus_timed_pop_filtered(
            bus, 20 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        EXPECT_TRUE(msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS);
        if (msg)
            gst_message_unref(msg);
        gst_object_unref(bus);
        // The pipeline is taken to NULL before the last unref, as GStreamer requires before
        // freeing a running pipeline.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return path;
    }
    template <typename Call>
    static std::string messageOf(Call&& call) {
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(nothing raised)";
    }
    fs::path dir_;
};

struct Picture {
    std::vector<uint8_t> bytes;
    VideoSource::TimePoint timestamp;
};

// Pictures as the application takes them: next, then a private copy.
std::vector<Picture> takeGrey(VideoManager& manager, int n) {
    std::vector<Picture> pictures;
    for (int i = 0; i < n; ++i) {
        manager.next(4);
        auto buffer = manager.getFrame(4, VideoSource::GrayScale);
        auto frame = buffer->getData();
        EXPECT_EQ(frame.format, VideoSource::GrayScale);
        EXPECT_EQ(frame.width, 320u);
        EXPECT_EQ(frame.height, 180u);
        // The bytes are copied because later next calls may replace the frame that the buffer
        // shows.
        pictures.push_back(
            {std::vector<uint8_t>(frame.data, frame.data + frame.size), frame.timestamp});
    }
    return pictures;
}

void expectMovingPictures(const std::vector<Picture>& pictures) {
    for (size_t i = 0; i < pictures.size(); ++i) {
        // Grey uses one byte per pixel: 320 × 180 = 57600.
        ASSERT_EQ(pictures[i].bytes.size(), 320u * 180u);
        const auto [lo, hi] =
            std::minmax_element(pictures[i].bytes.begin(), pictures[i].bytes.end());
        // A ball on a background spans more than 100 grey levels, while an empty or failed picture
        // would not.
        EXPECT_GT(*hi - *lo, 100) << "picture " << i << " is flat";
        if (i > 0) {
            EXPECT_NE(pictures[i].bytes, pictures[i - 1].bytes)
                << "picture " << i << " did not change";
            // 3 fps: frames at least a frame interval apart, never faster.
            EXPECT_GE((pictures[i].timestamp - pictures[i - 1].timestamp).count(), 300000)
                << "picture " << i;
        }
    }
}

TEST_F(RealCapture, GreyStreamOfTheDefaultScene) {
    VideoManager manager;
    const auto before = std::chrono::system_clock::now();
    manager.open(4, VideoSource::GrayScale, Resolution{320, 180}, 3,
                 VideoManager::Source{VideoManager::Device});
    auto pictures = takeGrey(manager, 4);
    expectMovingPictures(pictures);
    // The first timestamp must be recent, within 5 s before the start, which shows it is
    // wall-clock time.
    EXPECT_GT(pictures.front().timestamp, before - std::chrono::seconds(5));
    EXPECT_LT(pictures.back().timestamp,
              std::chrono::system_clock::now() + std::chrono::seconds(1));

    // Reopened (as after an image configuration change): time goes on.
    manager.close(4);
    // Closing and reopening the same id must give timestamps that keep rising, not ones that
    // restart.
    manager.open(4, VideoSource::GrayScale, Resolution{320, 180}, 3,
                 VideoManager::Source{VideoManager::Device});
    auto again = takeGrey(manager, 1);
    EXPECT_GT(again.front().timestamp, pictures.back().timestamp);
}

TEST_F(RealCapture, GreyStreamOfAClipThenItsEnd) {
    const fs::path clip = writeClip(4);
    // The file: prefix makes capture read the clip instead of the default scene.
    setenv("FRAMEGRAB_SOURCE", ("file:" + clip.string()).c_str(), 1);
    VideoManager manager;
    manager.open(4, VideoSource::GrayScale, Resolution{320, 180}, 3,
                 VideoManager::Source{VideoManager::Device});
    // The frame taken at open is the first; three more follow, then the end of the file.
    auto pictures = takeGrey(manager, 3);
    expectMovingPictures(pictures);
    // One frame is taken at open and three by takeGrey, so the fifth request finds the four-frame
    // clip exhausted.
    EXPECT_EQ(messageOf([&] { manager.next(4); }),
              std::string("media_frame is not available.") + GREY_320);
}

TEST_F(RealCapture, MissingFileGivesNoStream) {
    setenv("FRAMEGRAB_SOURCE", ("file:" + (dir_ / "nothing-here.avi").string()).c_str(), 1);
    QuillonGrayScaleVideoSource source;
    EXPECT_EQ(messageOf([&] {
                  // A missing file already fails when the stream is created, so the message names
                  // media_stream instead of media_frame.
                  source.init(Resolution{320, 180}, 3);
              }),
              std::string("media_stream is not available.") + GREY_320);
}

TEST_F(RealCapture, ColourAndJpegStreamsOfTheDefaultScene) {
    VideoManager manager;
    manager.open(1, VideoSource::RgbBt709, Resolution{320, 180}, 5,
                 VideoManager::Source{VideoManager::Device});
    // Source 1 serves both RGB and JPEG, while source 2 serves JPEG only.
    manager.open(1, VideoSource::Jpeg, Resolution{320, 180}, 5,
                 VideoManager::Source{VideoManager::DeviceTmp});
    manager.open(2, VideoSource::Jpeg, Resolution{320, 180}, 5,
                 VideoManager::Source{VideoManager::Device});
    manager.next(1);
    manager.next(2);
    auto rgb = manager.getFrame(1, VideoSource::RgbBt709);
    // RGB uses three bytes per pixel: 320 × 180 × 3 = 172800.
    EXPECT_EQ(rgb->getSize(), 320u * 180u * 3u);
    for (auto [id, format] : {std::pair{1, VideoSource::Jpeg}, std::pair{2, VideoSource::Jpeg}}) {
        auto jpeg = manager.getFrame(id, format);
        EXPECT_EQ(jpeg->getFormat(), VideoSource::Jpeg);
        VideoBuffer decoded;
        // Decoding proves each JPEG is valid and has the full 320x180 size.
        Jpeg::decode(jpeg.get(), &decoded);
        EXPECT_EQ(decoded.getResolution(), (Resolution{320, 180})) << "source " << id;
        EXPECT_EQ(decoded.getSize(), 320u * 180u * 3u);
    }
    // A part of the colour picture, converted on its own.
    auto part = manager.getFrame(1, VideoSource::RgbBt709, Rectangle{100, 50, 64, 32});
    EXPECT_EQ(part->getResolution(), (Resolution{64, 32}));
    const uint8_t* whole = rgb->getRawPointer();
    const uint8_t* cut = part->getRawPointer();
    // The part's first row must equal row 50 of the whole picture from column 100: offset (50 ×
    // 320 + 100) × 3 = 48300, comparing 64 × 3 = 192 bytes.
    EXPECT_TRUE(std::equal(cut, cut + 64 * 3, whole + (50 * 320 + 100) * 3));
}

}  // namespace
