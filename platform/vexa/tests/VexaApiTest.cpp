// The public operations: argument checks, alignment refusals, known results, set selection.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VexaKernels.h"
#include "vexa.h"

namespace {

// Lets unique_ptr release its buffers through vexa_free.
struct VexaFree {
    void operator()(void* p) const { vexa_free(p); }
};
using Buffer = std::unique_ptr<uint8_t, VexaFree>;

// Holds null when vexa_malloc refuses, so tests assert before using the buffer.
Buffer allocate(size_t size) {
    return Buffer(static_cast<uint8_t*>(vexa_malloc(size, 0)));
}

TEST(VexaBasics, AlignmentAndRounding) {
    EXPECT_EQ(16, vexa_alignment());
    struct Case {
        int value, aligned;
    };
    // 448 is already a multiple of 16, and negative values round toward zero, so -17 gives -16.
    for (const Case& c : {Case{0, 0}, Case{1, 16}, Case{16, 16}, Case{17, 32}, Case{448, 448},
                          Case{449, 464}, Case{-1, 0}, Case{-17, -16}}) {
        EXPECT_EQ(c.aligned, vexa_align(c.value)) << c.value;
    }
    // INT_MAX would round past the int range, so the call returns an error.
    EXPECT_LT(vexa_align(2147483647), 0);
}

TEST(VexaBasics, MallocAlignsAndRefusesNothing) {
    // Sizes below, at and far above the 64-byte rounding: 480 * 270 is already a multiple of 64,
    // while 100000 is not.
    for (size_t size : {size_t{1}, size_t{15}, size_t{480 * 270}, size_t{100000}}) {
        Buffer buffer = allocate(size);
        ASSERT_NE(nullptr, buffer.get());
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(buffer.get()) % 16);
        std::memset(buffer.get(), 0xA5, size);  // the whole size is usable (ASan checks this)
    }
    EXPECT_EQ(nullptr, vexa_malloc(0, 0));
    EXPECT_EQ(nullptr, vexa_malloc(64, 1));
    // This size is more than SIZE_MAX - 64, so it is refused before rounding could wrap.
    EXPECT_EQ(nullptr, vexa_malloc(SIZE_MAX - 8, 0));
    // Must be a no-op, as std::free is for null.
    vexa_free(nullptr);
}

TEST(VexaBasics, InitializeIsCounted) {
    // Expects no initialize left open by earlier tests in this process, so the count starts at
    // zero.
    EXPECT_LT(vexa_terminate(), 0);
    EXPECT_EQ(0, vexa_initialize());
    EXPECT_EQ(0, vexa_initialize());
    EXPECT_EQ(0, vexa_terminate());
    EXPECT_EQ(0, vexa_terminate());
    EXPECT_LT(vexa_terminate(), 0);
}

TEST(VexaBasics, ValidateBufferResults) {
    Buffer buffer = allocate(4096);
    uint8_t* aligned = buffer.get();
    struct Case {
        const char* what;
        const void* address;
        int stride, width, height, expected;
    };
    // Two rows of every stride here fit the 4096-byte buffer. Only alignment problems give 0,
    // argument problems give VEXA_E_ARGUMENT, and a negative stride counts as narrower than the
    // width.
    const Case cases[] = {
        {"aligned", aligned, 480, 480, 2, 1},
        {"stride wider than width", aligned, 496, 470, 2, 1},
        {"misaligned address", aligned + 1, 480, 480, 2, 0},
        {"address 8 off", aligned + 8, 480, 480, 2, 0},
        {"misaligned stride", aligned, 481, 480, 2, 0},
        {"stride shorter than width", aligned, 464, 480, 2, VEXA_E_ARGUMENT},
        {"null", nullptr, 480, 480, 2, VEXA_E_ARGUMENT},
        {"zero width", aligned, 480, 0, 2, VEXA_E_ARGUMENT},
        {"zero height", aligned, 480, 480, 0, VEXA_E_ARGUMENT},
        {"negative stride", aligned, -480, 480, 2, VEXA_E_ARGUMENT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, vexa_validate_buffer(c.address, c.stride, c.width, c.height))
            << c.what;
    }
}

