// tpr_detect against the same pipeline built from OpenCV (LUT, 16-bit Sobel dx and dy, absolute
// values, the same magnitude scaling, threshold, countNonZero per block), written several ways,
// on the same camera-like frames, and against one plain read pass over the frame. Every
// formulation must give tpr_detect's block percentages; the ratios of the times are printed at
// the end: to the fastest OpenCV formulation, to the cv::abs one, and to the read pass.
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

// The ways of writing the magnitude-and-threshold part in OpenCV. All give the same flat mask:
// with T the edge threshold (1..127 here), min(255, (|gx| + |gy|) / 2) < T exactly when
// |gx| + |gy| < 2T, and, as 2T <= 255, also when the 8-bit saturated sum of the 8-bit
// saturated absolute values is below 2T.
enum class Formulation {
    Abs,               // cv::abs, drop the odd bit, convertTo(0.5), compare: the first version
    AbsdiffConvert,    // absdiff against a zero matrix, convertTo(0.5, -0.25) truncates, compare
    AbsdiffCompare16,  // absdiff against a zero matrix, add, compare the 16-bit sum with 2T
    ConvertScaleAbs,   // convertScaleAbs to 8 bits, saturating add, compare with 2T
    SpatialGradient    // dx and dy in one pass (cv::spatialGradient), then as ConvertScaleAbs
};

struct FormulationName {
    Formulation formulation;
    const char* name;
};
constexpr FormulationName FORMULATIONS[] = {
    {Formulation::Abs, "opencv_abs"},
    {Formulation::AbsdiffConvert, "opencv_absdiff_convert"},
    {Formulation::AbsdiffCompare16, "opencv_absdiff_compare16"},
    {Formulation::ConvertScaleAbs, "opencv_convertscaleabs"},
    {Formulation::SpatialGradient, "opencv_spatialgradient"},
};

