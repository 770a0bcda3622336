// The capture object, the sources and the video manager over a scripted capture library: exact
// texts, handle ownership, timestamps, conversions of delivered frames, and the manager's errors.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/exception/diagnostic_information.hpp>

#include "FakeFramegrab.h"
#include "TestLogger.h"
#include "common/log/LoggerCreater.h"
#include "video/QuillonBgrBt709VideoSource.h"
#include "video/QuillonGrayScaleVideoSource.h"
#include "video/QuillonI420VideoSource.h"
#include "video/QuillonJpegVideoSource.h"
#include "video/QuillonJpegVideoSourceFromRgb.h"
#include "video/QuillonMediaWrapper.h"
#include "video/QuillonRgbBt601VideoSource.h"
#include "video/QuillonUyvyVideoSource.h"
#include "video/VideoManager.h"

using namespace Corvane;
using Corvane::Testing::SyslogCapture;
using FakeFramegrab::ScriptedFrame;

namespace {

// Tail that the tests append to the stream and frame errors of a grey 480x270 stream at 3 fps;
// each expected text is the fixed message plus this tail, so it must match what the media wrapper
// reports for media type video/x-raw-yuv and format Y800 at that resolution.
const char* const GREY_TAIL =
    " imageType:video/x-raw-yuv imageFormat:Y800 resolution:{w=480 h=270}";

// Base fixture for the capture tests; Manager derives from it, so its suite-wide logger and its
// per-test reset of the scripted library and the captured log apply there too.
class FakeCapture : public ::testing::Test {
protected:
    // The syslog logger is created and initialised once for the suite; the test that resets the
    // logger creates and initialises it again itself, so later tests still log through one.
    static void SetUpTestSuite() {
        LoggerCreater::createLogger(LoggerCreater::Syslog);
        LoggerCreater::getLogger()->get()->init("video-test");
    }
    // Both resets run before each test, so the call counters, scripted frames and log entries of
    // one test never leak into the checks of the next.
    void SetUp() override {
        FakeFramegrab::reset();
        SyslogCapture::clear();
    }
    // Returns the what() text of any std::exception the call throws, or "(nothing raised)" when it
    // returns normally, so comparing with an expected text also fails when nothing is thrown;
    // exceptions not derived from std::exception propagate.
    template <typename Call>
    static std::string messageOf(Call&& call) {
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(nothing raised)";
    }
    // True when one ERROR entry of the system log ends with the text.
    static bool loggedError(const std::string& text) {
        // Matching is by suffix, so any prefix the log adds before the message is ignored; the
        // size test comes first so compare never gets a start position below zero.
        for (const auto& m : SyslogCapture::messages()) {
            if (m.level() == 3 && m.text.size() >= text.size() &&
                m.text.compare(m.text.size() - text.size(), text.size(), text) == 0) {
                return true;
            }
        }
        return false;
    }
};

// Fields are joined with & in the order sdk_format, resolution as WxH, fps; an empty format drops
// the sdk_format field instead of writing it with an empty value.
TEST_F(FakeCapture, PropertyTextLeavesOutAnEmptyFormat) {
    EXPECT_EQ(QuillonMediaWrapper::propertyText("Y800", Resolution{480, 270}, 3),
              "sdk_format=Y800&resolution=480x270&fps=3");
    EXPECT_EQ(QuillonMediaWrapper::propertyText("", Resolution{1920, 1080}, 30),
              "resolution=1920x1080&fps=30");
}

// One row per source class: its factory, and the media type and property string the scripted
// library must have last seen after init.
struct SourceCase {
    const char* name;
    std::function<std::unique_ptr<VideoSource>()> make;
    const char* mediaType;
    const char* properties;
};

class SourceOpens : public FakeCapture, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SourceOpens, WithItsMediaTypeAndFormat) {
    // Scripted frames are only there so init can read a first frame; the checks look only at the
    // arguments of the last open.
    FakeFramegrab::setFrames([](int) { return FakeFramegrab::i420Frame(8, 6, 16, 128, 128, 0); });
    auto source = GetParam().make();
    source->init(Resolution{8, 6}, 5);
    EXPECT_EQ(FakeFramegrab::calls().lastMediaType, GetParam().mediaType);
    EXPECT_EQ(FakeFramegrab::calls().lastProperties, GetParam().properties);
}