// Every operation through one signature, for the refusal table.
using Operation = int (*)(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
                          int height);

const uint8_t* identityTable() {
    // Refilled on every call with the same values, so the static array always maps each byte to
    // itself.
    static uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
        table[i] = static_cast<uint8_t>(i);
    }
    return table;
}

// Ignores the source arguments to fit the common Operation signature.
int lutOperation(uint8_t* dst, int dstStride, const uint8_t*, int, int width, int height) {
    return vexa_pixop_lut_u8(dst, dstStride, width, height, identityTable());
}
int sobelOperation(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
                   int height) {
    return vexa_filter_sobel_3x3_magn_u8(dst, dstStride, src, srcStride, width, height);
}
int threshOperation(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
                    int height) {
    return vexa_thresh_lt_u8(dst, dstStride, src, srcStride, width, height, 10);
}
int binOperation(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
                 int height) {
    return vexa_type_bin_to_u8(dst, dstStride, src, srcStride, width, height);
}

TEST(VexaOperations, RefuseBadArgumentsWithoutWriting) {
    struct Op {
        const char* name;
        Operation run;
        bool usesSource;
    };
    const Op operations[] = {{"lut", lutOperation, false},
                             {"sobel", sobelOperation, true},
                             {"thresh", threshOperation, true},
                             {"bin", binOperation, true}};
    Buffer dstBuffer = allocate(64 * 10);
    Buffer srcBuffer = allocate(64 * 10);
    // Both images start 64 bytes in, so the shifts and four rows of stride 64 stay inside the 640
    // bytes. The untouched first 64 bytes also show writes before the area.
    uint8_t* dst = dstBuffer.get() + 64;
    uint8_t* src = srcBuffer.get() + 64;
    struct Case {
        const char* what;
        ptrdiff_t dstShift, srcShift;
        int dstStride, srcStride, width, height, expected;
    };
    const Case cases[] = {
        {"misaligned destination", 1, 0, 64, 64, 32, 4, VEXA_E_ALIGNMENT},
        {"misaligned destination stride", 0, 0, 40, 64, 32, 4, VEXA_E_ALIGNMENT},
        {"zero width", 0, 0, 64, 64, 0, 4, VEXA_E_ARGUMENT},
        {"negative height", 0, 0, 64, 64, 32, -1, VEXA_E_ARGUMENT},
        {"zero height", 0, 0, 64, 64, 32, 0, VEXA_E_ARGUMENT},
        {"destination stride short", 0, 0, 16, 64, 32, 4, VEXA_E_ARGUMENT},
        {"misaligned source", 0, 4, 64, 64, 32, 4, VEXA_E_ALIGNMENT},
        {"misaligned source stride", 0, 0, 64, 72, 32, 4, VEXA_E_ALIGNMENT},
        {"source stride short", 0, 0, 64, 16, 32, 4, VEXA_E_ARGUMENT},
    };
    for (const Op& op : operations) {
        for (const Case& c : cases) {
            // The lookup has no source, so cases that change only source parameters say nothing
            // about it and are skipped.
            if (!op.usesSource && (c.srcShift != 0 || c.srcStride != 64)) {
                continue;
            }
            // Fills the whole destination allocation, so any write during a refused call shows in
            // the comparison after it.
            std::memset(dstBuffer.get(), 0x5A, 64 * 10);
            EXPECT_EQ(c.expected, op.run(dst + c.dstShift, c.dstStride, src + c.srcShift,
                                         c.srcStride, c.width, c.height))
                << op.name << ": " << c.what;
            EXPECT_EQ(std::vector<uint8_t>(64 * 10, 0x5A),
                      std::vector<uint8_t>(dstBuffer.get(), dstBuffer.get() + 64 * 10))
                << op.name << " wrote despite " << c.what;
        }
        if (op.usesSource) {
            // Null images are refused as argument errors; a null source matters only to operations
            // that read one.
            EXPECT_EQ(VEXA_E_ARGUMENT, op.run(dst, 64, nullptr, 64, 32, 4)) << op.name;
        }
        EXPECT_EQ(VEXA_E_ARGUMENT, op.run(nullptr, 64, src, 64, 32, 4)) << op.name;
    }
    // A null table with a valid image is refused too.
    EXPECT_EQ(VEXA_E_ARGUMENT, vexa_pixop_lut_u8(dst, 64, 32, 4, nullptr));
}

