// The scene control's effects on a raw frame, plane by plane.
#include "SceneEffects.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace framegrab {

namespace {

// One plane of samples: `step` bytes between neighbours in a row (2 or 4 inside UYVY).
struct Plane {
    uint8_t* data;
    uint32_t width;
    uint32_t height;
    size_t rowStride;
    size_t step;
    // Sample (x, y) lies y rows of rowStride bytes and x samples of step bytes past data. In a
    // UYVY row, luma x = 3 is byte 1 + 3 * 2 = 7, because the luma plane's data starts at byte 1.
    uint8_t& at(uint32_t x, uint32_t y) const { return data[y * rowStride + x * step]; }
};

// A xorshift generator made once per applySceneEffect call, so the same seed always gives the same
// noise.
class Noise {
public:
    // The multiply spreads neighbouring seeds apart, and the +1 gives seed 0 the non-zero state 1;
    // xorshift needs a non-zero state to produce anything but zeros.
    explicit Noise(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    int next() {  // -NOISE_LEVELS..NOISE_LEVELS
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        // The remainder modulo 2 * 2 + 1 = 5 lies in 0..4, and the shift moves it to -2..2.
        return static_cast<int>(state_ % (2 * NOISE_LEVELS + 1)) - NOISE_LEVELS;
    }

private:
    uint64_t state_;
};

// Noise and rounding can push a level below 0 or above 255, so the level is pinned to the byte
// range instead of wrapping.
uint8_t clampLevel(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Lays a flat value with noise (luma) or without (chroma) over the first `columns` columns.
void fill(const Plane& p, uint32_t columns, uint8_t value, Noise* noise) {
    // A count above the plane's width is cut to it, so Cover's full width never writes past the
    // end of a row.
    columns = std::min(columns, p.width);
    for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < columns; ++x) {
            // Chroma is passed without noise, so the covered colour stays exactly COVER_U/COVER_V
            // while luma varies by up to 2 levels.
            p.at(x, y) = noise ? clampLevel(value + noise->next()) : value;
        }
    }
}

// The lights going out: one sixteenth of the light above black, plus the sensor's noise.
void darken(const Plane& p, int black, Noise* noise) {
    for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            // Division truncates toward zero on both sides of black. Luma 240 gives 16 + 224 / 16
            // = 30, and chroma 64 gives 128 + (-64) / 16 = 124.
            const int v = black + (p.at(x, y) - black) / 16;
            p.at(x, y) = clampLevel(noise ? v + noise->next() : v);
        }
    }
}

// A Gaussian blur approximated by three box blurs whose widths give the same variance; each box
// is a running sum along a line with the edge samples repeated.
void boxLine(uint8_t* line, size_t step, uint32_t n, uint32_t radius, std::vector<int>& scratch) {
    // The line is copied first because the running sum reads samples ahead of the one being
    // overwritten.
    scratch.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        scratch[i] = line[i * step];
    }
    // Indices outside 0..n-1 repeat the edge sample, so the window always holds 2 * radius + 1
    // values, even when radius exceeds the line. A one-sample line comes out unchanged.
    const auto sample = [&](int64_t i) { return scratch[std::clamp<int64_t>(i, 0, n - 1)]; };
    const int width = static_cast<int>(2 * radius + 1);
    int sum = 0;
    for (int64_t i = -static_cast<int64_t>(radius); i <= radius; ++i) {
        sum += sample(i);
    }
    for (uint32_t i = 0; i < n; ++i) {
        // Each output is the rounded mean of the window centred on i. The window then slides by
        // adding sample i + radius + 1 and dropping sample i - radius.
        line[i * step] = static_cast<uint8_t>((sum + width / 2) / width);
        sum +=
            sample(static_cast<int64_t>(i) + radius + 1) - sample(static_cast<int64_t>(i) - radius);
    }
}