// The rgb and jpegFromRgb sources open an I420 stream, like the i420 source; only jpeg asks for
// image/jpeg and sends no sdk_format field.
INSTANTIATE_TEST_SUITE_P(
    All, SourceOpens,
    ::testing::Values(
        SourceCase{"grey", [] { return std::make_unique<QuillonGrayScaleVideoSource>(); },
                   "video/x-raw-yuv", "sdk_format=Y800&resolution=8x6&fps=5"},
        SourceCase{"i420", [] { return std::make_unique<QuillonI420VideoSource>(); },
                   "video/x-raw-yuv", "sdk_format=I420&resolution=8x6&fps=5"},
        SourceCase{"uyvy", [] { return std::make_unique<QuillonUyvyVideoSource>(); },
                   "video/x-raw-yuv", "sdk_format=UYVY&resolution=8x6&fps=5"},
        SourceCase{"jpeg", [] { return std::make_unique<QuillonJpegVideoSource>(); }, "image/jpeg",
                   "resolution=8x6&fps=5"},
        SourceCase{"rgb", [] { return std::make_unique<QuillonRgbBt601VideoSource>(); },
                   "video/x-raw-yuv", "sdk_format=I420&resolution=8x6&fps=5"},
        SourceCase{"jpegFromRgb", [] { return std::make_unique<QuillonJpegVideoSourceFromRgb>(); },
                   "video/x-raw-yuv", "sdk_format=I420&resolution=8x6&fps=5"}),
    [](const auto& info) { return std::string(info.param.name); });

// Walks reset through its three outcomes in turn: the open fails, the open succeeds but no frame
// comes, then both succeed.
TEST_F(FakeCapture, MissingStreamAndFrameGiveTheirTexts) {
    QuillonMediaWrapper media;
    FakeFramegrab::setOpenSucceeds(false);
    EXPECT_EQ(messageOf([&] {
                  media.reset("video/x-raw-yuv", "Y800", Resolution{480, 270}, 3);
              }),
              std::string("media_stream is not available.") + GREY_TAIL);

    // The stream opens but gives no frame: the stream is closed again at the next reset, and
    // null handles never reach the library.
    FakeFramegrab::setOpenSucceeds(true);
    EXPECT_EQ(messageOf([&] {
                  media.reset("video/x-raw-yuv", "Y800", Resolution{480, 270}, 3);
              }),
              std::string("media_frame is not available.") + GREY_TAIL);
    // The stream of the frameless reset is still open here; the successful reset below must close
    // it before opening its own.
    EXPECT_EQ(FakeFramegrab::calls().openStreams, 1);
    // Every accessor keeps failing with the frame text until a reset succeeds.
    EXPECT_EQ(messageOf([&] { media.getWidth(); }),
              std::string("media_frame is not available.") + GREY_TAIL);
    EXPECT_EQ(messageOf([&] { media.next(); }),
              std::string("media_frame is not available.") + GREY_TAIL);

    FakeFramegrab::setFrames([](int) { return FakeFramegrab::greyFrame(480, 270, 9, 0); });
    // On success openStreams is still 1, so the earlier stream was closed, and no free or close
    // was ever called with a null handle.
    media.reset("video/x-raw-yuv", "Y800", Resolution{480, 270}, 3);
    auto calls = FakeFramegrab::calls();
    EXPECT_EQ(calls.openStreams, 1) << "the stream of the failed reset was not closed";
    EXPECT_EQ(calls.nullFrees, 0);
    EXPECT_EQ(calls.nullCloses, 0);
    EXPECT_EQ(media.getWidth(), 480u);
    EXPECT_EQ(media.getData()[0], 9);
}

