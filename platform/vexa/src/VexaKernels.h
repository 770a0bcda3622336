// The pixel kernels behind the public operations, one set per instruction set, and the choice
// of the set used at run time. Arguments are already checked when a kernel runs.
#ifndef VEXA_KERNELS_H
#define VEXA_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace vexa {

struct Kernels {
    const char* name;
    void (*lut)(uint8_t* buffer, ptrdiff_t stride, int width, int height, const uint8_t* table);
    void (*sobel)(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                  int width, int height);
    // threshold is within 1..255 here; the other values are handled before.
    void (*threshLt)(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                     int width, int height, int threshold);
    void (*binToU8)(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                    int width, int height);
};

// The plain reference every fast set must agree with.
extern const Kernels SCALAR_KERNELS;

// Null when this build or this processor has no such set.
const Kernels* sse2Kernels();
const Kernels* avx2Kernels();
// AVX-512 VBMI table lookup, AVX2 for the rest.
const Kernels* avx512Kernels();
const Kernels* neonKernels();

// The fastest set the processor supports, unless the environment variable VEXA_SIMD names a
// slower one ("scalar", "sse2", "avx2", "avx512vbmi", "neon"); chosen once, on first use.
const Kernels& activeKernels();

// Chooses again as activeKernels() does, from the given name (null: the environment). Used by
// tests to run the public operations on every set; not for concurrent use with the operations.
const Kernels& selectKernels(const char* name);

// Scalar tails and per-pixel helpers shared by the fast sets.
void lutRows(uint8_t* buffer, ptrdiff_t stride, int x0, int x1, int height, const uint8_t* table);
void sobelRows(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, int x0,
               int x1, int height);
void threshLtRows(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                  int x0, int x1, int height, int threshold);
void binToU8Rows(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, int x0,
                 int x1, int height);

// The Sobel of one vertical strip, `stripWidth` pixels wide and `rows` rows high, whose top-left
// pixel is at dst and src.
using SobelStrip = void (*)(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                            ptrdiff_t srcStride, int rows);
using SobelKernel = void (*)(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                             ptrdiff_t srcStride, int width, int height);

// Walks the area in bands of rows and, within a band, in strips of `stripWidth` columns from
// the left, so that the row sums a strip keeps stay in registers from one row to the next. A
// width that is not a multiple of the strip ends with a strip that overlaps the one before it
// (the output must not overlap the source); an area narrower than one strip goes to `narrower`.
void sobelByStrips(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                   int width, int height, int stripWidth, SobelStrip strip, SobelKernel narrower);

}  // namespace vexa

#endif
