// I420 -> packed RGB/BGR at 1920x1080 and 320x180 against libyuv doing the same job (when
// found), JPEG encode of a 1920x1080 RGB frame against a plain copy of that frame, and a snapshot
// (an I420 frame converted to RGB and encoded by the video layer) against libjpeg-turbo encoding
// the same I420 frame straight from its planes. Prints the ratios of the times measured in this
// run.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "video/JpegEncDecExecutor.h"
#include "video/QuillonConvertedI420VideoBuffer.h"

#ifdef VIDEO_BENCH_HAVE_LIBYUV
#include <libyuv.h>
#endif

using namespace Corvane;

namespace {

// i420 holds the planar input in the layout sized by i420Size; out holds a packed 3-byte-per-pixel
// result, for example 1920 * 1080 * 3 = 6,220,800 bytes.
struct Picture {
    uint32_t w, h;
    std::vector<uint8_t> i420;
    std::vector<uint8_t> out;
};

// The picture of one kind and size, made by `fill` on first use.
Picture& cachedPicture(int kind, uint32_t w, uint32_t h, void (*fill)(Picture&)) {
    // Pictures are keyed by kind and size, so the same size can hold both the random picture and
    // the scene picture; std::map keeps references valid when later entries are inserted.
    static std::map<std::tuple<int, uint32_t, uint32_t>, Picture> pictures;
    auto& p = pictures[{kind, w, h}];
    // operator[] default-constructs a missing entry, and an empty i420 marks it as not yet filled.
    if (p.i420.empty()) {
        p.w = w;
        p.h = h;
        p.i420.resize(QuillonConvertedI420VideoBuffer::i420Size(w, h));
        p.out.resize(size_t(w) * h * 3);
        fill(p);
    }
    return p;
}

// Random samples, for the conversions (whose cost does not depend on the values).
Picture& picture(uint32_t w, uint32_t h) {
    return cachedPicture(0, w, h, [](Picture& p) {
        // A fixed seed gives the same bytes on every run; the cast keeps the low byte of each
        // 32-bit draw.
        std::mt19937 random(7);
        for (auto& b : p.i420) {
            b = static_cast<uint8_t>(random());
        }
    });
}

// state.range(0) and state.range(1) are the width and height from Args; the converter is set up
// outside the loop, so only convert is timed.
void BM_Ours(benchmark::State& state, VideoSource::Format format) {
    auto& p = picture(uint32_t(state.range(0)), uint32_t(state.range(1)));
    QuillonConvertedI420VideoBuffer converter;
    converter.init(format);
    const Rectangle whole{0, 0, int32_t(p.w), int32_t(p.h)};
    uint32_t outSize = 0;
    for (auto _ : state) {
        converter.convert(p.i420.data(), uint32_t(p.i420.size()), Resolution{p.w, p.h}, whole,
                          p.out.data(), outSize, uint32_t(p.out.size()));
        benchmark::DoNotOptimize(p.out.data());
        // ClobberMemory forces the converted pixels to be written out on every iteration.
        benchmark::ClobberMemory();
    }
    // Items are pixels, so items per second compares directly with the libyuv runs at the same
    // size.
    state.SetItemsProcessed(state.iterations() * p.w * p.h);
}

#ifdef VIDEO_BENCH_HAVE_LIBYUV
// libyuv's RAW is R, G, B in memory and RGB24 is B, G, R.
void BM_Libyuv(benchmark::State& state, VideoSource::Format format) {
    auto& p = picture(uint32_t(state.range(0)), uint32_t(state.range(1)));
    // Chroma dimensions round up, so an odd width of 321 would give a chroma width of 161; the U
    // plane follows Y, and V follows U.
    const int w = int(p.w), h = int(p.h), cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint8_t* y = p.i420.data();
    const uint8_t* u = y + size_t(w) * h;
    const uint8_t* v = u + size_t(cw) * ch;
    // Format selects both the matrix (BT.601 or BT.709) and the byte order; RGB24 already gives B,
    // G, R, so only the R, G, B formats take the swapped path.
    const bool bt709 = format == VideoSource::RgbBt709 || format == VideoSource::BgrBt709;
    const bool bgr = format == VideoSource::BgrBt601 || format == VideoSource::BgrBt709;
    const libyuv::YuvConstants* matrix =
        bt709 ? &libyuv::kYuvH709Constants : &libyuv::kYuvI601Constants;
    for (auto _ : state) {
        if (bgr) {
            libyuv::I420ToRGB24Matrix(y, w, u, cw, v, cw, p.out.data(), w * 3, matrix, w, h);
        } else {
            // RAW with a matrix: swapping U and V with the mirrored constants gives R, G, B.
            libyuv::I420ToRGB24Matrix(
                y, w, v, cw, u, cw, p.out.data(), w * 3,
                bt709 ? &libyuv::kYvuH709Constants : &libyuv::kYvuI601Constants, w, h);
        }
        benchmark::DoNotOptimize(p.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * p.w * p.h);
}
#endif

// Builds a deterministic gradient: R ramps across (x = 960 of 1920 gives 127), G ramps down, and B
// is the low byte of x XOR y, so the encoder sees structure rather than noise.
std::vector<uint8_t> rgbPicture(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x * 255 / w);
            p[1] = uint8_t(y * 255 / h);
            p[2] = uint8_t((x ^ y) & 0xFF);
        }
    }
    return rgb;
}