// The library gives frames 0 and 1, then reports the end of the stream.
TEST_F(FakeCapture, EndOfStreamLeavesEveryAccessorFailingUntilTheNextReset) {
    FakeFramegrab::setFrames([](int i) -> std::optional<ScriptedFrame> {
        if (i >= 2)
            return std::nullopt;
        return FakeFramegrab::greyFrame(480, 270, uint8_t(i), 0);
    });
    {
        QuillonMediaWrapper media;
        media.reset("video/x-raw-yuv", "Y800", Resolution{480, 270}, 3);
        // reset reads frame 0, so this next reads frame 1 and the following next hits the end.
        media.next();
        EXPECT_EQ(media.getData()[0], 1);
        EXPECT_EQ(messageOf([&] { media.next(); }),
                  std::string("media_frame is not available.") + GREY_TAIL);
        EXPECT_THROW(media.getData(), VideoSource::UnavailableVideoException);
        EXPECT_THROW(media.getTimeStamp(), VideoSource::UnavailableVideoException);
    }
    auto calls = FakeFramegrab::calls();
    EXPECT_EQ(calls.openStreams, 0);
    EXPECT_EQ(calls.liveFrames, 0);
    EXPECT_EQ(calls.nullFrees, 0);
    EXPECT_EQ(calls.nullCloses, 0);
}

// getResolution keeps the requested size, while the converted frame takes the delivered picture's
// size; a rectangle of the requested size is past the edges of 16x8 and is refused.
TEST_F(FakeCapture, RgbSourcesConvertTheDeliveredPictureSize) {
    // Asked for 320x180, the library delivers 16x8: the whole frame is 16x8.
    FakeFramegrab::setFrames([](int) { return FakeFramegrab::i420Frame(16, 8, 235, 128, 128, 0); });
    QuillonBgrBt709VideoSource source;
    source.init(Resolution{320, 180}, 3);
    auto frame = source.getFrame();
    EXPECT_EQ(frame.format, VideoSource::BgrBt709);
    EXPECT_EQ(frame.width, 16u);
    EXPECT_EQ(frame.height, 8u);
    ASSERT_EQ(frame.size, 16u * 8u * 3u);
    // Y=235 with neutral chroma gives 253 in BT.709, since that range is clamped only to 0..255.
    EXPECT_EQ(frame.data[frame.size - 1], 253);
    EXPECT_EQ(source.getResolution(), (Resolution{320, 180}));
    EXPECT_THROW(source.getFrame(Rectangle{0, 0, 320, 180}), std::invalid_argument);
}

// A reopen must show the new stream's picture, not a frame converted before it; the last step
// checks that next also refreshes the converted picture.
TEST_F(FakeCapture, ReopenedRgbSourceShowsTheNewPicture) {
    std::atomic<uint8_t> luma{16};
    FakeFramegrab::setFrames(
        [&](int) { return FakeFramegrab::i420Frame(8, 6, luma.load(), 128, 128, 0); });
    QuillonRgbBt601VideoSource source;
    source.init(Resolution{8, 6}, 3);
    EXPECT_EQ(source.getFrame().data[0], 16);
    luma = 235;
    source.init(Resolution{8, 6}, 3);
    EXPECT_EQ(source.getFrame().data[0], 235) << "the picture of the stream before the reopen";
    luma = 16;
    source.next();
    EXPECT_EQ(source.getFrame().data[0], 16);
}

