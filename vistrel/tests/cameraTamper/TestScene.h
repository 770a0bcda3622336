// Frames for the core's tests: aligned (or deliberately misaligned) buffers and scenes.
#ifndef TEST_SCENE_H
#define TEST_SCENE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamper_test {

// A frame of height rows of stride bytes, `misalignment` bytes after a 64-byte boundary.
class Frame {
public:
    Frame(int width, int height, int stride, int misalignment = 0);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    uint8_t* data() { return data_; }
    uint8_t& at(int x, int y) { return data_[static_cast<ptrdiff_t>(y) * stride_ + x]; }
    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    std::vector<uint8_t> bytes() const;

    void fill(uint8_t value);
    // Any value at every pixel.
    void fillNoise(uint32_t seed);
    // A camera-like mixture: smooth shading, textured patches and flat areas.
    void fillMixedScene(uint32_t seed);

private:
    int width_, height_, stride_;
    void* storage_;
    uint8_t* data_;
};

}  // namespace tamper_test

#endif
