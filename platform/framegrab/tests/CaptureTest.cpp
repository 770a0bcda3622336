// Real streams from the default scene, from a video file the test writes, and from a pipeline.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framegrab.h"

namespace fs = std::filesystem;

namespace {

// Deleter so a StreamPtr closes its stream through the library when it leaves scope, including
// when an ASSERT returns early from a test.
struct StreamCloser {
    void operator()(framegrab_stream* s) const { framegrab_close_stream(s); }
};
// Deleter that hands each FramePtr's frame back to framegrab_frame_free.
struct FrameFreer {
    void operator()(framegrab_frame* f) const { framegrab_frame_free(f); }
};
using StreamPtr = std::unique_ptr<framegrab_stream, StreamCloser>;
using FramePtr = std::unique_ptr<framegrab_frame, FrameFreer>;

// Reads CLOCK_MONOTONIC in nanoseconds, the clock the tests compare frame timestamps against; 2 s
// and 5 ns gives 2000000005.
int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A copy of a frame's pixels and metadata, so frames can still be compared after their handles are
// freed.
struct Captured {
    std::vector<uint8_t> bytes;
    uint32_t width, height, size, stride;
    int64_t timestamp;
};

// Copies framegrab_frame_size bytes from the frame's data pointer, so the frame must stay alive
// until this returns; take holds it in a FramePtr for that.
Captured capture(framegrab_frame* f) {
    const uint8_t* data = framegrab_frame_data(f);
    return {std::vector<uint8_t>(data, data + framegrab_frame_size(f)),
            framegrab_frame_width(f),
            framegrab_frame_height(f),
            framegrab_frame_size(f),
            framegrab_frame_stride(f),
            framegrab_frame_timestamp(f)};
}

// Takes n frames; stops early (shorter result) when the stream gives a null frame.
std::vector<Captured> take(framegrab_stream* stream, int n) {
    std::vector<Captured> frames;
    for (int i = 0; i < n; ++i) {
        // Each frame is freed at the end of its iteration, after its copy has been stored.
        FramePtr frame(framegrab_get_frame(stream));
        if (!frame) {
            break;
        }
        frames.push_back(capture(frame.get()));
    }
    return frames;
}

class CaptureTest : public ::testing::Test {
protected:
    // Saves FRAMEGRAB_SOURCE and then clears it, so each test uses the default scene unless it
    // sets a source itself; the scratch directory is named after the process id.
    void SetUp() override {
        const char* old = std::getenv("FRAMEGRAB_SOURCE");
        hadSource_ = old != nullptr;
        oldSource_ = old ? old : "";
        unsetenv("FRAMEGRAB_SOURCE");
        dir_ = fs::temp_directory_path() / ("framegrab-test-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    // Restores FRAMEGRAB_SOURCE to its value before SetUp, or removes it, and deletes the scratch
    // directory; the error_code overload keeps a failed removal from throwing.
    void TearDown() override {
        if (hadSource_) {
            setenv("FRAMEGRAB_SOURCE", oldSource_.c_str(), 1);
        } else {
            unsetenv("FRAMEGRAB_SOURCE");
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Writes a short clip of a moving ball: `frames` pictures at 3 fps, MJPEG/AVI unless another
    // encoder and container are given.
    fs::path writeClip(int frames, const std::string& encodeAndMux = "jpegenc ! avimux",
                       const std::string& name = "clip.avi") {
        // GStreamer is initialised here before any element is built, since building the clip is
        // the first GStreamer use in some tests.
        gst_init(nullptr, nullptr);
        const fs::path path = dir_ / name;
        // With frames 6 and the default encoder this reads videotestsrc pattern=ball num-buffers=6
        // ! raw 320x180 at 3/1 ! jpegenc ! avimux ! filesink name=out; num-buffers makes the
        // source stop, so the pipeline reaches end of stream.
        const std::string description =
            "videotestsrc pattern=ball num-buffers=" + std::to_string(frames) +
            " ! video/x-raw,width=320,height=180,framerate=3/1 ! " + encodeAndMux +
            " ! filesink name=out";
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
        EXPECT_EQ(error, nullptr);
        // The location is set on the named sink after parsing, not written into the description,
        // so the path needs no quoting in the launch syntax.
        GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        g_object_set(out, "location", path.c_str(), nullptr);
        gst_object_unref(out);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        // Waits up to 20 seconds for end of stream or an error; a null message means neither came
        // in time, and an error message fails the EOS check below.
        GstMessage* msg = gst_bus_timed_pop_filtered(
            bus, 20 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        EXPECT_NE(msg, nullptr);
        if (msg) {
            EXPECT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_EOS);
            gst_message_unref(msg);
        }
        gst_object_unref(bus);
        // Setting the pipeline to NULL before the last unref shuts the muxer and sink down so the
        // file is closed before the path is returned.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return path;
    }

    // Per-process scratch directory created in SetUp and removed in TearDown; written clips and
    // captured standard error are kept here.
    fs::path dir_;

private:
    // Whether FRAMEGRAB_SOURCE existed before the test, so TearDown can tell an empty value from
    // an absent one.
    bool hadSource_ = false;
    std::string oldSource_;
};

// Frames of a stream at 3 fps: changing pictures, timestamps increasing by at least the frame
// interval (frames never come faster than asked) and never ahead of the monotonic clock.
void expectLiveGreyFrames(const std::vector<Captured>& frames, size_t expected) {
    // ASSERT stops the check on a wrong count, so the loop below never indexes past a short
    // vector.
    ASSERT_EQ(frames.size(), expected);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].width, 320u);
        EXPECT_EQ(frames[i].height, 180u);
        // Y800 is one byte per pixel, so a tight 320-pixel row is 320 bytes and a frame is 320*180
        // = 57600 bytes.
        EXPECT_EQ(frames[i].stride, 320u);
        ASSERT_EQ(frames[i].size, 320u * 180u);
        // A spread of more than 100 levels between the darkest and brightest pixel rules out a
        // blank or flat frame.
        const auto [lo, hi] = std::minmax_element(frames[i].bytes.begin(), frames[i].bytes.end());
        EXPECT_GT(*hi - *lo, 100) << "frame " << i << " has no picture in it";
        if (i > 0) {
            EXPECT_NE(frames[i].bytes, frames[i - 1].bytes) << "frame " << i << " did not change";
            // At 3 fps the frame interval is 1/3 s, about 333 ms; 300000000 ns is the lower bound,
            // leaving 33 ms of slack.
            EXPECT_GE(frames[i].timestamp - frames[i - 1].timestamp, 300000000) << "frame " << i;
        }
    }
}

TEST_F(CaptureTest, DefaultSceneGivesMovingGreyFramesAtTheAskedRate) {
    // Read before opening, so every timestamp of the stream can be checked to lie between this and
    // a reading taken after the frames.
    const int64_t before = monotonicNs();
    // The properties are an ampersand-separated key=value list: the raw format, the resolution as
    // WxH and the frame rate.
    StreamPtr stream(
        framegrab_open_stream("video/x-raw-yuv", "sdk_format=Y800&resolution=320x180&fps=3"));
    ASSERT_TRUE(stream);
    auto frames = take(stream.get(), 4);
    expectLiveGreyFrames(frames, 4);
    EXPECT_GE(frames.front().timestamp, before);
    EXPECT_LE(frames.back().timestamp, monotonicNs());

    // A reopened stream continues on the same clock: no timestamp goes back.
    stream.reset(
        framegrab_open_stream("video/x-raw-yuv", "sdk_format=Y800&resolution=320x180&fps=3"));
    ASSERT_TRUE(stream);
    FramePtr next(framegrab_get_frame(stream.get()));
    ASSERT_TRUE(next);
    // The reopened stream's first frame must be later than the last frame of the stream it
    // replaced.
    EXPECT_GT(framegrab_frame_timestamp(next.get()), frames.back().timestamp);
}

// One parametrised case: the request to open and the frame layout it must give.
struct FormatCase {
    const char* mediaType;
    const char* properties;
    uint32_t width, height;
    uint32_t size;  // 0: compressed, any size
    uint32_t stride;
};

class CaptureFormats : public CaptureTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(CaptureFormats, FrameLayoutMatchesTheFormat) {
    const auto& c = GetParam();
    StreamPtr stream(framegrab_open_stream(c.mediaType, c.properties));
    ASSERT_TRUE(stream);
    FramePtr frame(framegrab_get_frame(stream.get()));
    ASSERT_TRUE(frame);
    EXPECT_EQ(framegrab_frame_width(frame.get()), c.width);
    EXPECT_EQ(framegrab_frame_height(frame.get()), c.height);
    EXPECT_EQ(framegrab_frame_stride(frame.get()), c.stride);
    const uint8_t* data = framegrab_frame_data(frame.get());
    ASSERT_NE(data, nullptr);
    // A nonzero size is an exact raw total; zero marks JPEG, whose size depends on content, so
    // only the JPEG start marker FF D8 and end marker FF D9 are checked.
    if (c.size) {
        EXPECT_EQ(framegrab_frame_size(frame.get()), c.size);
    } else {
        const uint32_t size = framegrab_frame_size(frame.get());
        // More than four bytes keeps the two leading and two trailing marker bytes inside the
        // buffer and apart.
        ASSERT_GT(size, 4u);
        EXPECT_EQ(data[0], 0xFF);
        EXPECT_EQ(data[1], 0xD8);
        EXPECT_EQ(data[size - 2], 0xFF);
        EXPECT_EQ(data[size - 1], 0xD9);
    }
}

// I420 at 320x180 is 57600 luma plus two 160x90 chroma planes of 14400, 86400 in all; at 101x51
// each chroma plane is ceil(101/2)=51 by ceil(51/2)=26, so 5151 + 2*1326 = 7803; UYVY is two bytes
// per pixel, stride 640 and size 115200.
INSTANTIATE_TEST_SUITE_P(
    Formats, CaptureFormats,
    ::testing::Values(
        FormatCase{"video/x-raw-yuv", "sdk_format=I420&resolution=320x180&fps=10", 320, 180,
                   320 * 180 * 3 / 2, 320},
        // Odd sizes: GStreamer pads rows, the library hands out tight planes of ceil(n/2) chroma.
        FormatCase{"video/x-raw-yuv", "sdk_format=I420&resolution=101x51&fps=10", 101, 51,
                   101 * 51 + 2 * 51 * 26, 101},
        FormatCase{"video/x-raw-yuv", "sdk_format=Y800&resolution=101x51&fps=10", 101, 51, 101 * 51,
                   101},
        FormatCase{"video/x-raw-yuv", "sdk_format=UYVY&resolution=320x180&fps=10", 320, 180,
                   320 * 180 * 2, 640},
        FormatCase{"image/jpeg", "resolution=320x180&fps=10", 320, 180, 0, 0}));

// The scene control file under the platform root changes the very next frame the scene hands out.
TEST_F(CaptureTest, SceneFollowsTheControlFileFromTheNextFrame) {
    // The scene reads its control from run/embra/scene under EMBRA_ROOT, here the scratch
    // directory.
    setenv("EMBRA_ROOT", dir_.c_str(), 1);
    fs::create_directories(dir_ / "run/embra");
    // Each call truncates the control file and writes one line; the temporary ofstream is flushed
    // and closed at the end of the statement, so the file is complete before the next frame is
    // taken.
    const auto control = [&](const std::string& text) {
        std::ofstream(dir_ / "run/embra/scene") << text << "\n";
    };
    // The share of pixels in a column range that sit on the cover's level (+-2).
    const auto coveredShare = [](const Captured& f, uint32_t from, uint32_t to) {
        size_t flat = 0;
        for (uint32_t y = 0; y < f.height; ++y) {
            for (uint32_t x = from; x < to; ++x) {
                // Reads a Y800 pixel at y*width+x and counts it when it lies within 2 levels of
                // 155.
                flat += std::abs(f.bytes[y * f.width + x] - 155) <= 2;
            }
        }
        // For columns 0 to 160 the divisor is 160*180 = 28800; a result of exactly 1.0 means every
        // pixel in the range sits on the cover level.
        return static_cast<double>(flat) / ((to - from) * f.height);
    };
    StreamPtr stream(
        framegrab_open_stream("video/x-raw-yuv", "sdk_format=Y800&resolution=320x180&fps=10"));
    ASSERT_TRUE(stream);
    // The control is written after the stream is open, and the very next frame must already follow
    // it.
    control("cover");
    auto covered = take(stream.get(), 2);
    ASSERT_EQ(covered.size(), 2u);
    EXPECT_EQ(coveredShare(covered[0], 0, 320), 1.0);
    EXPECT_NE(covered[0].bytes, covered[1].bytes)
        << "the cover's noise changes from frame to frame";
    control("partial 50");
    auto half = take(stream.get(), 1);
    ASSERT_EQ(half.size(), 1u);
    // partial 50 covers the left 160 of 320 columns; the right half keeps the scene, so under half
    // of it sits on the cover level.
    EXPECT_EQ(coveredShare(half[0], 0, 160), 1.0);
    EXPECT_LT(coveredShare(half[0], 160, 320), 0.5);
    control("clear");
    auto clear = take(stream.get(), 1);
    ASSERT_EQ(clear.size(), 1u);
    EXPECT_LT(coveredShare(clear[0], 0, 320), 0.5);
    control("nonsense");  // an unreadable control is the clear view
    auto nonsense = take(stream.get(), 1);
    ASSERT_EQ(nonsense.size(), 1u);
    EXPECT_LT(coveredShare(nonsense[0], 0, 320), 0.5);
    unsetenv("EMBRA_ROOT");
}

TEST_F(CaptureTest, VideoFileGivesItsFramesThenEnds) {
    // Six pictures at 3 fps, about 333 ms apart, which the frame checks below expect.
    const fs::path clip = writeClip(6);
    // The file: prefix makes a video file the source in place of the default scene.
    setenv("FRAMEGRAB_SOURCE", ("file:" + clip.string()).c_str(), 1);
    StreamPtr stream(
        framegrab_open_stream("video/x-raw-yuv", "sdk_format=Y800&resolution=320x180&fps=3"));
    ASSERT_TRUE(stream);
    auto frames = take(stream.get(), 20);
    // Six pictures at 3 fps; the end of the file then gives null frames.
    expectLiveGreyFrames(frames, 6);
    // One more request after the six pictures still gives null; a null frame needs no freeing.
    EXPECT_EQ(framegrab_get_frame(stream.get()), nullptr);
}

// What the function writes to standard error (file descriptor 2) while it runs.
std::string standardErrorOf(const std::function<void()>& function, const fs::path& file) {
    // Flushes stdio first so earlier buffered text does not land in the file, then points
    // descriptor 2 at the file while function runs and restores the saved descriptor afterwards.
    fflush(stderr);
    const int saved = dup(2);
    const int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // After dup2 the file stays reachable through descriptor 2, so its own descriptor can be
    // closed.
    dup2(target, 2);
    close(target);
    function();
    // A second flush sends text buffered during function into the file before the real standard
    // error comes back.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An H.264 MP4, as phones write them, decodes; without an H.264 decoder the open fails and one
// line says which decoder is missing.
TEST_F(CaptureTest, H264FileDecodesAndAMissingDecoderIsNamed) {
    gst_init(nullptr, nullptr);
    // Writing the H.264 clip needs this encoder; without it the test stops here with a hint
    // instead of failing later in writeClip.
    GstElementFactory* encoder = gst_element_factory_find("x264enc");
    ASSERT_NE(encoder, nullptr) << "x264enc (Debian's gstreamer1.0-plugins-ugly) writes the clip";
    gst_object_unref(encoder);
    // The encoder and container replace writeClip's default: high-profile H.264 in MP4.
    const fs::path clip = writeClip(6, "x264enc ! video/x-h264,profile=high ! mp4mux", "clip.mp4");
    setenv("FRAMEGRAB_SOURCE", ("file:" + clip.string()).c_str(), 1);
    {
        StreamPtr stream(
            framegrab_open_stream("video/x-raw-yuv", "sdk_format=Y800&resolution=320x180&fps=3"));
        ASSERT_TRUE(stream) << "no H.264 decoder: Debian's gstreamer1.0-libav has one";
        // Twenty frames are asked for, but the file holds only six.
        expectLiveGreyFrames(take(stream.get(), 20), 6);
    }

    // Every H.264 decoder out of reach of decodebin, as on a machine without them.
    std::vector<std::pair<GstPluginFeature*, guint>> ranks;
    // GST_RANK_NONE as the minimum lists decoder factories of every rank.
    GList* decoders =
        gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_NONE);
    GstCaps* h264 = gst_caps_from_string("video/x-h264");
    for (GList* item = decoders; item; item = item->next) {
        auto* factory = GST_ELEMENT_FACTORY(item->data);
        // A decoder dropped to GST_RANK_NONE is no longer picked by automatic plugging; the extra
        // reference keeps the factory alive after the list is freed.
        if (gst_element_factory_can_sink_any_caps(factory, h264)) {
            ranks.emplace_back(GST_PLUGIN_FEATURE(gst_object_ref(factory)),
                               gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)));
            gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory), GST_RANK_NONE);
        }
    }
    gst_caps_unref(h264);
    gst_plugin_feature_list_free(decoders);
    // The open runs with standard error sent to a file in the scratch directory, so its message
    // can be counted.
    framegrab_stream* refused = nullptr;
    const std::string errors = standardErrorOf(
        [&] {
            refused = framegrab_open_stream("video/x-raw-yuv",
                                            "sdk_format=Y800&resolution=320x180&fps=3");
        },
        dir_ / "stderr.txt");
    // Ranks are restored and references released before any expectation, so the registry is back
    // to its original state even when a check fails.
    for (auto& [feature, rank] : ranks) {
        gst_plugin_feature_set_rank(feature, rank);
        gst_object_unref(feature);
    }
    EXPECT_FALSE(ranks.empty());
    EXPECT_EQ(refused, nullptr);
    // rfind at position 0 checks that the error text starts with "missing H.264".
    EXPECT_EQ(std::string(framegrab_open_error()).rfind("missing H.264", 0), 0u)
        << framegrab_open_error();
    // refused is null in the expected case, and closing null is accepted, as the last test shows.
    framegrab_close_stream(refused);
    std::istringstream lines(errors);
    std::vector<std::string> missing;
    // Only lines mentioning "missing" are counted, so other output on standard error does not
    // change the count of one.
    for (std::string line; std::getline(lines, line);) {
        if (line.find("missing") != std::string::npos) {
            missing.push_back(line);
        }
    }
    ASSERT_EQ(missing.size(), 1u) << errors;
    EXPECT_EQ(missing[0].rfind("framegrab: cannot decode the source: missing H.264", 0), 0u)
        << missing[0];
    EXPECT_NE(missing[0].find("decoder"), std::string::npos) << missing[0];
    // Another failure has no such reason.
    setenv("FRAMEGRAB_SOURCE", ("file:" + (dir_ / "missing.avi").string()).c_str(), 1);
    EXPECT_EQ(framegrab_open_stream("video/x-raw-yuv", "sdk_format=Y800&resolution=8x8&fps=3"),
              nullptr);
    EXPECT_STREQ(framegrab_open_error(), "");
}

