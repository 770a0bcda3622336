// Every fast kernel set against the scalar reference on random images of many shapes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "VexaKernels.h"
#include "vexa.h"

namespace {

using vexa::Kernels;

// Keeps only the sets this build and processor have, in the order SSE2, AVX2, AVX-512, NEON.
std::vector<const Kernels*> fastKernelSets() {
    std::vector<const Kernels*> sets;
    for (const Kernels* kernels :
         {vexa::sse2Kernels(), vexa::avx2Kernels(), vexa::avx512Kernels(), vexa::neonKernels()}) {
        if (kernels != nullptr) {
            sets.push_back(kernels);
        }
    }
    return sets;
}

// An image inside a larger aligned allocation: one guard row above and below, guard bytes
// around every row, the first pixel at a chosen offset from a 64-byte boundary.
class Image {
public:
    // The allocation holds 64 bytes plus offset before the guard row above, then the rows, then a
    // guard row plus 64 bytes after the last row; (height + 2) * stride + offset + 128 adds up to
    // exactly that.
    Image(int width, int height, int stride, int offset)
        : width_(width),
          height_(height),
          stride_(stride),
          offset_(offset),
          bytes_(static_cast<size_t>(height + 2) * stride + offset + 128),
          storage_(static_cast<uint8_t*>(vexa_malloc(bytes_, 0))) {}
    ~Image() { vexa_free(storage_); }
    // The image owns storage_, so copying is deleted to avoid a double free.
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Returns the address one stride past the guard row. With strides and offsets that are
    // multiples of 16, the first pixel is 16-byte aligned.
    uint8_t* pixels() { return storage_ + 64 + offset_ + stride_; }
    int stride() const { return stride_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Fills the guards too, so a kernel that writes outside the area changes bytes the comparison
    // sees.
    void fillRandom(std::mt19937& random, int maxValue = 255) {
        std::uniform_int_distribution<int> value(0, maxValue);
        for (size_t i = 0; i < bytes_; ++i) {
            storage_[i] = static_cast<uint8_t>(value(random));
        }
    }
    // Contents including guards, so writes outside the area show up.
    std::vector<uint8_t> everything() const { return {storage_, storage_ + bytes_}; }
    // Both images must have the same byte count, as they do when built from the same shape.
    void copyFrom(const Image& other) { std::memcpy(storage_, other.storage_, bytes_); }

private:
    int width_, height_, stride_, offset_;
    size_t bytes_;
    uint8_t* storage_;
};

struct Shape {
    int width, height, strideExtra, offset;
};

std::vector<Shape> shapes() {
    std::vector<Shape> list;
    for (int width : {1, 2, 7, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 100, 255, 288, 304, 320}) {
        for (int strideExtra : {0, 16, 48}) {
            for (int offset : {0, 16, 32, 48}) {
                // Heights run from 1 to 9: width 7 at offset 16 gives 1 + 65 % 9 = 3.
                list.push_back({width, 1 + (width * 7 + offset) % 9, strideExtra, offset});
            }
        }
    }
    list.push_back({1888, 5, 32, 16});
    // The Sobel works in bands of 64 rows and strips of 8 to 64 columns, the last strip of a
    // row overlapping the one before: heights around the band size, widths just around a
    // multiple of a strip and widths where the last strip covers most of the one before.
    for (int height : {63, 64, 65, 129}) {
        for (int width : {8, 9, 95, 96, 97, 127, 129, 191}) {
            // Offsets cycle through 0, 16, 32 and 48: width 95 and height 64 give 159 % 4 * 16 =
            // 48.
            list.push_back({width, height, 16, (width + height) % 4 * 16});
        }
    }
    return list;
}

std::string describe(const Kernels& kernels, const Shape& s) {
    return std::string(kernels.name) + " width " + std::to_string(s.width) + " height " +
           std::to_string(s.height) + " stride +" + std::to_string(s.strideExtra) + " offset " +
           std::to_string(s.offset);
}

class KernelAgreement : public ::testing::Test {
protected:
    void SetUp() override {
        if (fastKernelSets().empty()) {
            GTEST_SKIP() << "no fast kernel set on this machine";
        }
    }
    // A fixed seed gives the same images on every run, so a failure repeats.
    std::mt19937 random_{20261212};
};

TEST_F(KernelAgreement, LookupMatchesScalarForRandomTables) {
    for (const Kernels* fast : fastKernelSets()) {
        for (const Shape& s : shapes()) {
            // Each shape draws a new random table.
            const int stride = vexa_align(s.width) + s.strideExtra;
            uint8_t table[256];
            for (auto& entry : table) {
                entry = static_cast<uint8_t>(random_());
            }
            Image expected(s.width, s.height, stride, s.offset);
            Image actual(s.width, s.height, stride, s.offset);
            expected.fillRandom(random_);
            actual.copyFrom(expected);
            vexa::SCALAR_KERNELS.lut(expected.pixels(), stride, s.width, s.height, table);
            fast->lut(actual.pixels(), stride, s.width, s.height, table);
            ASSERT_EQ(expected.everything(), actual.everything()) << describe(*fast, s);
        }
    }
}

TEST_F(KernelAgreement, LookupCoversEveryEntry) {
    // All 256 values in one image, so each entry of the table is used once.
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
        // Multiplying by an odd number permutes the values modulo 256, so the table holds every
        // value once and any wrong entry shows.
        table[i] = static_cast<uint8_t>(255 - ((i * 37) & 255));
    }
    for (const Kernels* fast : fastKernelSets()) {
        Image image(256, 1, 256, 0);
        for (int i = 0; i < 256; ++i) {
            image.pixels()[i] = static_cast<uint8_t>(i);
        }
        fast->lut(image.pixels(), 256, 256, 1, table);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(table[i], image.pixels()[i]) << fast->name << " entry " << i;
        }
    }
}

