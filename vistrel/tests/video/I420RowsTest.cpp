// Every fast I420 row kernel set against the scalar reference: all Y, U, V combinations, random
// rows of every length up to a few vectors, any alignment of every plane and of the output, and
// guard bytes around the output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "video/I420Rows.h"

namespace {

using Corvane::i420::Matrix;
using Corvane::i420::RowKernels;

struct NamedMatrix {
    const char* name;
    Matrix matrix;
};
const NamedMatrix MATRICES[] = {
    {"RgbBt601", Corvane::i420::RGB_BT601},
    {"RgbBt709", Corvane::i420::RGB_BT709},
    {"BgrBt601", Corvane::i420::BGR_BT601},
    {"BgrBt709", Corvane::i420::BGR_BT709},
};

std::vector<const RowKernels*> fastSets() {
    std::vector<const RowKernels*> sets;
    for (const RowKernels* kernels :
         {Corvane::i420::sse2Rows(), Corvane::i420::avx2Rows(), Corvane::i420::neonRows()}) {
        if (kernels != nullptr) {
            sets.push_back(kernels);
        }
    }
    return sets;
}

bool underEmulation() {
    const char* value = std::getenv("CAMSOFT_UNDER_EMULATION");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

constexpr size_t GUARD = 64;
constexpr uint8_t GUARD_BYTE = 0xA5;

// One row's planes, each at its own offset from a 64-byte boundary, and an output with guard
// bytes before and after it.
struct Row {
    Row(size_t pairs, size_t yOffset, size_t uOffset, size_t vOffset, size_t outOffset)
        : pairs(pairs),
          yStore(2 * pairs + 128),
          uStore(pairs + 128),
          vStore(pairs + 128),
          outStore(6 * pairs + 2 * GUARD + 128, GUARD_BYTE),
          y(aligned(yStore) + yOffset),
          u(aligned(uStore) + uOffset),
          v(aligned(vStore) + vOffset),
          out(aligned(outStore) + GUARD + outOffset) {}

    static uint8_t* aligned(std::vector<uint8_t>& store) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(store.data());
        return store.data() + (64 - address % 64) % 64;
    }
    // Converts with `kernels`; the output with its guards.
    std::vector<uint8_t> convert(const RowKernels& kernels, const Matrix& m) {
        std::fill(outStore.begin(), outStore.end(), GUARD_BYTE);
        kernels.pairs(y, u, v, out, pairs, m);
        return outStore;
    }

    size_t pairs;
    std::vector<uint8_t> yStore, uStore, vStore, outStore;
    uint8_t *y, *u, *v, *out;
};

class FastRowSets : public ::testing::TestWithParam<NamedMatrix> {
protected:
    void SetUp() override {
        sets_ = fastSets();
#if defined(__x86_64__)
        ASSERT_FALSE(sets_.empty()) << "SSE2 is always there on x86-64";
#endif
        if (sets_.empty()) {
            GTEST_SKIP() << "no fast set in this build";
        }
    }
    std::vector<const RowKernels*> sets_;
};

// Every Y, U and V value: all 256 Y values in one row, for each U, V pair (under emulation, where
// the run is slow, every third value of each and 255).
TEST_P(FastRowSets, MatchTheReferenceForEverySampleValue) {
    const Matrix& m = GetParam().matrix;
    Row row(128, 0, 0, 0, 0);
    for (int y = 0; y < 256; ++y) {
        row.y[y] = static_cast<uint8_t>(y);
    }
    std::vector<int> chroma;
    for (int value = 0; value < 256; value += underEmulation() ? 3 : 1) {
        chroma.push_back(value);
    }
    if (chroma.back() != 255) {
        chroma.push_back(255);
    }
    for (int u : chroma) {
        for (int v : chroma) {
            std::memset(row.u, u, row.pairs);
            std::memset(row.v, v, row.pairs);
            const std::vector<uint8_t> expected = row.convert(Corvane::i420::SCALAR_ROWS, m);
            for (const RowKernels* kernels : sets_) {
                ASSERT_EQ(expected, row.convert(*kernels, m))
                    << kernels->name << " " << GetParam().name << " u " << u << " v " << v;
            }
        }
    }
}

// Random rows of 0 to 80 pairs and a long one, every plane and the output misaligned in turn.
TEST_P(FastRowSets, MatchTheReferenceAtAnyLengthAndAlignment) {
    const Matrix& m = GetParam().matrix;
    std::mt19937 random(42);
    std::vector<size_t> lengths;
    for (size_t pairs = 0; pairs <= 80; ++pairs) {
        lengths.push_back(pairs);
    }
    lengths.push_back(960);
    for (size_t pairs : lengths) {
        for (size_t offset = 0; offset < 16; offset += (pairs % 3 == 0 ? 1 : 5)) {
            const size_t offsets[4] = {offset, (offset * 3) % 16, (offset * 7) % 16,
                                       (offset * 11 + 1) % 16};
            Row row(pairs, offsets[0], offsets[1], offsets[2], offsets[3]);
            for (auto* plane : {&row.yStore, &row.uStore, &row.vStore}) {
                for (uint8_t& byte : *plane) {
                    byte = static_cast<uint8_t>(random());
                }
            }
            const std::vector<uint8_t> expected = row.convert(Corvane::i420::SCALAR_ROWS, m);
            for (size_t i = 0; i < GUARD + offsets[3]; ++i) {
                ASSERT_EQ(GUARD_BYTE, expected[i]) << "the reference wrote before its output";
            }
            for (const RowKernels* kernels : sets_) {
                ASSERT_EQ(expected, row.convert(*kernels, m))
                    << kernels->name << " " << GetParam().name << ", " << pairs
                    << " pairs, offsets " << offsets[0] << " " << offsets[1] << " " << offsets[2]
                    << " " << offsets[3];
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllMatrices, FastRowSets, ::testing::ValuesIn(MATRICES),
                         [](const auto& info) { return std::string(info.param.name); });

// The reference itself against values worked out by hand, so that the sets are not checked
// against a wrong model: black, white, the studio extremes and a saturated blue.
TEST(ScalarRows, GiveTheFixedPointValues) {
    struct Case {
        Matrix m;
        uint8_t y, u, v;
        uint8_t out[3];
    };
    const Case cases[] = {
        // luma = 74 (16 - 16) = 0: all 0, BT.601 clamps to its floor 16.
        {Corvane::i420::RGB_BT709, 16, 128, 128, {0, 0, 0}},
        {Corvane::i420::RGB_BT601, 16, 128, 128, {16, 16, 16}},
        // 74 x 219 = 16206, (16206 + 32) >> 6 = 253.
        {Corvane::i420::RGB_BT709, 235, 128, 128, {253, 253, 253}},
        {Corvane::i420::RGB_BT601, 235, 128, 128, {235, 235, 235}},
        // Y 255, U 255: luma + 134 x 127 = 34704 passes 16 bits; B clamps to 255.
        // R = 17686 >> 6 rounded = 276 -> 255; G = 17686 - 12 x 127 = 16162 -> 253.
        {Corvane::i420::RGB_BT709, 255, 255, 128, {255, 253, 255}},
        {Corvane::i420::BGR_BT709, 255, 255, 128, {255, 253, 255}},
        // Y 16, U 255: B = 17018 -> 266 -> 255; G = -1524 -> -24 -> 0; R = 0.
        {Corvane::i420::RGB_BT709, 16, 255, 128, {0, 0, 255}},
        {Corvane::i420::BGR_BT709, 16, 255, 128, {255, 0, 0}},
    };
    for (const Case& c : cases) {
        uint8_t out[6] = {};
        const uint8_t y[2] = {c.y, c.y};
        Corvane::i420::SCALAR_ROWS.pairs(y, &c.u, &c.v, out, 1, c.m);
        EXPECT_EQ(c.out[0], out[0]) << int{c.y} << " " << int{c.u} << " " << int{c.v};
        EXPECT_EQ(c.out[1], out[1]) << int{c.y} << " " << int{c.u} << " " << int{c.v};
        EXPECT_EQ(c.out[2], out[2]) << int{c.y} << " " << int{c.u} << " " << int{c.v};
        EXPECT_EQ(0, std::memcmp(out, out + 3, 3)) << "both pixels of the pair alike";
    }
}

// The choice by name, the fastest set by default and for an unknown name.
TEST(RowKernelChoice, FollowsTheNameAndFallsBackToScalar) {
    EXPECT_STREQ("scalar", Corvane::i420::selectRows("scalar").name);
    EXPECT_STREQ(Corvane::i420::selectRows("").name, Corvane::i420::selectRows("no-such-set").name);
#if defined(__x86_64__)
    EXPECT_STREQ("sse2", Corvane::i420::selectRows("sse2").name);
    EXPECT_STREQ(Corvane::i420::avx2Rows() != nullptr ? "avx2" : "sse2",
                 Corvane::i420::selectRows("").name);
#elif defined(__ARM_NEON)
    EXPECT_STREQ("neon", Corvane::i420::selectRows("").name);
#endif
    Corvane::i420::selectRows(nullptr);
}

}  // namespace
