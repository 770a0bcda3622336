// Detection quality on real footage: runs the per-frame core and the detector's judgement over a
// clip (raw 8-bit grey frames at 3 fps) and over the same clip turned into tampering, and prints,
// per scenario, the share of frames the core answered "covered", the share judged tampered, and
// the time to the first alarm.
//
//   vistrel_detection_quality FRAMES.raw WIDTH HEIGHT [SENSITIVITY CHANGERATIO JUDGEMENTTIME]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "vca/cameraTamper/CameraTamperingDetector.h"
#include "vca/cameraTamper/tpr_detect.h"
#include "vexa.h"

namespace {

using Frame = std::vector<uint8_t>;
using Transform = std::function<void(Frame&, int width, int height, size_t index)>;

// Reads frames of width * height bytes back to back; a trailing partial frame fails the read and
// is dropped, and a missing file gives an empty vector.
std::vector<Frame> readFrames(const char* path, int width, int height) {
    std::ifstream file(path, std::ios::binary);
    std::vector<Frame> frames;
    // One buffer is reused for every read; push_back stores a copy of it.
    Frame frame(static_cast<size_t>(width) * static_cast<size_t>(height));
    while (file.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()))) {
        frames.push_back(frame);
    }
    return frames;
}

// Separable Gaussian blur: a normalised 1-D kernel of radius ceil(3 sigma) runs along the rows
// into a double buffer, then along the columns back into the frame, with border pixels repeated
// outside the picture; sigma 2 gives radius 6 and 13 taps.
void gaussianBlur(Frame& frame, int width, int height, double sigma) {
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel(static_cast<size_t>(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel[static_cast<size_t>(i + radius)] = std::exp(-(i * i) / (2 * sigma * sigma));
        sum += kernel[static_cast<size_t>(i + radius)];
    }
    // Weights summing to 1 keep flat areas at their level.
    for (double& k : kernel) {
        k /= sum;
    }
    // The row pass keeps full precision, so rounding to 8 bits happens only once, in the column
    // pass.
    std::vector<double> tmp(frame.size());
    // Clamps an index into 0..n-1, which repeats the edge pixel.
    auto at = [](int v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : v; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double acc = 0;
            for (int i = -radius; i <= radius; ++i) {
                acc += kernel[static_cast<size_t>(i + radius)] * frame[static_cast<size_t>(y * width + at(x + i, width))];
            }
            tmp[static_cast<size_t>(y * width + x)] = acc;
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double acc = 0;
            for (int i = -radius; i <= radius; ++i) {
                acc += kernel[static_cast<size_t>(i + radius)] * tmp[static_cast<size_t>(at(y + i, height) * width + x)];
            }
            // A weighted average of values in 0..255 with weights summing to 1 stays in that
            // range.
            frame[static_cast<size_t>(y * width + x)] = static_cast<uint8_t>(std::lround(acc));
        }
    }
}

uint8_t clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A flat field of the given level with sensor noise over the leftmost share of the picture.
Transform cover(int level, double share) {
    return [level, share](Frame& frame, int width, int height, size_t index) {
        // Seeding with the frame index makes the noise differ from frame to frame yet repeat from
        // run to run: frame 0 uses seed 1, frame 1 seed 7920.
        std::mt19937 noise(static_cast<uint32_t>(index) * 7919u + 1u);
        std::uniform_int_distribution<int> jitter(-2, 2);
        // Share 0.25 on a width of 640 covers the leftmost 160 columns; share 1.0 covers whole
        // rows.
        const int coveredWidth = static_cast<int>(width * share);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < coveredWidth; ++x) {
                frame[static_cast<size_t>(y * width + x)] = clamp(level + jitter(noise));
            }
        }
    };
}

// Low-contrast haze: the picture blended into a bright veil.
Transform haze(double keep) {
    return [keep](Frame& frame, int, int, size_t) {
        for (uint8_t& p : frame) {
            // Each pixel moves toward 200, keeping only keep of its contrast: with keep 0.25, 0
            // becomes 150 and 255 becomes 214.
            p = clamp(static_cast<int>(std::lround(keep * p + (1 - keep) * 200)));
        }
    };
}

struct Result {
    double rawShare;
    double judgedShare;
    double firstAlarmSeconds;  // negative: no alarm
};