// The source buffer wraps rgb for the whole loop; jpeg_bytes is the size of the last encode held
// in destination.
void BM_JpegEncode1080(benchmark::State& state) {
    auto rgb = rgbPicture(1920, 1080);
    VideoBuffer source, destination;
    source.setData(VideoSource::Frame{
        rgb.data(), VideoSource::RgbBt709, 1920, 1080, 1920, uint32_t(rgb.size()), {}});
    for (auto _ : state) {
        Jpeg::encode(&source, &destination);
        benchmark::DoNotOptimize(destination.getRawPointer());
    }
    state.counters["jpeg_bytes"] = destination.getSize();
}

// A plain copy of the same frame is the baseline that printRatios divides the JPEG encode time by.
void BM_Copy1080(benchmark::State& state) {
    auto rgb = rgbPicture(1920, 1080);
    std::vector<uint8_t> copy(rgb.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), rgb.data(), rgb.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}

// These names are used both to register benchmarks and to look them up in printRatios, so the two
// must stay the same.
const std::pair<const char*, VideoSource::Format> FORMATS[] = {
    {"RgbBt601", VideoSource::RgbBt601},
    {"RgbBt709", VideoSource::RgbBt709},
    {"BgrBt601", VideoSource::BgrBt601},
    {"BgrBt709", VideoSource::BgrBt709},
};

// A camera-like I420 frame for the encoders (random bytes would make the entropy coder all
// there is to measure): smooth shading, a few edges, mild sensor noise, slowly varying colour.
Picture& scenePicture(uint32_t w, uint32_t h) {
    // Kind 1 keeps this picture apart from the random kind 0 at the same size.
    return cachedPicture(1, w, h, [](Picture& p) {
        const uint32_t w = p.w, h = p.h;
        std::mt19937 random(11);
        uint8_t* y = p.i420.data();
        for (uint32_t row = 0; row < h; ++row) {
            for (uint32_t col = 0; col < w; ++col) {
                // Luma is a sum of terms: at the centre, shade is 40 + 60 + 30 = 130; edge adds 30
                // wherever the 8-by-6 band index sum is divisible by 3; noise is -2..2; the result
                // is clamped to 16..235.
                const int shade = int(40 + 120 * col / w + 60 * row / h);
                const int edge = ((col * 8 / w) + (row * 6 / h)) % 3 == 0 ? 30 : 0;
                const int noise = int(random() % 5) - 2;
                y[size_t(row) * w + col] = uint8_t(std::clamp(shade + edge + noise, 16, 235));
            }
        }
        const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        uint8_t* u = y + size_t(w) * h;
        uint8_t* v = u + size_t(cw) * ch;
        for (uint32_t row = 0; row < ch; ++row) {
            for (uint32_t col = 0; col < cw; ++col) {
                // col < cw keeps the ramps within 110..139 for U and 140 down to 116 for V.
                u[size_t(row) * cw + col] = uint8_t(110 + 30 * col / cw);
                v[size_t(row) * cw + col] = uint8_t(140 - 25 * row / ch);
            }
        }
    });
}