TEST_F(CaptureTest, LoopedFileStartsAgain) {
    const fs::path clip = writeClip(3);
    // The loop: prefix starts the clip again from its beginning when it ends.
    setenv("FRAMEGRAB_SOURCE", ("loop:" + clip.string()).c_str(), 1);
    StreamPtr stream(
        framegrab_open_stream("video/x-raw-yuv", "sdk_format=Y800&resolution=320x180&fps=3"));
    ASSERT_TRUE(stream);
    // Seven frames from a three-picture clip pass through it twice and start a third time: frames
    // 0, 3 and 6 show the first picture.
    auto frames = take(stream.get(), 7);
    ASSERT_EQ(frames.size(), 7u);
    // Timestamps keep rising across each restart instead of starting over.
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_GT(frames[i].timestamp, frames[i - 1].timestamp);
    }
    // The clip repeats: the fourth picture is the first one again.
    EXPECT_EQ(frames[3].bytes, frames[0].bytes);
}

TEST_F(CaptureTest, PipelineSourceIsUsed) {
    // The pipeline: prefix takes a GStreamer launch description as the source; is-live makes it
    // deliver frames in real time and pattern white gives a near-white picture.
    setenv("FRAMEGRAB_SOURCE", "pipeline:videotestsrc is-live=true pattern=white", 1);
    StreamPtr stream(
        framegrab_open_stream("video/x-raw-yuv", "sdk_format=Y800&resolution=64x32&fps=5"));
    ASSERT_TRUE(stream);
    FramePtr frame(framegrab_get_frame(stream.get()));
    ASSERT_TRUE(frame);
    const uint8_t* data = framegrab_frame_data(frame.get());
    const std::vector<uint8_t> bytes(data, data + framegrab_frame_size(frame.get()));
    // 64*32 = 2048 bytes at one byte per pixel.
    ASSERT_EQ(bytes.size(), 64u * 32u);
    // Every luma value above 230 shows that the pipeline's white picture reached the frame, not
    // the default scene.
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b > 230; }));
}