class OpenCvPipeline {
public:
    OpenCvPipeline(int width, int height, Formulation formulation)
        : width_(width), height_(height), formulation_(formulation) {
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
        const cv::Rect innerArea(UNIT, 1, width_ - 2 * UNIT, height_ - 2);
        const cv::Mat inner = mapped_(innerArea);
        const int twiceThreshold = 2 * PARAM.edgeThreshold;
        if (formulation_ == Formulation::SpatialGradient) {
            // It treats the image it is given as whole (no reads outside it): give it the inner
            // area with one pixel around and keep the inside of the result.
            const cv::Rect around(innerArea.x - 1, 0, innerArea.width + 2, height_);
            cv::spatialGradient(mapped_(around), dxAround_, dyAround_, 3);
            dx_ = dxAround_(cv::Rect(1, 1, innerArea.width, innerArea.height));
            dy_ = dyAround_(cv::Rect(1, 1, innerArea.width, innerArea.height));
        } else {
            cv::Sobel(inner, dx_, CV_16S, 1, 0, 3);
            cv::Sobel(inner, dy_, CV_16S, 0, 1, 3);
        }
        switch (formulation_) {
            case Formulation::Abs:
                sum_ = cv::abs(dx_);
                absY_ = cv::abs(dy_);
                cv::add(sum_, absY_, sum_);
                // (|gx| + |gy|) / 2 truncated, saturated to 8 bits: drop the odd bit, then halve.
                cv::bitwise_and(sum_, cv::Scalar(1), odd_);
                cv::subtract(sum_, odd_, sum_);
                sum_.convertTo(magnitude_, CV_8U, 0.5);
                cv::compare(magnitude_, PARAM.edgeThreshold, mask_, cv::CMP_LT);
                break;
            case Formulation::AbsdiffConvert:
                sumOfAbsdiffs();
                // s / 2 - 1/4 rounds to s / 2 truncated, for even and odd s alike.
                sum_.convertTo(magnitude_, CV_8U, 0.5, -0.25);
                cv::compare(magnitude_, PARAM.edgeThreshold, mask_, cv::CMP_LT);
                break;
            case Formulation::AbsdiffCompare16:
                sumOfAbsdiffs();
                cv::compare(sum_, twiceThreshold, mask_, cv::CMP_LT);
                break;
            case Formulation::ConvertScaleAbs:
            case Formulation::SpatialGradient:
                cv::convertScaleAbs(dx_, absX8_);
                cv::convertScaleAbs(dy_, absY8_);
                cv::add(absX8_, absY8_, absX8_);
                cv::compare(absX8_, twiceThreshold, mask_, cv::CMP_LT);
                break;
        }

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
    // sum_ = |dx| + |dy|, the absolute values taken with absdiff against a zero matrix.
    void sumOfAbsdiffs() {
        if (zero_.size() != dx_.size()) {
            zero_ = cv::Mat::zeros(dx_.size(), CV_16S);
        }
        cv::absdiff(dx_, zero_, sum_);
        cv::absdiff(dy_, zero_, absY_);
        cv::add(sum_, absY_, sum_);
    }

    int width_, height_;
    Formulation formulation_;
    cv::Mat lut_, mapped_, dx_, dy_, dxAround_, dyAround_, sum_, absY_, odd_, magnitude_, mask_;
    cv::Mat zero_, absX8_, absY8_;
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
    const std::vector<int> tprRatios(info->blockRatio, info->blockRatio + GRID * GRID);
    for (const auto& [formulation, name] : FORMULATIONS) {
        OpenCvPipeline pipeline(s.width, s.height, formulation);
        std::vector<int> cvRatios;
        const int cvResult = pipeline.run(f.sceneMat(), cvRatios);
        if (tprRatios != cvRatios || tprResult != cvResult) {
            why = std::string("tpr_detect and ") + name + " disagree at " + sizeName(s);
            return false;
        }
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

void openCv(benchmark::State& state, Size s, Formulation formulation) {
    Fixture f(s);
    OpenCvPipeline pipeline(s.width, s.height, formulation);
    const cv::Mat frame = f.sceneMat();
    std::vector<int> ratios;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pipeline.run(frame, ratios));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * s.width * s.height);
}

// One read of every byte of the frame (summed 8 bytes at a time, which the compiler vectorises):
// the least any pass over the frame costs.
void readPass(benchmark::State& state, Size s) {
    Fixture f(s);
    std::memcpy(f.work.get(), f.scene.data(), f.scene.size());
    const uint8_t* bytes = f.work.get();
    const size_t words = f.scene.size() / sizeof(uint64_t);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (size_t i = 0; i < words; ++i) {
            uint64_t word;
            std::memcpy(&word, bytes + i * sizeof word, sizeof word);
            sum += word;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * s.width * s.height);
}

// Keeps each run's time per iteration so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                cpuTimes_[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const double* cpu(const std::string& name) const {
        const auto found = cpuTimes_.find(name);
        return found != cpuTimes_.end() ? &found->second : nullptr;
    }
    // On a shared machine the CPU-time ratio is the steadier of the two.
    void printRatios() const {
        std::printf("\nRatios of CPU times in this run (higher is better for tpr_detect):\n");
        std::printf("  %-10s %-26s %9s %11s %13s\n", "size", "fastest OpenCV", "fastest",
                    "opencv_abs", "core / read");
        for (const Size& s : SIZES) {
            const std::string size = "/" + sizeName(s);
            const double* tpr = cpu("tpr_detect" + size);
            const double* read = cpu("read_pass" + size);
            const double* abs = cpu(std::string("opencv_abs") + size);
            const char* fastestName = nullptr;
            double fastest = 0;
            for (const auto& [formulation, name] : FORMULATIONS) {
                const double* t = cpu(name + size);
                if (t != nullptr && (fastestName == nullptr || *t < fastest)) {
                    fastest = *t;
                    fastestName = name;
                }
            }
            if (tpr == nullptr || fastestName == nullptr || abs == nullptr || read == nullptr) {
                continue;
            }
            std::printf("  %-10s %-26s %8.2fx %10.2fx %12.2fx\n", sizeName(s).c_str(), fastestName,
                        fastest / *tpr, *abs / *tpr, *tpr / *read);
        }
    }

private:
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
        for (const auto& [formulation, name] : FORMULATIONS) {
            benchmark::RegisterBenchmark((name + ("/" + sizeName(s))).c_str(), openCv, s,
                                         formulation);
        }
        benchmark::RegisterBenchmark(("read_pass/" + sizeName(s)).c_str(), readPass, s);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