// What a snapshot costs: the frame converted to RGB (BT.709) and encoded by Jpeg::encode.
void BM_Snapshot(benchmark::State& state) {
    // The rgb buffer is allocated once at w*h*3; both the conversion and the encode are timed, as
    // they are for a snapshot.
    auto& p = scenePicture(uint32_t(state.range(0)), uint32_t(state.range(1)));
    QuillonConvertedI420VideoBuffer converter;
    converter.init(VideoSource::RgbBt709);
    const Rectangle whole{0, 0, int32_t(p.w), int32_t(p.h)};
    VideoBuffer rgb(uint32_t(p.out.size())), jpeg;
    size_t bytes = 0;
    for (auto _ : state) {
        uint32_t outSize = 0;
        converter.convert(p.i420.data(), uint32_t(p.i420.size()), Resolution{p.w, p.h}, whole,
                          rgb.getRawPointer(), outSize, rgb.getAllocSize());
        // The format, size and the byte count actually written are set after every conversion, so
        // Jpeg::encode sees the current picture.
        rgb.setDataInfo(VideoSource::RgbBt709, Resolution{p.w, p.h}, p.w, outSize, {});
        Jpeg::encode(&rgb, &jpeg);
        bytes = jpeg.getSize();
        benchmark::DoNotOptimize(jpeg.getRawPointer());
    }
    state.counters["jpeg_bytes"] = double(bytes);
}

// libjpeg-turbo's own encode of the same I420 frame: its planes handed over as they are (raw
// data in, 2x2 chroma), the same defaults (quality 75) as Jpeg::encode.
void BM_LibjpegFromI420(benchmark::State& state) {
    auto& p = scenePicture(uint32_t(state.range(0)), uint32_t(state.range(1)));
    // For 320x180 these give chroma planes of 160x90 starting at byte offsets 57600 and 72000.
    const uint32_t cw = (p.w + 1) / 2, ch = (p.h + 1) / 2;
    const uint8_t* planes[3] = {p.i420.data(), p.i420.data() + size_t(p.w) * p.h,
                                p.i420.data() + size_t(p.w) * p.h + size_t(cw) * ch};
    const uint32_t widths[3] = {p.w, cw, cw}, heights[3] = {p.h, ch, ch};
    unsigned long bytes = 0;
    for (auto _ : state) {
        // The compressor is created and destroyed on every iteration, so its setup is included in
        // the time.
        jpeg_compress_struct c{};
        jpeg_error_mgr errors{};
        c.err = jpeg_std_error(&errors);
        jpeg_create_compress(&c);
        unsigned char* output = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &output, &size);
        c.image_width = p.w;
        c.image_height = p.h;
        c.input_components = 3;
        c.in_color_space = JCS_YCbCr;
        jpeg_set_defaults(&c);
        // raw_data_in is set after jpeg_set_defaults, which would otherwise reset it; luma factors
        // of 2x2 against 1x1 chroma match I420's half-resolution planes and make each group 16
        // luma rows tall.
        c.raw_data_in = TRUE;
        c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 2;
        for (int i = 1; i < 3; ++i) {
            c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
        }
        jpeg_start_compress(&c, TRUE);
        // Each plane gets 16 row pointers; the chroma planes use only the first 8.
        JSAMPROW rows[3][16];
        JSAMPARRAY arrays[3] = {rows[0], rows[1], rows[2]};
        while (c.next_scanline < c.image_height) {
            for (int plane = 0; plane < 3; ++plane) {
                const uint32_t count = plane == 0 ? 16 : 8;
                // Chroma rows advance at half the luma rate: a luma scanline of 32 starts chroma
                // row 16.
                const uint32_t first = plane == 0 ? c.next_scanline : c.next_scanline / 2;
                for (uint32_t r = 0; r < count; ++r) {
                    // Rows past the end repeat the last one (libjpeg reads whole 16-row groups).
                    const uint32_t row = std::min(first + r, heights[plane] - 1);
                    // For a height of 180, the last group starts at 176; luma rows 180..191 point
                    // at row 179, and chroma rows 90..95 point at row 89.
                    rows[plane][r] =
                        const_cast<uint8_t*>(planes[plane]) + size_t(row) * widths[plane];
                }
            }
            // Each call consumes one 16-row group, advancing next_scanline by 16.
            jpeg_write_raw_data(&c, arrays, 16);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        // size is valid only after jpeg_finish_compress; the buffer libjpeg allocated is freed on
        // every iteration.
        bytes = size;
        benchmark::DoNotOptimize(output);
        std::free(output);
    }
    state.counters["jpeg_bytes"] = double(bytes);
}

