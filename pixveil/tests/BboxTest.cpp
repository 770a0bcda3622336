// The bounding boxes of every kernel set against the scalar reference and against the points'
// true extent: same result, same padding written, nothing written beyond it; on the mask
// record's 32-byte aligned vertices and on misaligned runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "BboxKernels.h"
#include "pixveil.h"

namespace {

using pixveil::BboxKernels;

std::vector<const BboxKernels*> kernelSets() {
    std::vector<const BboxKernels*> sets{&pixveil::SCALAR_BBOX_KERNELS};
    if (pixveil::neonBboxKernels() != nullptr) {
        sets.push_back(pixveil::neonBboxKernels());
    }
    return sets;
}

template <class T>
std::vector<T> randomPoints(std::mt19937& random, size_t values, bool extremes) {
    std::uniform_int_distribution<int64_t> any(std::numeric_limits<T>::min(),
                                               std::numeric_limits<T>::max());
    std::uniform_int_distribution<int> small(-50, 50);
    std::vector<T> out(values);
    for (T& value : out) {
        value = static_cast<T>(extremes ? any(random) : small(random));
    }
    return out;
}

template <class T>
std::vector<T> trueBox(const T* points, int count) {
    std::vector<T> box = {points[0], points[1], points[0], points[1]};
    for (int i = 0; i < count; ++i) {
        box[0] = std::min(box[0], points[2 * i]);
        box[1] = std::min(box[1], points[2 * i + 1]);
        box[2] = std::max(box[2], points[2 * i]);
        box[3] = std::max(box[3], points[2 * i + 1]);
    }
    return box;
}

// Runs one set on a copy of `storage` with the points at `offset` values in, and checks it
// against the reference on another copy: the whole storage (padding and guard values) and the
// result must match, and the result must be the points' true box.
template <class T, int GROUP>
void compareOnStorage(const BboxKernels& kernels, const std::vector<T>& storage, size_t offset,
                      int count, int (*run)(const BboxKernels&, T*, T*, int)) {
    std::vector<T> reference = storage;
    std::vector<T> tested = storage;
    T referenceBox[4] = {7, 7, 7, 7};
    T testedBox[4] = {7, 7, 7, 7};
    run(pixveil::SCALAR_BBOX_KERNELS, referenceBox, reference.data() + offset, count);
    run(kernels, testedBox, tested.data() + offset, count);
    ASSERT_EQ(tested, reference) << kernels.name << " count " << count;
    ASSERT_EQ(std::vector<T>(testedBox, testedBox + 4),
              std::vector<T>(referenceBox, referenceBox + 4))
        << kernels.name << " count " << count;
    if (count > 0) {
        ASSERT_EQ(std::vector<T>(testedBox, testedBox + 4), trueBox(storage.data() + offset, count))
            << kernels.name << " count " << count;
        // Padding goes exactly into the GROUP points after the run, and only when needed.
        const size_t written = count % GROUP == 0 ? 0 : GROUP;
        for (size_t i = 0; i < storage.size(); ++i) {
            const bool padding = i >= offset + 2 * count && i < offset + 2 * (count + written);
            if (!padding) {
                ASSERT_EQ(tested[i], storage[i]) << "value " << i << " count " << count;
            } else {
                ASSERT_EQ(tested[i], storage[offset + (i - offset) % 2]);
            }
        }
    } else {
        ASSERT_EQ(testedBox[0], 7) << "nothing is written for an empty run";
    }
}

int run32(const BboxKernels& kernels, int32_t* out, int32_t* points, int count) {
    return pixveil::bbox32With(kernels, out, points, count);
}
int run16(const BboxKernels& kernels, int16_t* out, int16_t* points, int count) {
    return pixveil::bbox16With(kernels, out, points, count);
}

TEST(BboxTest, EveryKernelSetMatchesTheReferenceOnManyRuns) {
    std::mt19937 random(7);
    for (const BboxKernels* kernels : kernelSets()) {
        for (bool extremes : {false, true}) {
            for (int count = 0; count <= 70; ++count) {
                // Misaligned by whole points and by one value (a run starting on a y).
                for (size_t offset : {0, 2, 6, 1}) {
                    const size_t values32 = offset + 2 * (count + 8) + 10;
                    compareOnStorage<int32_t, 8>(*kernels,
                                                 randomPoints<int32_t>(random, values32, extremes),
                                                 offset, count, &run32);
                    const size_t values16 = offset + 2 * (count + 16) + 10;
                    compareOnStorage<int16_t, 16>(*kernels,
                                                  randomPoints<int16_t>(random, values16, extremes),
                                                  offset, count, &run16);
                }
            }
        }
    }
}

// The mask record's own vertices, with its padding room, as submit uses them.
TEST(BboxTest, WorksOnTheMaskRecordsAlignedVertices) {
    static pixveil_mask mask;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(mask.vertices) % 32, 0u);
    std::mt19937 random(11);
    for (int count : {1, 7, 8, 9, 1023, 1024}) {
        auto values = randomPoints<int32_t>(random, 2 * count, true);
        std::memcpy(mask.vertices, values.data(), values.size() * sizeof(int32_t));
        int32_t box[4];
        ASSERT_EQ(neon_bbx32(box, &mask.vertices[0].x, count), 0);
        EXPECT_EQ(std::vector<int32_t>(box, box + 4), trueBox(values.data(), count)) << count;
    }
}

TEST(BboxTest, UnpaddedBoxWritesNothingIntoThePoints) {
    std::mt19937 random(3);
    for (int count = 1; count <= 40; ++count) {
        std::vector<int32_t> values = randomPoints<int32_t>(random, 2 * count + 32, true);
        const std::vector<int32_t> before = values;
        int32_t box[4];
        pixveil::bbox32Unpadded(box, values.data(), count);
        EXPECT_EQ(values, before) << count;
        EXPECT_EQ(std::vector<int32_t>(box, box + 4), trueBox(before.data(), count)) << count;
    }
}

TEST(BboxTest, MinAndMaxAreSigned) {
    EXPECT_EQ(neon_min(-1, 1), -1);
    EXPECT_EQ(neon_max(-1, 1), 1);
    EXPECT_EQ(neon_min(INT32_MIN, INT32_MAX), INT32_MIN);
    EXPECT_EQ(neon_max(INT32_MIN, INT32_MAX), INT32_MAX);
}

}  // namespace
