// Frames for the core's tests.
#include "TestScene.h"

#include <cmath>
#include <cstring>
#include <random>

#include <vexa.h>

namespace tamper_test {

Frame::Frame(int width, int height, int stride, int misalignment)
    : width_(width),
      height_(height),
      stride_(stride),
      storage_(vexa_malloc(static_cast<size_t>(height) * stride + 64, 0)),
      data_(static_cast<uint8_t*>(storage_) + misalignment) {
    // The whole allocation is zeroed, the spare bytes included, so nothing read around the frame
    // depends on what the memory held before.
    std::memset(storage_, 0, static_cast<size_t>(height) * stride + 64);
}

Frame::~Frame() {
    // storage_ is freed rather than data_, because data_ may sit misalignment bytes past the start
    // of the allocation.
    vexa_free(storage_);
}

// Copies every row at full stride, padding columns included, so tests compare whole buffers.
std::vector<uint8_t> Frame::bytes() const {
    return {data_, data_ + static_cast<size_t>(height_) * stride_};
}

void Frame::fill(uint8_t value) {
    std::memset(data_, value, static_cast<size_t>(height_) * stride_);
}

void Frame::fillNoise(uint32_t seed) {
    // A given seed always yields the same bytes, so a failing case repeats.
    std::mt19937 random(seed);
    for (size_t i = 0; i < static_cast<size_t>(height_) * stride_; ++i) {
        data_[i] = static_cast<uint8_t>(random());
    }
}

void Frame::fillMixedScene(uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < height_; ++y) {
        // x runs up to stride, so padding columns also receive the scene.
        for (int x = 0; x < stride_; ++x) {
            // Flat tiles, gently shaded tiles and textured tiles, 24 x 16 pixels each.
            const int tile = ((x / 24) * 7 + (y / 16) * 3) % 5;
            double value = 120;
            if (tile == 1) {
                value = 90 + 0.8 * x;
            } else if (tile == 2) {
                value = 128 + 60 * std::sin(x * 0.7) * std::cos(y * 0.5);
            } else if (tile >= 3) {
                value = 100 + tile * 10 + noise(random);
            }
            // The & 255 wraps rather than clamps: the shading at x = 300 gives 330, stored as 74.
            const int clamped = static_cast<int>(value) & 255;
            at(x, y) = static_cast<uint8_t>(clamped);
        }
    }
}

}  // namespace tamper_test