// Registration happens at run time because each format is passed as an argument; Args appends
// /1920/1080 or /320/180 to the name, which is the form printRatios looks up.
void registerAll() {
    for (const auto& [name, format] : FORMATS) {
        benchmark::RegisterBenchmark((std::string("Ours/") + name).c_str(), BM_Ours, format)
            ->Args({1920, 1080})
            ->Args({320, 180});
#ifdef VIDEO_BENCH_HAVE_LIBYUV
        // Libyuv runs exist only when the library is built in; without them, printRatios skips
        // those lines.
        benchmark::RegisterBenchmark((std::string("Libyuv/") + name).c_str(), BM_Libyuv, format)
            ->Args({1920, 1080})
            ->Args({320, 180});
#endif
    }
    // This benchmark reports in milliseconds while the copy uses the default unit; ReportRuns
    // converts both to nanoseconds before they are compared.
    benchmark::RegisterBenchmark("JpegEncode/1920/1080", BM_JpegEncode1080)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Copy/1920/1080", BM_Copy1080);
    benchmark::RegisterBenchmark("Snapshot", BM_Snapshot)->Args({1920, 1080})->Args({320, 180});
    benchmark::RegisterBenchmark("LibjpegFromI420", BM_LibjpegFromI420)
        ->Args({1920, 1080})
        ->Args({320, 180});
}

// Keeps the time per iteration of every run, for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Only plain iteration runs with at least one iteration are kept, so aggregate rows are
    // ignored; a later run with the same name overwrites an earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                ns_[run.benchmark_name()] = run.GetAdjustedCPUTime() * nsPerUnit(run.time_unit);
            }
        }
    }
    void printRatios() const {
        std::printf("\nRatios of CPU times measured in this run (lower is faster):\n");
        for (const auto& [name, format] : FORMATS) {
            for (const char* size : {"1920/1080", "320/180"}) {
                const auto ours = ns_.find(std::string("Ours/") + name + "/" + size);
                const auto theirs = ns_.find(std::string("Libyuv/") + name + "/" + size);
                if (ours != ns_.end() && theirs != ns_.end()) {
                    std::printf("  %s %s: ours / libyuv = %.2f\n", name, size,
                                ours->second / theirs->second);
                }
            }
        }
        // The ratio is printed only when both runs exist, as they may not when a filter selects
        // only some benchmarks.
        const auto jpeg = ns_.find("JpegEncode/1920/1080");
        const auto copy = ns_.find("Copy/1920/1080");
        if (jpeg != ns_.end() && copy != ns_.end()) {
            std::printf("  JPEG encode 1920x1080 / copy of the same frame = %.1f\n",
                        jpeg->second / copy->second);
        }
        for (const char* size : {"1920/1080", "320/180"}) {
            const auto snapshot = ns_.find(std::string("Snapshot/") + size);
            const auto own = ns_.find(std::string("LibjpegFromI420/") + size);
            if (snapshot != ns_.end() && own != ns_.end()) {
                std::printf(
                    "  snapshot (conversion + encode) %s / libjpeg-turbo from I420 = %.2f\n", size,
                    snapshot->second / own->second);
            }
        }
    }

private:
    // Units other than ns, us and ms fall through to seconds.
    static double nsPerUnit(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond:
                return 1;
            case benchmark::kMicrosecond:
                return 1e3;
            case benchmark::kMillisecond:
                return 1e6;
            default:
                return 1e9;
        }
    }
    // Maps a benchmark name to its CPU time per iteration in nanoseconds.
    std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Benchmarks must be registered after Initialize and before they run.
    registerAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
