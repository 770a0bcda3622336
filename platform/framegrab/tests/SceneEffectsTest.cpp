// The scene control: its text both ways, and what each effect does to frames of every raw format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "SceneEffects.h"
#include "framegrab_scene.h"

using namespace framegrab;

namespace {

// Each accepted text is also written back with sceneControlText and parsed again, so the writer
// and parser must agree on effect and percent.
TEST(SceneControlText, ParsesTheCommandsAndRefusesTheRest) {
    // Surrounding spaces and a trailing newline are accepted; capitals, extra words, a missing
    // space or number, signs, trailing letters, leading zeros and values over 100 are refused, and
    // refused cases leave effect value-initialised and unchecked.
    const struct {
        const char* text;
        bool accepted;
        SceneEffect effect;
        uint32_t percent;
    } cases[] = {
        {"cover", true, SceneEffect::Cover, 0},
        {"blur\n", true, SceneEffect::Blur, 0},
        {"  dark  \n", true, SceneEffect::Dark, 0},
        {"clear", true, SceneEffect::Clear, 0},
        {"partial 40", true, SceneEffect::Partial, 40},
        {"partial  0", true, SceneEffect::Partial, 0},
        {"partial 100\n", true, SceneEffect::Partial, 100},
        {"partial 101", false, {}, 0},
        {"partial", false, {}, 0},
        {"partial -5", false, {}, 0},
        {"partial 4x", false, {}, 0},
        {"partial40", false, {}, 0},
        {"partial 0100", false, {}, 0},
        {"Cover", false, {}, 0},
        {"cover cover", false, {}, 0},
        {"", false, {}, 0},
        {"blurry", false, {}, 0},
    };
    for (const auto& c : cases) {
        const auto control = parseSceneControl(c.text);
        ASSERT_EQ(control.has_value(), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(control->effect, c.effect) << c.text;
            EXPECT_EQ(control->percent, c.percent) << c.text;
            const auto again = parseSceneControl(sceneControlText(*control));
            ASSERT_TRUE(again.has_value()) << c.text;
            EXPECT_EQ(again->effect, c.effect);
            EXPECT_EQ(again->percent, c.percent);
        }
    }
}

// The frame size used by every effect test below.
constexpr uint32_t W = 320;
constexpr uint32_t H = 180;

// A textured grey frame: a fine checkerboard of 40 and 200.
std::vector<uint8_t> checkerboard(uint32_t w, uint32_t h, size_t size) {
    // size may exceed w*h, so chroma or padding past the luma plane stays 128; 4-by-4 squares
    // alternate, e.g. x=5, y=0 gives 5/4 + 0 = 1, odd, so 200.
    std::vector<uint8_t> frame(size, 128);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            frame[y * w + x] = ((x / 4 + y / 4) % 2) ? 200 : 40;
        }
    }
    return frame;
}

bool nearCover(uint8_t v) {
    // Accepts the flat cover level give or take the noise amplitude the effect adds.
    return std::abs(v - COVER_Y) <= NOISE_LEVELS;
}

TEST(SceneEffects, CoverAndPartialLayTheHandOverTheLeftColumns) {
    // 100 is sent as Cover and the rest as Partial; the covered columns are W*percent/100, so 50%
    // gives 160, 25% gives 80 and 0% none.
    for (uint32_t percent : {100u, 50u, 25u, 0u}) {
        auto frame = checkerboard(W, H, W * H);
        const SceneControl control{percent == 100 ? SceneEffect::Cover : SceneEffect::Partial,
                                   percent};
        applySceneEffect(control, PixelFormat::Grey, frame.data(), W, H, 7);
        const uint32_t covered = W * percent / 100;
        int noisy = 0;
        for (uint32_t y = 0; y < H; ++y) {
            for (uint32_t x = 0; x < W; ++x) {
                const uint8_t v = frame[y * W + x];
                if (x < covered) {
                    ASSERT_TRUE(nearCover(v))
                        << percent << "% at " << x << "," << y << ": " << int(v);
                    noisy += v != COVER_Y;
                } else {
                    ASSERT_EQ(v, ((x / 4 + y / 4) % 2) ? 200 : 40)
                        << percent << "% at " << x << "," << y;
                }
            }
        }
        // The sensor noise is there: most covered pixels are off the flat value.
        EXPECT_GE(noisy, static_cast<int>(covered * H / 2)) << percent;
    }
}

