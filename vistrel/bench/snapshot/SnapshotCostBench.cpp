// The cost of one snapshot.cgi picture at the working size (320x180), on a frame of the built-in
// scene: our path (grey -> I420 [+ block overlay] -> RGB -> JPEG through the video layer) against
// libjpeg-turbo encoding the same grey frame directly (one grey component) and the same RGB
// picture (three components, what our encoder is given). Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/Vistrel/server/SnapshotEncoder.h"
#include "framegrab.h"
#include "video/QuillonConvertedI420VideoBuffer.h"
#include "video/VideoBuffer.h"

using namespace Corvane;
using namespace Corvane::Embra::CameraTamperingDetection;

namespace {

// Every buffer and encode in this file assumes exactly W x H pixels with a row stride of W;
// libjpegEncode and the row arithmetic depend on it.
constexpr uint32_t W = 320;
constexpr uint32_t H = 180;

// One frame of the built-in scene, grey at the working size.
const std::vector<uint8_t>& sceneFrame() {
    // The frame is cached for the life of the program and fetched once, before any benchmark runs
    // (main calls sceneFrame first), so opening the stream is never inside a timed loop.
    static std::vector<uint8_t> grey;
    // A failed fetch still fills the vector with the flat frame, so this branch runs at most once
    // and never retries the stream.
    if (grey.empty()) {
        // The source is chosen through the environment, so it is set before the stream is opened.
        setenv("FRAMEGRAB_SOURCE", "scene", 1);
        framegrab_stream* stream =
            framegrab_open_stream("video/x-raw-yuv", "sdk_format=Y800&resolution=320x180&fps=3");
        framegrab_frame* frame = stream ? framegrab_get_frame(stream) : nullptr;
        // The size check keeps the W*H-byte copy inside the frame; a failed open, a missing frame
        // or a short frame all fall back to a flat frame of value 128.
        if (frame && framegrab_frame_size(frame) >= W * H) {
            grey.assign(framegrab_frame_data(frame), framegrab_frame_data(frame) + W * H);
        } else {
            grey.assign(W * H, 128);
            std::fprintf(stderr, "no scene frame: a flat frame is encoded instead\n");
        }
        framegrab_frame_free(frame);
        framegrab_close_stream(stream);
    }
    return grey;
}

// The record points at the cached grey pixels rather than copying them; the static vector lives
// until exit, so the pointer stays valid for every benchmark.
PassRecord sceneRecord() {
    VideoSource::Frame frame;
    frame.data = const_cast<uint8_t*>(sceneFrame().data());
    frame.format = VideoSource::GrayScale;
    frame.width = W;
    frame.height = H;
    frame.stride = W;
    frame.size = W * H;
    PassRecord record;
    record.frame = std::make_shared<VideoBuffer>();
    record.frame->setData(frame);
    // A 10x10 grid needs 100 ratios, one per block, filled row by row in the loop below.
    record.rows = 10;
    record.cols = 10;
    // With ratios of 100 and 20 against a threshold of 95, blocks fall on both sides of it: the 34
    // indices 0, 3, ..., 99 get 100 and the other 66 get 20.
    record.blockThreshold = 95;
    for (int i = 0; i < 100; ++i) {
        record.blockRatios.push_back(i % 3 == 0 ? 100 : 20);
    }
    return record;
}

// libjpeg-turbo's own encode at its default quality (75), as our encoder uses.
size_t libjpegEncode(const uint8_t* pixels, int components, J_COLOR_SPACE space) {
    // The error manager must be attached before jpeg_create_compress, and the whole compressor is
    // set up and torn down on every call, so that setup is part of each timed encode.
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* output = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output buffer itself and stores its final length in size at
    // jpeg_finish_compress; the buffer is released with free once the size has been read.
    jpeg_mem_dest(&info, &output, &size);
    info.image_width = W;
    info.image_height = H;
    info.input_components = components;
    info.in_color_space = space;
    // jpeg_set_defaults reads in_color_space, so the colour space is set before it; the defaults
    // include quality 75.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // Rows are packed with no padding; for example, row 2 of the RGB picture starts 2 * 320 *
        // 3 = 1920 bytes in.
        JSAMPROW row =
            const_cast<uint8_t*>(pixels) + static_cast<size_t>(info.next_scanline) * W * components;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::free(output);
    return size;
}

// Items processed equals iterations, so items per second reads as pictures per second; jpeg_bytes
// is the size from the last iteration.
void finish(benchmark::State& state, size_t bytes) {
    state.SetItemsProcessed(state.iterations());
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}

void BM_Snapshot(benchmark::State& state) {
    const PassRecord pass = sceneRecord();
    size_t bytes = 0;
    for (auto _ : state) {
        // The second argument selects the block overlay; here it is off, and the benchmark below
        // turns it on.
        bytes = SnapshotEncoder::encode(pass, false).size();
        // Keeping the size live stops the compiler from discarding the encode.
        benchmark::DoNotOptimize(bytes);
    }
    finish(state, bytes);
}

void BM_SnapshotWithBlocks(benchmark::State& state) {
    const PassRecord pass = sceneRecord();
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = SnapshotEncoder::encode(pass, true).size();
        benchmark::DoNotOptimize(bytes);
    }
    finish(state, bytes);
}

