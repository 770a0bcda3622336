// The kernels in SSE2, the x86-64 baseline: 16 pixels a step, 16-bit arithmetic for the Sobel.
// SSE2 has no byte shuffle, so the table lookup stays the plain loop here.
#include "VexaKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace vexa {
namespace {

// Takes the maximum of v and 0 - v. That is |v| for every value except -32768, which the Sobel
// sums here never reach.
inline __m128i absEpi16(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// The AVX2 Sobel's row sums (see Avx2Kernels.cpp) in 128-bit registers.
struct RowSums {
    // Each field holds eight 16-bit lanes, one per even or one per odd pixel of a 16-pixel run. s
    // is the 1-2-1 horizontal sum around that pixel, and d is its right neighbour minus its left.
    __m128i sEven, dEven, sOdd, dOdd;
};

// Reads bytes p - 1 to p + 16. The low byte of each little-endian 16-bit word is the pixel at the
// even offset, so masking and shifting yield p[2i], p[2i+1], p[2i-1] and p[2i+2]. For example,
// sEven is p[2i-1] + 2 p[2i] + p[2i+1].
inline RowSums rowSums(const uint8_t* p) {
    const __m128i low = _mm_set1_epi16(0xFF);
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    const __m128i middle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i before = _mm_and_si128(left, low);
    const __m128i even = _mm_and_si128(middle, low);
    const __m128i odd = _mm_srli_epi16(middle, 8);
    const __m128i after = _mm_srli_epi16(right, 8);
    const __m128i pair = _mm_add_epi16(even, odd);
    return {_mm_add_epi16(_mm_add_epi16(before, even), pair), _mm_sub_epi16(odd, before),
            _mm_add_epi16(_mm_add_epi16(pair, odd), after), _mm_sub_epi16(after, even)};
}

// min(255, (|gx| + |gy|) / 2); the sum is at most 2040, so the signed minimum serves.
inline __m128i magnitude(__m128i gx, __m128i gy) {
    const __m128i sum = _mm_add_epi16(absEpi16(gx), absEpi16(gy));
    return _mm_min_epi16(_mm_srli_epi16(sum, 1), _mm_set1_epi16(255));
}

// gx is dAbove + 2 dCentre + dBelow, kept as the sum of two adjacent row pairs so that each pair
// is computed once and reused for the next output row; gy is sBelow - sAbove. Rows -1 to rows are
// each read once.
void sse2SobelStrip(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                    int rows) {
    const RowSums top = rowSums(src - srcStride);
    RowSums centre = rowSums(src);
    __m128i sAboveEven = top.sEven, sAboveOdd = top.sOdd;
    __m128i pairEven = _mm_add_epi16(top.dEven, centre.dEven);
    __m128i pairOdd = _mm_add_epi16(top.dOdd, centre.dOdd);
    // Two rows a turn let the registers trade roles without copies.
#pragma GCC unroll 2
    for (int y = 0; y < rows; ++y) {
        const RowSums below = rowSums(src + (y + 1) * srcStride);
        const __m128i nextPairEven = _mm_add_epi16(centre.dEven, below.dEven);
        const __m128i nextPairOdd = _mm_add_epi16(centre.dOdd, below.dOdd);
        const __m128i even = magnitude(_mm_add_epi16(pairEven, nextPairEven),
                                       _mm_sub_epi16(below.sEven, sAboveEven));
        const __m128i odd =
            magnitude(_mm_add_epi16(pairOdd, nextPairOdd), _mm_sub_epi16(below.sOdd, sAboveOdd));
        // Even results stay in the low byte of each word and odd results move to the high byte,
        // which puts the 16 outputs back in pixel order. Each output is at most 255, so no bits
        // spill.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * dstStride),
                         _mm_or_si128(even, _mm_slli_epi16(odd, 8)));
        sAboveEven = centre.sEven;
        sAboveOdd = centre.sOdd;
        pairEven = nextPairEven;
        pairOdd = nextPairOdd;
        centre = below;
    }
}

void sse2Sobel(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
               int width, int height) {
    // Areas narrower than 16 pixels go to the scalar Sobel, since one strip would reach past their
    // right edge.
    sobelByStrips(dst, dstStride, src, srcStride, width, height, 16, sse2SobelStrip,
                  SCALAR_KERNELS.sobel);
}

void sse2ThreshLt(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                  int width, int height, int threshold) {
    // Rounds the width down to a multiple of 16: 40 gives 32, leaving columns 32 to 39 for the
    // scalar tail.
    const int vectorEnd = width & ~15;
    // src < t  <=>  t -sat src > 0; min with 1 turns that into the binary 0/1.
    const __m128i limit = _mm_set1_epi8(static_cast<char>(threshold));
    const __m128i one = _mm_set1_epi8(1);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = src + y * srcStride;
        uint8_t* out = dst + y * dstStride;
        for (int x = 0; x < vectorEnd; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                             _mm_min_epu8(_mm_subs_epu8(limit, v), one));
        }
    }
    if (vectorEnd < width) {
        threshLtRows(dst, dstStride, src, srcStride, vectorEnd, width, height, threshold);
    }
}

void sse2BinToU8(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                 int width, int height) {
    const int vectorEnd = width & ~15;
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(-1);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = src + y * srcStride;
        uint8_t* out = dst + y * dstStride;
        for (int x = 0; x < vectorEnd; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            // Zero pixels compare equal and become 0xFF; flipping every bit then leaves 0 for them
            // and 255 for any other value.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                             _mm_xor_si128(_mm_cmpeq_epi8(v, zero), ones));
        }
    }
    if (vectorEnd < width) {
        binToU8Rows(dst, dstStride, src, srcStride, vectorEnd, width, height);
    }
}

void sse2Lut(uint8_t* buffer, ptrdiff_t stride, int width, int height, const uint8_t* table) {
    lutRows(buffer, stride, 0, width, height, table);
}

const Kernels SSE2_KERNELS = {"sse2", sse2Lut, sse2Sobel, sse2ThreshLt, sse2BinToU8};

}  // namespace

// Only whether the build targets SSE2 decides the result here; the processor is not queried.
const Kernels* sse2Kernels() {
    return &SSE2_KERNELS;
}

}  // namespace vexa

#else

namespace vexa {
const Kernels* sse2Kernels() {
    return nullptr;
}
}  // namespace vexa

#endif