// Known results, on every kernel set the machine has.
class VexaKnownResults : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // selectKernels falls back to a slower set when the named one is missing, so a different
        // name means that set is absent and the test is skipped. "avx512vbmi" has no branch of its
        // own in the selection, so it yields that set only when it is the fastest present.
        const vexa::Kernels& chosen = vexa::selectKernels(GetParam());
        if (std::string(chosen.name) != GetParam()) {
            GTEST_SKIP() << GetParam() << " not available here";
        }
    }
    // Restores the selection from the environment for the tests that follow.
    void TearDown() override { vexa::selectKernels(nullptr); }
    static constexpr int STRIDE = 64;
    // The area uses rows 1 to 4; rows 0 and 5 are the Sobel's neighbours and show any stray
    // writes.
    static constexpr int ROWS = 6;
    Buffer source_ = allocate(STRIDE * ROWS);
    Buffer target_ = allocate(STRIDE * ROWS);
};

TEST_P(VexaKnownResults, SobelScaling) {
    // Columns 0..23 at level 100, the rest at `100 + step`: a vertical edge.
    struct Case {
        int step, expectedAtEdge;
    };
    for (const Case& c :
         {Case{10, 20}, Case{1, 2}, Case{-30, 60}, Case{100, 200}, Case{155, 255}}) {
        for (int y = 0; y < ROWS; ++y) {
            for (int x = 0; x < STRIDE; ++x) {
                source_.get()[y * STRIDE + x] = static_cast<uint8_t>(x < 24 ? 100 : 100 + c.step);
            }
        }
        std::memset(target_.get(), 7, STRIDE * ROWS);
        // Area starting at column 16 of row 1, 32 wide and 4 high: edge between area columns 7, 8.
        ASSERT_EQ(0, vexa_filter_sobel_3x3_magn_u8(target_.get() + STRIDE + 16, STRIDE,
                                                   source_.get() + STRIDE + 16, STRIDE, 32, 4));
        for (int y = 1; y <= 4; ++y) {
            const uint8_t* row = target_.get() + y * STRIDE + 16;
            for (int x = 0; x < 32; ++x) {
                const int expected = (x == 7 || x == 8) ? c.expectedAtEdge : 0;
                ASSERT_EQ(expected, row[x]) << "step " << c.step << " at " << x << "," << y;
            }
            // Columns 15 and 48 lie just outside the area and must keep the fill value 7.
            EXPECT_EQ(7, row[-1]);
            EXPECT_EQ(7, row[32]);
        }
        EXPECT_EQ(7, target_.get()[16]);               // row 0 untouched
        EXPECT_EQ(7, target_.get()[5 * STRIDE + 16]);  // row 5 untouched
    }
}

TEST_P(VexaKnownResults, SobelRampGivesFourTimesSlope) {
    // Each pixel is x * slope, so gx is 8 * slope, gy is 0 and the output is 4 * slope. Slope 3
    // keeps 63 * 3 = 189 below 256, so the ramp does not wrap.
    for (int slope : {1, 2, 3}) {
        for (int y = 0; y < ROWS; ++y) {
            for (int x = 0; x < STRIDE; ++x) {
                source_.get()[y * STRIDE + x] = static_cast<uint8_t>(x * slope);
            }
        }
        ASSERT_EQ(0, vexa_filter_sobel_3x3_magn_u8(target_.get() + STRIDE + 16, STRIDE,
                                                   source_.get() + STRIDE + 16, STRIDE, 32, 4));
        for (int x = 0; x < 32; ++x) {
            ASSERT_EQ(4 * slope, target_.get()[2 * STRIDE + 16 + x]) << slope << " at " << x;
        }
    }
}