TEST(SceneEffects, CoverColoursTheChromaOfI420AndUyvy) {
    // I420 at 320x180: 57600 luma bytes, then U and V planes of 160*90 = 14400 each, all starting
    // at 128.
    std::vector<uint8_t> i420(W * H + 2 * (W / 2) * (H / 2), 128);
    applySceneEffect({SceneEffect::Cover, 0}, PixelFormat::I420, i420.data(), W, H, 1);
    for (size_t i = 0; i < W * H; ++i) {
        ASSERT_TRUE(nearCover(i420[i])) << i;
    }
    for (size_t i = 0; i < (W / 2) * (H / 2); ++i) {
        ASSERT_EQ(i420[W * H + i], COVER_U) << i;
        ASSERT_EQ(i420[W * H + (W / 2) * (H / 2) + i], COVER_V) << i;
    }
    std::vector<uint8_t> uyvy(W * 2 * H, 128);
    // In UYVY each 4-byte group is U, Y, V, Y for two pixels; a row's first group is covered, and
    // its last group, bytes 636 to 639, lies right of the 50% line and keeps 128.
    applySceneEffect({SceneEffect::Partial, 50}, PixelFormat::Uyvy, uyvy.data(), W, H, 1);
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t* row = uyvy.data() + y * W * 2;
        ASSERT_EQ(row[0], COVER_U);
        ASSERT_TRUE(nearCover(row[1]));
        ASSERT_EQ(row[2], COVER_V);
        ASSERT_TRUE(nearCover(row[3]));
        // The right half keeps its samples.
        ASSERT_EQ(row[W * 2 - 4], 128);
        ASSERT_EQ(row[W * 2 - 1], 128);
    }
}

// The blur's spread, measured on a vertical edge: the derivative of the blurred row is the blur's
// kernel, whose standard deviation must be sigma 6 at 320 wide and 12 at 640.
TEST(SceneEffects, BlurIsAGaussianOfSigmaSixAt320Wide) {
    // Height follows 16:9: 180 at 320 wide and 360 at 640.
    for (uint32_t width : {320u, 640u}) {
        const uint32_t height = width * 9 / 16;
        std::vector<uint8_t> frame(width * height);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                frame[y * width + x] = x < width / 2 ? 20 : 220;
            }
        }
        applySceneEffect({SceneEffect::Blur, 0}, PixelFormat::Grey, frame.data(), width, height, 0);
        const uint8_t* row = frame.data() + (height / 2) * width;
        double mass = 0, mean = 0, square = 0;
        // The differences of the blurred step are the kernel scaled by the step height 200; mass
        // sums them, and mean and square gather the first and second moments about x = 0.
        for (uint32_t x = 0; x + 1 < width; ++x) {
            const double d = row[x + 1] - row[x];
            mass += d;
            mean += d * x;
            square += d * x * x;
        }
        mean /= mass;
        // The kernel's variance is E[x^2] minus E[x] squared.
        const double sigma = std::sqrt(square / mass - mean * mean);
        EXPECT_NEAR(mass, 200.0, 1.0) << width;
        EXPECT_NEAR(sigma, 6.0 * width / 320, 0.5) << width;
        // The step lies between x = width/2 - 1 and width/2, so its derivative is centred on
        // width/2 - 0.5, 159.5 at 320.
        EXPECT_NEAR(mean, width / 2 - 0.5, 1.0) << width;
    }
}

TEST(SceneEffects, DarkLeavesASixteenthOfTheLightAndClearNothing) {
    auto frame = checkerboard(W, H, W * H);
    const auto original = frame;
    // Clear must leave the frame byte for byte unchanged.
    applySceneEffect({SceneEffect::Clear, 0}, PixelFormat::Grey, frame.data(), W, H, 3);
    EXPECT_EQ(frame, original);
    applySceneEffect({SceneEffect::Dark, 0}, PixelFormat::Grey, frame.data(), W, H, 3);
    for (size_t i = 0; i < frame.size(); ++i) {
        // Dark keeps 16 plus a sixteenth of the rest: 200 gives 16 + 184/16 = 27 and 40 gives 16 +
        // 24/16 = 17, each within the noise amplitude.
        const int expected = 16 + (original[i] - 16) / 16;
        ASSERT_LE(std::abs(frame[i] - expected), NOISE_LEVELS) << i;
    }
}

}  // namespace