TEST_F(CaptureTest, UnusableRequestsAndSourcesGiveNullStreams) {
    // A null media type, null properties or an unknown sdk_format are all refused before any
    // source is tried.
    EXPECT_EQ(framegrab_open_stream(nullptr, "sdk_format=Y800"), nullptr);
    EXPECT_EQ(framegrab_open_stream("video/x-raw-yuv", nullptr), nullptr);
    EXPECT_EQ(framegrab_open_stream("video/x-raw-yuv", "sdk_format=XXXX&resolution=8x8&fps=3"),
              nullptr);
    setenv("FRAMEGRAB_SOURCE", ("file:" + (dir_ / "missing.avi").string()).c_str(), 1);
    EXPECT_EQ(framegrab_open_stream("video/x-raw-yuv", "sdk_format=Y800&resolution=8x8&fps=3"),
              nullptr);
    setenv("FRAMEGRAB_SOURCE", "pipeline:no-such-element", 1);
    EXPECT_EQ(framegrab_open_stream("video/x-raw-yuv", "sdk_format=Y800&resolution=8x8&fps=3"),
              nullptr);
    // A source value without a recognised prefix is refused.
    setenv("FRAMEGRAB_SOURCE", "somewhere", 1);
    EXPECT_EQ(framegrab_open_stream("video/x-raw-yuv", "sdk_format=Y800&resolution=8x8&fps=3"),
              nullptr);
    // Null handles are accepted and ignored.
    EXPECT_EQ(framegrab_get_frame(nullptr), nullptr);
    framegrab_frame_free(nullptr);
    framegrab_close_stream(nullptr);
    EXPECT_EQ(framegrab_frame_data(nullptr), nullptr);
    EXPECT_EQ(framegrab_frame_size(nullptr), 0u);
}

}  // namespace