// Each scenario opens its own handle and detector, so no state carries over from one scenario to
// the next.
Result evaluate(const std::vector<Frame>& frames, int width, int height, const Transform& transform,
                int sensitivity, int changeRatio, int32_t judgementTime) {
    // tpr_detect reads rows at the aligned stride, while the frames are packed at width, hence the
    // row-by-row copy below.
    const int32_t stride = vexa_align(width);
    TprImageSize size{width, height, stride};
    TprBlockGrid grid{10, 10};
    // The first field is the edge threshold. Sensitivity maps to it by (s + 4) / 5, rounding up:
    // 50 gives 10, 1 gives 1, 100 gives 20.
    TprParam param{static_cast<int32_t>((sensitivity + 4) / 5), 95, changeRatio};
    TprHandle* handle = tpr_open(&size, &grid, &param);
    if (handle == nullptr) {
        std::fprintf(stderr, "tpr_open refused %dx%d\n", width, height);
        // Exits before the buffer is allocated, so nothing needs freeing.
        std::exit(1);
    }
    auto* buffer = static_cast<uint8_t*>(vexa_malloc(static_cast<size_t>(stride) * static_cast<size_t>(height), 0));
    Corvane::Analytics::Vca::CameraTamperingDetector detector;
    detector.init({10, 10, 95});
    detector.setJudgementTime(judgementTime);
    size_t raw = 0;
    size_t judged = 0;
    double firstAlarm = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
        // Works on a copy so the transform never alters the clip that later scenarios reuse.
        Frame frame = frames[i];
        if (transform) {
            transform(frame, width, height, i);
        }
        for (int y = 0; y < height; ++y) {
            std::memcpy(buffer + static_cast<size_t>(y) * static_cast<size_t>(stride),
                        frame.data() + static_cast<size_t>(y) * static_cast<size_t>(width), static_cast<size_t>(width));
        }
        // Only an answer of 1 counts as covered; any other value counts as not covered, both here
        // and for the detector.
        const int answer = tpr_detect(handle, buffer);
        raw += answer == 1;
        // Timestamps of 333333 µs per frame, from zero, replay the clip at 3 fps, so the judgement
        // time runs in clip time rather than wall time.
        const auto now = Corvane::Analytics::Vca::DetectionTimer::TimePoint(
            std::chrono::microseconds(static_cast<int64_t>(i) * 333333));
        const int32_t state = detector.judgeDuration(answer == 1 ? 1 : 0, now);
        judged += state == 1;
        if (state == 1 && firstAlarm < 0) {
            // Frame index divided by the frame rate: frame 60 is at 20 s.
            firstAlarm = static_cast<double>(i) / 3.0;
        }
    }
    vexa_free(buffer);
    tpr_close(handle);
    // main rejects an empty clip, so the frame count is never zero here.
    return {100.0 * static_cast<double>(raw) / static_cast<double>(frames.size()),
            100.0 * static_cast<double>(judged) / static_cast<double>(frames.size()), firstAlarm};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FRAMES.raw WIDTH HEIGHT [SENSITIVITY CHANGERATIO JUDGEMENTTIME]\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    // Defaults are sensitivity 50, change ratio 50 and judgement time 20 s.
    const int sensitivity = argc > 4 ? std::atoi(argv[4]) : 50;
    const int changeRatio = argc > 5 ? std::atoi(argv[5]) : 50;
    const int judgementTime = argc > 6 ? std::atoi(argv[6]) : 20;
    const std::vector<Frame> frames = readFrames(argv[1], width, height);
    if (frames.empty()) {
        std::fprintf(stderr, "no frames in %s\n", argv[1]);
        return 1;
    }
    // Initialised once, before any vexa_malloc in evaluate, and terminated after the last
    // scenario.
    vexa_initialize();
    // A null transform means the footage is used unchanged, since evaluate checks it before
    // calling.
    const struct {
        const char* name;
        Transform transform;
    } scenarios[] = {
        {"normal footage", nullptr},
        {"defocus, blur sigma 1", [](Frame& f, int w, int h, size_t) { gaussianBlur(f, w, h, 1); }},
        {"defocus, blur sigma 2", [](Frame& f, int w, int h, size_t) { gaussianBlur(f, w, h, 2); }},
        {"defocus, blur sigma 4", [](Frame& f, int w, int h, size_t) { gaussianBlur(f, w, h, 4); }},
        {"defocus, blur sigma 8", [](Frame& f, int w, int h, size_t) { gaussianBlur(f, w, h, 8); }},
        {"uniform grey cover + noise", cover(128, 1.0)},
        {"uniform dark cover + noise", cover(16, 1.0)},
        {"fog, 25 % contrast", haze(0.25)},
        {"fog, 10 % contrast", haze(0.10)},
        {"partial cover 25 %", cover(128, 0.25)},
        {"partial cover 50 %", cover(128, 0.50)},
        {"partial cover 75 %", cover(128, 0.75)},
    };
    std::printf("%zu frames of %dx%d at 3 fps (%.0f s); Sensitivity %d, ChangeRatio %d, JudgementTime %d s\n\n",
                frames.size(), width, height, static_cast<double>(frames.size()) / 3.0, sensitivity, changeRatio,
                judgementTime);
    std::printf("| scenario | frames answered covered | frames judged tampered | first alarm |\n");
    std::printf("|---|---|---|---|\n");
    for (const auto& scenario : scenarios) {
        const Result result = evaluate(frames, width, height, scenario.transform, sensitivity, changeRatio,
                                       judgementTime);
        char alarm[32];
        if (result.firstAlarmSeconds < 0) {
            std::snprintf(alarm, sizeof alarm, "none");
        } else {
            std::snprintf(alarm, sizeof alarm, "%.1f s", result.firstAlarmSeconds);
        }
        // Prints one row of the Markdown table whose header was written above.
        std::printf("| %s | %.0f %% | %.0f %% | %s |\n", scenario.name, result.rawShare, result.judgedShare, alarm);
    }
    vexa_terminate();
    return 0;
}