TEST_F(KernelAgreement, SobelMatchesScalar) {
    for (const Kernels* fast : fastKernelSets()) {
        for (const Shape& s : shapes()) {
            // Two kinds of content: any value, and only 0/255 so that the magnitude saturates.
            for (int maxValue : {255, 1}) {
                // The stride leaves at least the width plus one column on each side, since the
                // Sobel reads one pixel to the left and right.
                const int stride = vexa_align(s.width + 2) + s.strideExtra;
                Image source(s.width, s.height, stride, s.offset);
                source.fillRandom(random_, maxValue);
                if (maxValue == 1) {
                    // Maps every byte from row -1, column -1 through the row below the area to 0
                    // or 255, so the neighbours that are read are binary too.
                    for (uint8_t* p = source.pixels() - stride - 1;
                         p < source.pixels() + (s.height + 1) * stride; ++p) {
                        *p = *p ? 255 : 0;
                    }
                }
                // The targets are separate from the source, since the Sobel strips must not write
                // where they read.
                Image expected(s.width, s.height, stride, s.offset);
                Image actual(s.width, s.height, stride, s.offset);
                expected.fillRandom(random_);
                actual.copyFrom(expected);
                // The source is read one pixel around the area; start one pixel in.
                vexa::SCALAR_KERNELS.sobel(expected.pixels(), stride, source.pixels(), stride,
                                           s.width, s.height);
                fast->sobel(actual.pixels(), stride, source.pixels(), stride, s.width, s.height);
                ASSERT_EQ(expected.everything(), actual.everything())
                    << describe(*fast, s) << " values up to " << maxValue;
            }
        }
    }
}

TEST_F(KernelAgreement, ThresholdMatchesScalarAtEveryLevel) {
    for (const Kernels* fast : fastKernelSets()) {
        for (const Shape& s : shapes()) {
            const int stride = vexa_align(s.width) + s.strideExtra;
            Image source(s.width, s.height, stride, s.offset);
            source.fillRandom(random_);
            // Uses only 1..255, the range the kernels receive; 127 to 129 straddle the point where
            // the byte cast to char turns negative.
            for (int threshold : {1, 2, 10, 20, 127, 128, 129, 254, 255}) {
                Image expected(s.width, s.height, stride, s.offset);
                Image actual(s.width, s.height, stride, s.offset);
                expected.fillRandom(random_);
                actual.copyFrom(expected);
                vexa::SCALAR_KERNELS.threshLt(expected.pixels(), stride, source.pixels(), stride,
                                              s.width, s.height, threshold);
                fast->threshLt(actual.pixels(), stride, source.pixels(), stride, s.width, s.height,
                               threshold);
                ASSERT_EQ(expected.everything(), actual.everything())
                    << describe(*fast, s) << " threshold " << threshold;
            }
        }
    }
}

TEST_F(KernelAgreement, BinaryExpansionMatchesScalar) {
    for (const Kernels* fast : fastKernelSets()) {
        for (const Shape& s : shapes()) {
            // A maximum of 1 gives 0/1 input, while 255 gives any nonzero byte.
            for (int maxValue : {1, 255}) {
                const int stride = vexa_align(s.width) + s.strideExtra;
                Image source(s.width, s.height, stride, s.offset);
                source.fillRandom(random_, maxValue);
                Image expected(s.width, s.height, stride, s.offset);
                Image actual(s.width, s.height, stride, s.offset);
                expected.fillRandom(random_);
                actual.copyFrom(expected);
                vexa::SCALAR_KERNELS.binToU8(expected.pixels(), stride, source.pixels(), stride,
                                             s.width, s.height);
                fast->binToU8(actual.pixels(), stride, source.pixels(), stride, s.width, s.height);
                ASSERT_EQ(expected.everything(), actual.everything()) << describe(*fast, s);
            }
        }
    }
}

}  // namespace