// Grey, jpeg and jpegFromRgb refuse cropping with a logic_error carrying a text; i420 and uyvy
// refuse with a runtime_error whose text is empty.
TEST_F(FakeCapture, CroppingIsRefusedByWholeFrameSources) {
    FakeFramegrab::setFrames([](int) { return FakeFramegrab::i420Frame(8, 6, 100, 128, 128, 0); });
    QuillonGrayScaleVideoSource grey;
    QuillonJpegVideoSource jpeg;
    QuillonJpegVideoSourceFromRgb fromRgb;
    QuillonI420VideoSource i420;
    QuillonUyvyVideoSource uyvy;
    for (VideoSource* source :
         std::initializer_list<VideoSource*>{&grey, &jpeg, &fromRgb, &i420, &uyvy}) {
        source->init(Resolution{8, 6}, 3);
    }
    const Rectangle part{0, 0, 2, 2};
    for (VideoSource* source : std::initializer_list<VideoSource*>{&grey, &jpeg, &fromRgb}) {
        try {
            source->getFrame(part);
            FAIL() << "cropping accepted";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Cropping is not supported.");
            // boost::diagnostic_information includes the throw location recorded with the
            // exception, which must name a Quillon source file.
            const std::string info = boost::diagnostic_information(e);
            EXPECT_NE(info.find("src/server/video/Quillon"), std::string::npos) << info;
        }
    }
    for (VideoSource* source : std::initializer_list<VideoSource*>{&i420, &uyvy}) {
        try {
            source->getFrame(part);
            FAIL() << "cropping accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "");
        }
    }
}

TEST_F(FakeCapture, JpegFromRgbEncodesTheCurrentPicture) {
    FakeFramegrab::setFrames(
        [](int) { return FakeFramegrab::i420Frame(32, 16, 180, 128, 128, 7000); });
    QuillonJpegVideoSourceFromRgb source;
    source.init(Resolution{32, 16}, 3);
    auto frame = source.getFrame();
    EXPECT_EQ(frame.format, VideoSource::Jpeg);
    EXPECT_EQ(frame.width, 32u);
    EXPECT_EQ(frame.height, 16u);
    ASSERT_GT(frame.size, 2u);
    // FF D8 is the JPEG start-of-image marker, so the output at least begins as a JPEG stream.
    EXPECT_EQ(frame.data[0], 0xFF);
    EXPECT_EQ(frame.data[1], 0xD8);
}

// ---- the video manager ----

class Manager : public FakeCapture {
protected:
    // The first byte of frame i is i, so after open and one next the tests expect 1.
    void SetUp() override {
        FakeCapture::SetUp();
        FakeFramegrab::setFrames(
            [this](int i) { return FakeFramegrab::greyFrame(480, 270, uint8_t(i), 0); });
    }
    VideoManager manager_;
};

// A manager built before the logger exists logs through the logger created afterwards.
TEST_F(FakeCapture, ManagerBuiltBeforeTheLoggerLogsThroughTheLaterOne) {
    // Dropping the logger first means the manager below is constructed while no logger exists.
    LoggerCreater::getLogger()->reset();
    VideoManager manager;
    LoggerCreater::createLogger(LoggerCreater::Syslog);
    LoggerCreater::getLogger()->get()->init("video-test");
    SyslogCapture::clear();
    EXPECT_THROW(
        manager.open(1, VideoSource::GrayScale, Resolution{8, 8}, 3, VideoManager::Source{7}),
        VideoSource::InvalidVideoSourceException);
    EXPECT_TRUE(loggedError("Invalid video source."));
}

TEST_F(Manager, UnknownPairsAndIdsGiveExactTexts) {
    manager_.open(4, VideoSource::GrayScale, Resolution{480, 270}, 3,
                  VideoManager::Source{VideoManager::Device});
    // The text prints the format as its number; Jpeg shows as 6. The pair (4, Jpeg) was never
    // opened, so it is refused even though id 4 exists.
    EXPECT_EQ(messageOf([&] { manager_.getFrame(4, VideoSource::Jpeg); }),
              "id:4 or format:6 is invalid.");
    EXPECT_TRUE(loggedError("id:4 or format:6 is invalid."));
    EXPECT_THROW(manager_.getFrame(4, VideoSource::Jpeg), VideoSource::InvalidIdentifierException);
    EXPECT_EQ(messageOf([&] { manager_.next(5); }), "id:5 is invalid.");
    EXPECT_TRUE(loggedError("id:5 is invalid."));
    EXPECT_THROW(manager_.next(5), VideoSource::InvalidIdentifierException);
}

