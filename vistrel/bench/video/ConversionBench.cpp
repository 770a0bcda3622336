// I420 -> packed RGB/BGR at 1920x1080 and 320x180 against libyuv doing the same job (when
// found), and JPEG encode of a 1920x1080 RGB frame against a plain copy of that frame. Prints
// the ratios of the times measured in this run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "video/JpegEncDecExecutor.h"
#include "video/QuillonConvertedI420VideoBuffer.h"

#ifdef VIDEO_BENCH_HAVE_LIBYUV
#include <libyuv.h>
#endif

using namespace Corvane;

namespace {

struct Picture {
    uint32_t w, h;
    std::vector<uint8_t> i420;
    std::vector<uint8_t> out;
};

Picture& picture(uint32_t w, uint32_t h) {
    static std::map<std::pair<uint32_t, uint32_t>, Picture> pictures;
    auto& p = pictures[{w, h}];
    if (p.i420.empty()) {
        p.w = w;
        p.h = h;
        p.i420.resize(QuillonConvertedI420VideoBuffer::i420Size(w, h));
        std::mt19937 random(7);
        for (auto& b : p.i420) {
            b = static_cast<uint8_t>(random());
        }
        p.out.resize(size_t(w) * h * 3);
    }
    return p;
}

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
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * p.w * p.h);
}

#ifdef VIDEO_BENCH_HAVE_LIBYUV
// libyuv's RAW is R, G, B in memory and RGB24 is B, G, R.
void BM_Libyuv(benchmark::State& state, VideoSource::Format format) {
    auto& p = picture(uint32_t(state.range(0)), uint32_t(state.range(1)));
    const int w = int(p.w), h = int(p.h), cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint8_t* y = p.i420.data();
    const uint8_t* u = y + size_t(w) * h;
    const uint8_t* v = u + size_t(cw) * ch;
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

void BM_Copy1080(benchmark::State& state) {
    auto rgb = rgbPicture(1920, 1080);
    std::vector<uint8_t> copy(rgb.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), rgb.data(), rgb.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}

const std::pair<const char*, VideoSource::Format> FORMATS[] = {
    {"RgbBt601", VideoSource::RgbBt601},
    {"RgbBt709", VideoSource::RgbBt709},
    {"BgrBt601", VideoSource::BgrBt601},
    {"BgrBt709", VideoSource::BgrBt709},
};

void registerAll() {
    for (const auto& [name, format] : FORMATS) {
        benchmark::RegisterBenchmark((std::string("Ours/") + name).c_str(), BM_Ours, format)
            ->Args({1920, 1080})
            ->Args({320, 180});
#ifdef VIDEO_BENCH_HAVE_LIBYUV
        benchmark::RegisterBenchmark((std::string("Libyuv/") + name).c_str(), BM_Libyuv, format)
            ->Args({1920, 1080})
            ->Args({320, 180});
#endif
    }
    benchmark::RegisterBenchmark("JpegEncode/1920/1080", BM_JpegEncode1080)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Copy/1920/1080", BM_Copy1080);
}

// Keeps the time per iteration of every run, for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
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
        const auto jpeg = ns_.find("JpegEncode/1920/1080");
        const auto copy = ns_.find("Copy/1920/1080");
        if (jpeg != ns_.end() && copy != ns_.end()) {
            std::printf("  JPEG encode 1920x1080 / copy of the same frame = %.1f\n",
                        jpeg->second / copy->second);
        }
    }

private:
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
    std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    registerAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