TEST_P(VexaKnownResults, ThresholdAndExpansion) {
    for (int x = 0; x < STRIDE; ++x) {
        // Row 0 holds 0, 4, ..., 252, so a threshold t from 1 to 253 has ceil(t / 4) values below
        // it: 5 gives the two values 0 and 4.
        source_.get()[x] = static_cast<uint8_t>(x * 4);
    }
    struct Case {
        int threshold, ones;  // how many of the 64 values 0, 4, ..., 252 lie below
    };
    for (const Case& c :
         {Case{-5, 0}, Case{0, 0}, Case{1, 1}, Case{4, 1}, Case{5, 2}, Case{10, 3}, Case{252, 63},
          Case{253, 64}, Case{255, 64}, Case{256, 64}, Case{100000, 64}}) {
        ASSERT_EQ(0, vexa_thresh_lt_u8(target_.get(), STRIDE, source_.get(), STRIDE, STRIDE, 1,
                                       c.threshold));
        for (int x = 0; x < STRIDE; ++x) {
            ASSERT_EQ(x < c.ones ? 1 : 0, target_.get()[x]) << c.threshold << " at " << x;
        }
        // Expands the 0/1 result into row 1 of the source, where each 1 must become 255.
        ASSERT_EQ(0, vexa_type_bin_to_u8(source_.get() + STRIDE, STRIDE, target_.get(), STRIDE,
                                         STRIDE, 1));
        for (int x = 0; x < STRIDE; ++x) {
            ASSERT_EQ(x < c.ones ? 255 : 0, source_.get()[STRIDE + x]) << c.threshold;
        }
    }
}

TEST_P(VexaKnownResults, LookupInPlace) {
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
        // XOR with a nonzero constant leaves no value fixed and undoes itself when applied twice,
        // so both a skipped lookup and a repeated lookup show.
        table[i] = static_cast<uint8_t>(i ^ 0x5C);
    }
    for (int i = 0; i < STRIDE * ROWS; ++i) {
        // The cast wraps i * 7 modulo 256.
        source_.get()[i] = static_cast<uint8_t>(i * 7);
    }
    // 40 of 64 columns: the rest of each row stays as it was.
    ASSERT_EQ(0, vexa_pixop_lut_u8(source_.get(), STRIDE, 40, ROWS, table));
    for (int i = 0; i < STRIDE * ROWS; ++i) {
        const uint8_t original = static_cast<uint8_t>(i * 7);
        ASSERT_EQ(i % STRIDE < 40 ? table[original] : original, source_.get()[i]) << i;
    }
}

// Sets the machine lacks are skipped in SetUp.
INSTANTIATE_TEST_SUITE_P(EverySet, VexaKnownResults,
                         ::testing::Values("scalar", "sse2", "avx2", "avx512vbmi", "neon"));

TEST(VexaSelection, EnvironmentCapsTheSet) {
    // setenv and unsetenv are the POSIX calls, and selectKernels(nullptr) reads VEXA_SIMD each
    // time it runs.
    ASSERT_EQ(0, setenv("VEXA_SIMD", "scalar", 1));
    EXPECT_STREQ("scalar", vexa::selectKernels(nullptr).name);
    if (vexa::sse2Kernels() != nullptr) {
        ASSERT_EQ(0, setenv("VEXA_SIMD", "sse2", 1));
        EXPECT_STREQ("sse2", vexa::selectKernels(nullptr).name);
    }
    if (vexa::avx2Kernels() != nullptr) {
        ASSERT_EQ(0, setenv("VEXA_SIMD", "avx2", 1));
        EXPECT_STREQ("avx2", vexa::selectKernels(nullptr).name);
    }
    ASSERT_EQ(0, unsetenv("VEXA_SIMD"));
    // Follows the same order bestUpTo tries when no cap applies.
    const char* best = vexa::avx512Kernels() ? "avx512vbmi"
                       : vexa::avx2Kernels() ? "avx2"
                       : vexa::neonKernels() ? "neon"
                       : vexa::sse2Kernels() ? "sse2"
                                             : "scalar";
    EXPECT_STREQ(best, vexa::selectKernels(nullptr).name);
    // activeKernels returns the set that the last selectKernels stored.
    EXPECT_STREQ(best, vexa::activeKernels().name);
}

}  // namespace