// Each refused pair must be logged as an error with the same text it throws, and no case may reach
// the library: the open count stays at zero.
TEST_F(Manager, RefusedSourceTypesAndFormats) {
    struct Case {
        int sourceType;
        VideoSource::Format format;
        const char* text;
    };
    const Case cases[] = {
        {VideoManager::Buffer, VideoSource::GrayScale, "Invalid video format."},
        {VideoManager::Buffer, VideoSource::I420, "Invalid video format."},
        {VideoManager::DeviceTmp, VideoSource::GrayScale, "Invalid video format."},
        {VideoManager::Device, VideoSource::NoFormat, "Invalid video format."},
        {VideoManager::Device, static_cast<VideoSource::Format>(8), "Invalid video format."},
        {7, VideoSource::GrayScale, "Invalid video source."},
        {-1, VideoSource::Jpeg, "Invalid video source."},
    };
    for (const auto& c : cases) {
        SyslogCapture::clear();
        EXPECT_EQ(
            messageOf([&] {
                manager_.open(1, c.format, Resolution{8, 8}, 3, VideoManager::Source{c.sourceType});
            }),
            c.text)
            << "type " << c.sourceType << " format " << c.format;
        EXPECT_TRUE(loggedError(c.text));
    }
    // The two texts come from distinct exception types: an unknown type raises the source
    // exception, while type 1 with GrayScale raises the format exception.
    EXPECT_THROW(
        manager_.open(1, VideoSource::GrayScale, Resolution{8, 8}, 3, VideoManager::Source{7}),
        VideoSource::InvalidVideoSourceException);
    EXPECT_THROW(
        manager_.open(1, VideoSource::GrayScale, Resolution{8, 8}, 3, VideoManager::Source{1}),
        VideoSource::InvalidVideoFormatException);
    EXPECT_EQ(FakeFramegrab::calls().opens, 0);
}

// A failed open logs the library's text and leaves no entry behind, so id 4 is unknown afterwards.
TEST_F(Manager, FailedOpenIsLoggedAndRegistersNothing) {
    FakeFramegrab::setOpenSucceeds(false);
    const std::string text = std::string("media_stream is not available.") + GREY_TAIL;
    EXPECT_EQ(messageOf([&] {
                  manager_.open(4, VideoSource::GrayScale, Resolution{480, 270}, 3,
                                VideoManager::Source{0});
              }),
              text);
    EXPECT_TRUE(loggedError(text));
    EXPECT_EQ(messageOf([&] { manager_.next(4); }), "id:4 is invalid.");
}

// Each getFrame hands out its own copy: writing into one copy leaves the other and the source's
// frame untouched, and the bare overload fills a frame with the same values.
TEST_F(Manager, CopiesOfOneCycleAreEqualAndIndependent) {
    manager_.open(4, VideoSource::GrayScale, Resolution{480, 270}, 3, VideoManager::Source{0});
    manager_.next(4);
    auto a = manager_.getFrame(4, VideoSource::GrayScale);
    auto b = manager_.getFrame(4, VideoSource::GrayScale);
    auto fa = a->getData();
    auto fb = b->getData();
    ASSERT_EQ(fa.size, 480u * 270u);
    EXPECT_EQ(fa.format, VideoSource::GrayScale);
    EXPECT_TRUE(std::equal(fa.data, fa.data + fa.size, fb.data));
    EXPECT_EQ(fa.data[0], 1);
    fa.data[0] = 200;
    EXPECT_EQ(fb.data[0], 1);
    VideoSource::Frame bare;
    manager_.getFrame(4, VideoSource::GrayScale, bare);
    EXPECT_EQ(bare.data[0], 1) << "the source's own frame is untouched";
    EXPECT_EQ(messageOf([&] {
                  manager_.getFrame(4, VideoSource::GrayScale, Rectangle{0, 0, 2, 2});
              }),
              "Cropping is not supported.");
}