void blur(const Plane& p, double sigma) {
    if (sigma <= 0.0 || p.width == 0 || p.height == 0) {
        return;
    }
    constexpr int passes = 3;
    // These are box widths whose combined variance matches sigma. Sigma 6 gives ideal sqrt(145) ≈
    // 12.04, lower 11 once made odd, and upper 13. lowerCount is then round(-72 / -48 = 1.5) = 2,
    // so two passes use radius 5 and one uses radius 6.
    const double ideal = std::sqrt(12.0 * sigma * sigma / passes + 1.0);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) {
        --lower;
    }
    const int upper = lower + 2;
    const int lowerCount = static_cast<int>(std::lround(
        (12.0 * sigma * sigma - passes * lower * lower - 4.0 * passes * lower - 3.0 * passes) /
        (-4.0 * lower - 4.0)));
    std::vector<int> scratch;
    for (int pass = 0; pass < passes; ++pass) {
        const uint32_t radius =
            static_cast<uint32_t>(((pass < lowerCount ? lower : upper) - 1) / 2);
        // Each pass blurs every row and then every column, so together the passes blur in both
        // directions.
        for (uint32_t y = 0; y < p.height; ++y) {
            boxLine(&p.at(0, y), p.step, p.width, radius, scratch);
        }
        for (uint32_t x = 0; x < p.width; ++x) {
            boxLine(&p.at(x, 0), p.rowStride, p.height, radius, scratch);
        }
    }
}

}  // namespace

void applySceneEffect(const SceneControl& control, PixelFormat format, uint8_t* data,
                      uint32_t width, uint32_t height, uint64_t seed) {
    if (control.effect == SceneEffect::Clear || format == PixelFormat::Jpeg || width == 0 ||
        height == 0) {
        return;
    }
    // Chroma sizes round up, as in the library's tight layout: a width of 5 has 3 chroma columns.
    const uint32_t halfWidth = (width + 1) / 2;
    const uint32_t halfHeight = (height + 1) / 2;
    // Grey uses only this luma plane; I420 and UYVY add chroma planes, and UYVY also replaces
    // luma.
    Plane luma{data, width, height, width, 1};
    Plane chroma[2] = {};
    size_t chromaPlanes = 0;
    if (format == PixelFormat::I420) {
        uint8_t* u = data + static_cast<size_t>(width) * height;
        chroma[0] = {u, halfWidth, halfHeight, halfWidth, 1};
        chroma[1] = {u + static_cast<size_t>(halfWidth) * halfHeight, halfWidth, halfHeight,
                     halfWidth, 1};
        chromaPlanes = 2;
    } else if (format == PixelFormat::Uyvy) {
        // A UYVY row holds U Y V Y for every two pixels. Luma sits every 2 bytes from byte 1, U
        // every 4 bytes from byte 0, and V every 4 bytes from byte 2.
        const size_t row = static_cast<size_t>(halfWidth) * 4;
        luma = {data + 1, width, height, row, 2};
        chroma[0] = {data, halfWidth, height, row, 4};
        chroma[1] = {data + 2, halfWidth, height, row, 4};
        chromaPlanes = 2;
    }
    const uint8_t coverChroma[2] = {COVER_U, COVER_V};
    // One generator serves the whole call, so each luma sample draws the next value of a single
    // sequence rather than each row restarting it.
    Noise noise(seed);
    switch (control.effect) {
        case SceneEffect::Cover:
        case SceneEffect::Partial: {
            const uint32_t percent = control.effect == SceneEffect::Cover ? 100 : control.percent;
            // The count rounds to the nearest column. Width 640 at 25 % gives (16000 + 50) / 100 =
            // 160 columns, and the chroma planes cover (160 + 1) / 2 = 80.
            const uint32_t columns =
                static_cast<uint32_t>((static_cast<uint64_t>(width) * percent + 50) / 100);
            fill(luma, columns, COVER_Y, &noise);
            for (size_t c = 0; c < chromaPlanes; ++c) {
                fill(chroma[c], (columns + 1) / 2, coverChroma[c], nullptr);
            }
            break;
        }
        case SceneEffect::Blur: {
            // Sigma scales with the width, so width 640 gives 12. The half-width chroma planes get
            // half of that, 6.
            const double sigma = BLUR_SIGMA_AT_320 * width / 320.0;
            blur(luma, sigma);
            for (size_t c = 0; c < chromaPlanes; ++c) {
                blur(chroma[c], sigma / 2);
            }
            break;
        }
        case SceneEffect::Dark:
            darken(luma, 16, &noise);
            for (size_t c = 0; c < chromaPlanes; ++c) {
                darken(chroma[c], 128, nullptr);
            }
            break;
        case SceneEffect::Clear:
            break;
    }
}

}  // namespace framegrab