void BM_LibjpegGrey(benchmark::State& state) {
    const std::vector<uint8_t>& grey = sceneFrame();
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = libjpegEncode(grey.data(), 1, JCS_GRAYSCALE);
        benchmark::DoNotOptimize(bytes);
    }
    finish(state, bytes);
}

// The RGB picture our path hands to the encoder (the grey frame through the same conversion).
void BM_LibjpegRgb(benchmark::State& state) {
    const std::vector<uint8_t>& grey = sceneFrame();
    // The buffer starts at 128 everywhere and then receives the grey frame in its first W*H bytes
    // as luma, so the chroma planes stay neutral grey.
    std::vector<uint8_t> i420(QuillonConvertedI420VideoBuffer::i420Size(W, H), 128);
    std::copy(grey.begin(), grey.end(), i420.begin());
    std::vector<uint8_t> rgb(W * H * 3);
    QuillonConvertedI420VideoBuffer converter;
    converter.init(VideoSource::RgbBt709);
    uint32_t written = 0;
    // The conversion runs once, outside the loop, so this benchmark times only libjpeg-turbo's
    // encode of the converted picture.
    converter.convert(i420.data(), static_cast<uint32_t>(i420.size()), Resolution{W, H},
                      Rectangle{0, 0, static_cast<int32_t>(W), static_cast<int32_t>(H)}, rgb.data(),
                      written, static_cast<uint32_t>(rgb.size()));
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = libjpegEncode(rgb.data(), 3, JCS_RGB);
        benchmark::DoNotOptimize(bytes);
    }
    finish(state, bytes);
}

// Keeps each benchmark's CPU time per picture for the ratios (steadier than wall time on a
// shared machine; every benchmark here runs on one thread).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Times are stored before the console output is passed on; exact name matching keeps
    // BM_Snapshot apart from BM_SnapshotWithBlocks, and the unsuffixed names match because every
    // benchmark here runs on one thread.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            // The time is in the run's own unit, and all four benchmarks use microseconds, so the
            // printed ratios have no unit.
            const double ns = run.GetAdjustedCPUTime();
            for (const char* key :
                 {"BM_SnapshotWithBlocks", "BM_Snapshot", "BM_LibjpegGrey", "BM_LibjpegRgb"}) {
                if (name == key) {
                    times_[key] = ns;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        // A missing entry reads as 0, which prints a ratio of 0 for a missing snapshot run, while
        // a missing baseline stops printing instead of dividing by zero.
        const auto get = [&](const char* key) {
            const auto it = times_.find(key);
            return it == times_.end() ? 0.0 : it->second;
        };
        const double grey = get("BM_LibjpegGrey");
        const double rgb = get("BM_LibjpegRgb");
        if (grey <= 0 || rgb <= 0) {
            return;
        }
        std::printf(
            "snapshot.cgi picture at 320x180, per request (conversion plus encode), CPU time:\n");
        std::printf("  plain:       %.3f x libjpeg-turbo's grey encode, %.3f x its RGB encode\n",
                    get("BM_Snapshot") / grey, get("BM_Snapshot") / rgb);
        std::printf("  with blocks: %.3f x libjpeg-turbo's grey encode, %.3f x its RGB encode\n",
                    get("BM_SnapshotWithBlocks") / grey, get("BM_SnapshotWithBlocks") / rgb);
    }

private:
    // Maps a benchmark name to its CPU time per picture, filled by ReportRuns.
    std::map<std::string, double> times_;
};

}  // namespace

// All four use the same unit, so the ratios can be formed from the reported times directly.
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotWithBlocks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibjpegGrey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibjpegRgb)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The scene frame is fetched here so that the stream open, and any flat-frame warning, come
    // before the first measurement.
    sceneFrame();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Ratios are printed only after every run has reported, and before Shutdown.
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