// Only frame 0 exists, so the first next fails; getFrame afterwards raises the same text.
TEST_F(Manager, EndOfStreamInNextIsLoggedAndRaised) {
    FakeFramegrab::setFrames([](int i) -> std::optional<ScriptedFrame> {
        if (i > 0)
            return std::nullopt;
        return FakeFramegrab::greyFrame(480, 270, 0, 0);
    });
    manager_.open(4, VideoSource::GrayScale, Resolution{480, 270}, 3, VideoManager::Source{0});
    const std::string text = std::string("media_frame is not available.") + GREY_TAIL;
    EXPECT_EQ(messageOf([&] { manager_.next(4); }), text);
    EXPECT_TRUE(loggedError(text));
    EXPECT_EQ(messageOf([&] { manager_.getFrame(4, VideoSource::GrayScale); }), text);
}

// Two formats under id 4 and one under id 2 open three streams; close with a format drops one
// pair, close without a format drops the rest of id 4, leaving one stream open.
TEST_F(Manager, CloseRemovesEntriesAndReleasesStreams) {
    FakeFramegrab::setFrames([](int) { return FakeFramegrab::i420Frame(8, 6, 100, 128, 128, 0); });
    manager_.open(4, VideoSource::GrayScale, Resolution{8, 6}, 3, VideoManager::Source{0});
    manager_.open(4, VideoSource::RgbBt709, Resolution{8, 6}, 3, VideoManager::Source{0});
    manager_.open(2, VideoSource::I420, Resolution{8, 6}, 3, VideoManager::Source{0});
    EXPECT_EQ(FakeFramegrab::calls().openStreams, 3);
    manager_.next(4);
    manager_.close(4, VideoSource::GrayScale);
    EXPECT_THROW(manager_.getFrame(4, VideoSource::GrayScale),
                 VideoSource::InvalidIdentifierException);
    EXPECT_EQ(manager_.getFrame(4, VideoSource::RgbBt709)->getFormat(), VideoSource::RgbBt709);
    manager_.close(4);
    EXPECT_EQ(FakeFramegrab::calls().openStreams, 1);
    EXPECT_EQ(manager_.getResolution(2, VideoSource::I420), (Resolution{8, 6}));
    // reOpen sends the new properties while the stream count stays 1, so the old stream is
    // released first.
    manager_.reOpen(2, VideoSource::I420, Resolution{4, 2}, 5);
    EXPECT_EQ(manager_.getResolution(2, VideoSource::I420), (Resolution{4, 2}));
    EXPECT_EQ(FakeFramegrab::calls().lastProperties, "sdk_format=I420&resolution=4x2&fps=5");
    EXPECT_EQ(FakeFramegrab::calls().openStreams, 1);
}

// Two threads, two sources: each runs under its own lock while a third thread lists frames.
TEST_F(Manager, SourcesAreUsedFromSeveralThreads) {
    FakeFramegrab::setFrames(
        [](int i) { return FakeFramegrab::i420Frame(16, 8, uint8_t(16 + i % 200), 128, 128, i); });
    manager_.open(1, VideoSource::RgbBt709, Resolution{16, 8}, 3, VideoManager::Source{0});
    manager_.open(2, VideoSource::I420, Resolution{16, 8}, 3, VideoManager::Source{0});
    std::atomic<int> failures{0};
    auto worker = [&](VideoManager::SourceId id, VideoSource::Format format) {
        for (int n = 0; n < 200; ++n) {
            try {
                manager_.next(id);
                auto buffer = manager_.getFrame(id, format);
                if (buffer->getFormat() != format)
                    ++failures;
            } catch (...) {
                ++failures;
            }
        }
    };
    std::thread t1(worker, 1, VideoSource::RgbBt709);
    std::thread t2(worker, 2, VideoSource::I420);
    std::thread t3([&] {
        for (int n = 0; n < 200; ++n) {
            try {
                manager_.getTimestamp(1, VideoSource::RgbBt709);
                manager_.getFrame(2, VideoSource::I420);
            } catch (...) {
                ++failures;
            }
        }
    });
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
