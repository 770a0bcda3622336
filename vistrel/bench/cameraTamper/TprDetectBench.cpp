// tpr_detect against the same pipeline built from OpenCV (LUT, 16-bit Sobel dx and dy, absolute
// values, the same magnitude scaling, threshold, countNonZero per block) on the same
// camera-like frames. Both must give the same block percentages; the ratio of their times is
// printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vexa.h>

#include "CameraScene.h"
#include "tpr_detect.h"

namespace {

constexpr int GRID = 10;
constexpr int UNIT = 16;
constexpr TprParam PARAM = {10, 95, 50};

struct Size {
    int width, height;
};
constexpr Size SIZES[] = {{320, 180}, {480, 270}, {1920, 1080}};

std::string sizeName(const Size& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// Block sizes: `units` units over `count` blocks, the extra ones in the middle.
std::vector<int> split(int units, int count, int unit) {
    std::vector<int> sizes(count, units / count * unit);
    const int extra = units % count;
    for (int i = (count - extra + 1) / 2, n = 0; n < extra; ++i, ++n) {
        sizes[i] += unit;
    }
    return sizes;
}

class OpenCvPipeline {
public:
    OpenCvPipeline(int width, int height) : width_(width), height_(height) {
        lut_ = cv::Mat(1, 256, CV_8U);
        for (int x = 0; x < 256; ++x) {
            lut_.at<uint8_t>(x) =
                static_cast<uint8_t>(std::floor(255.0 * std::log2(1.0 + x) / 8.0 + 0.5));
        }
        widths_ = split(((width - 2 * UNIT) + UNIT - 1) / UNIT, GRID, UNIT);
        heights_ = split(height - 2, GRID, 1);
    }

    // Ratios of the 100 blocks and the decision, for the frame given (not changed).
    int run(const cv::Mat& frame, std::vector<int>& ratios) {
        cv::LUT(frame, lut_, mapped_);
        // Inner area: the frame without one row at top and bottom and one unit at each side;
        // the Sobel reads the real neighbours around it.
        const cv::Mat inner = mapped_(cv::Rect(UNIT, 1, width_ - 2 * UNIT, height_ - 2));
        cv::Sobel(inner, dx_, CV_16S, 1, 0, 3);
        cv::Sobel(inner, dy_, CV_16S, 0, 1, 3);
        sum_ = cv::abs(dx_);
        absY_ = cv::abs(dy_);
        cv::add(sum_, absY_, sum_);
        // (|gx| + |gy|) / 2 truncated, saturated to 8 bits: drop the odd bit, then halve exactly.
        cv::bitwise_and(sum_, cv::Scalar(1), odd_);
        cv::subtract(sum_, odd_, sum_);
        sum_.convertTo(magnitude_, CV_8U, 0.5);
        cv::compare(magnitude_, PARAM.edgeThreshold, mask_, cv::CMP_LT);

        ratios.assign(GRID * GRID, 0);
        int covered = 0;
        // Blocks span the aligned inner width; beyond the inner area the mask is zero.
        int top = 0;
        for (int r = 0; r < GRID; ++r) {
            int left = 0;
            for (int c = 0; c < GRID; ++c) {
                const int first = c == 0 ? 1 : 0;
                const int end = c == GRID - 1 ? widths_[c] - 1 : widths_[c];
                const int x0 = left + first;
                const int x1 = std::min(left + end, mask_.cols);
                const int count =
                    x1 > x0 ? cv::countNonZero(mask_(cv::Rect(x0, top, x1 - x0, heights_[r]))) : 0;
                const int ratio = count * 100 / (heights_[r] * (end - first));
                ratios[r * GRID + c] = ratio;
                covered += ratio >= PARAM.blockThreshold;
                left += widths_[c];
            }
            top += heights_[r];
        }
        return static_cast<float>(covered) / (GRID * GRID) >=
               static_cast<float>(PARAM.changeRatio / 100.0);
    }

private:
    int width_, height_;
    cv::Mat lut_, mapped_, dx_, dy_, sum_, absY_, odd_, magnitude_, mask_;
    std::vector<int> widths_, heights_;
};

struct VexaFree {
    void operator()(void* p) const { vexa_free(p); }
};

// The scene at one size, and the aligned frame tpr_detect works on in place.
struct Fixture {
    explicit Fixture(const Size& s)
        : size(s),
          stride(vexa_align(s.width)),
          scene(tamper_bench::cameraScene(s.width, s.height, stride)),
          work(static_cast<uint8_t*>(vexa_malloc(scene.size(), 0))) {}
    Size size;
    int stride;
    std::vector<uint8_t> scene;
    std::unique_ptr<uint8_t, VexaFree> work;
    cv::Mat sceneMat() { return cv::Mat(size.height, size.width, CV_8U, scene.data(), stride); }
};

struct TprSession {
    explicit TprSession(const Size& s) {
        const TprImageSize size = {s.width, s.height, vexa_align(s.width)};
        const TprBlockGrid grid = {GRID, GRID};
        handle = tpr_open(&size, &grid, &PARAM);
    }
    ~TprSession() {
        if (handle != nullptr) {
            tpr_close(handle);
        }
    }
    TprHandle* handle;
};

// Both pipelines on the scene must agree before any time is worth measuring.
bool sameResults(const Size& s, std::string& why) {
    Fixture f(s);
    TprSession session(s);
    if (session.handle == nullptr) {
        why = "tpr_open refused " + sizeName(s);
        return false;
    }
    std::memcpy(f.work.get(), f.scene.data(), f.scene.size());
    const int tprResult = tpr_detect(session.handle, f.work.get());
    TprDetectInformation* info = nullptr;
    tpr_getDetectInformation(session.handle, &info);
    OpenCvPipeline pipeline(s.width, s.height);
    std::vector<int> cvRatios;
    const int cvResult = pipeline.run(f.sceneMat(), cvRatios);
    const std::vector<int> tprRatios(info->blockRatio, info->blockRatio + GRID * GRID);
    if (tprRatios != cvRatios || tprResult != cvResult) {
        why = "tpr_detect and OpenCV disagree at " + sizeName(s);
        return false;
    }
    int covered = 0;
    for (int r : tprRatios) {
        covered += r >= PARAM.blockThreshold;
    }
    std::printf("%s: identical block percentages, %d of 100 blocks covered, result %d\n",
                sizeName(s).c_str(), covered, tprResult);
    return true;
}

void tprDetect(benchmark::State& state, Size s) {
    Fixture f(s);
    TprSession session(s);
    if (session.handle == nullptr) {
        state.SkipWithError("tpr_open refused the size");
        return;
    }
    for (auto _ : state) {
        // tpr_detect maps the frame in place: each pass starts from a fresh copy, made outside
        // the measured time (the OpenCV pipeline's lookup writes a new image instead).
        state.PauseTiming();
        std::memcpy(f.work.get(), f.scene.data(), f.scene.size());
        state.ResumeTiming();
        benchmark::DoNotOptimize(tpr_detect(session.handle, f.work.get()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * s.width * s.height);
}

void openCv(benchmark::State& state, Size s) {
    Fixture f(s);
    OpenCvPipeline pipeline(s.width, s.height);
    const cv::Mat frame = f.sceneMat();
    std::vector<int> ratios;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pipeline.run(frame, ratios));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * s.width * s.height);
}

// Keeps each run's time per iteration so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                realTimes_[run.benchmark_name()] = run.GetAdjustedRealTime();
                cpuTimes_[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // On a shared machine the CPU-time ratio is the steadier of the two.
    void printRatios() const {
        std::printf("\nOpenCV time / tpr_detect time (higher is better for tpr_detect):\n");
        std::printf("  %-10s %10s %10s\n", "size", "cpu time", "real time");
        for (const Size& s : SIZES) {
            const std::string tpr = "tpr_detect/" + sizeName(s);
            const std::string cv = "opencv/" + sizeName(s);
            if (realTimes_.count(tpr) == 0 || realTimes_.count(cv) == 0) {
                continue;
            }
            std::printf("  %-10s %9.2fx %9.2fx\n", sizeName(s).c_str(),
                        cpuTimes_.at(cv) / cpuTimes_.at(tpr),
                        realTimes_.at(cv) / realTimes_.at(tpr));
        }
    }

private:
    std::map<std::string, double> realTimes_;
    std::map<std::string, double> cpuTimes_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    cv::setNumThreads(1);
    bool agree = true;
    for (const Size& s : SIZES) {
        std::string why;
        if (!sameResults(s, why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            agree = false;
        }
    }
    if (!agree) {
        return 1;
    }
    for (const Size& s : SIZES) {
        benchmark::RegisterBenchmark(("tpr_detect/" + sizeName(s)).c_str(), tprDetect, s);
        benchmark::RegisterBenchmark(("opencv/" + sizeName(s)).c_str(), openCv, s);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
