// The kernels in AVX2, used when the processor has it: 32 pixels a step. The table lookup
// gathers (see avx2Lut).
#include "VexaKernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#define VEXA_AVX2 __attribute__((target("avx2")))

namespace vexa {
namespace {

// The Sobel splits into row sums: per row, s = l + 2 m + r and d = r - l of each pixel's left,
// middle and right neighbours; then gy = s(below) - s(above) and gx = d(above) + 2 d(centre) +
// d(below) = p(above) + p(centre), with p the pair sum d(row) + d(next row). A strip keeps s, d
// and p of the rows it has read in registers, so each row is loaded and summed once, not three
// times. The 16-bit lanes hold the even pixels (low bytes) and the odd pixels (high bytes)
// apart: a mask and a shift spread the bytes, no shuffle, and the results go back the same way.
struct RowSums {
    __m256i sEven, dEven, sOdd, dOdd;
};

VEXA_AVX2 inline RowSums rowSums(const uint8_t* p) {
    const __m256i low = _mm256_set1_epi16(0xFF);
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
    const __m256i middle = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i before = _mm256_and_si256(left, low);  // pixels p - 1 + 2 k
    const __m256i even = _mm256_and_si256(middle, low);  // p + 2 k
    const __m256i odd = _mm256_srli_epi16(middle, 8);    // p + 1 + 2 k
    const __m256i after = _mm256_srli_epi16(right, 8);   // p + 2 + 2 k
    const __m256i pair = _mm256_add_epi16(even, odd);
    return {_mm256_add_epi16(_mm256_add_epi16(before, even), pair), _mm256_sub_epi16(odd, before),
            _mm256_add_epi16(_mm256_add_epi16(pair, odd), after), _mm256_sub_epi16(after, even)};
}

// min(255, (|gx| + |gy|) / 2) in 16-bit lanes.
VEXA_AVX2 inline __m256i magnitude(__m256i gx, __m256i gy) {
    const __m256i sum = _mm256_add_epi16(_mm256_abs_epi16(gx), _mm256_abs_epi16(gy));
    return _mm256_min_epu16(_mm256_srli_epi16(sum, 1), _mm256_set1_epi16(255));
}

// 32 columns starting at src, rows 0 .. rows - 1 (reading rows -1 .. rows).
VEXA_AVX2 void avx2SobelStrip(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                              ptrdiff_t srcStride, int rows) {
    const RowSums top = rowSums(src - srcStride);
    RowSums centre = rowSums(src);
    __m256i sAboveEven = top.sEven, sAboveOdd = top.sOdd;
    __m256i pairEven = _mm256_add_epi16(top.dEven, centre.dEven);
    __m256i pairOdd = _mm256_add_epi16(top.dOdd, centre.dOdd);
    // Two rows a turn let the registers trade roles without copies.
#pragma GCC unroll 2
    for (int y = 0; y < rows; ++y) {
        const RowSums below = rowSums(src + (y + 1) * srcStride);
        const __m256i nextPairEven = _mm256_add_epi16(centre.dEven, below.dEven);
        const __m256i nextPairOdd = _mm256_add_epi16(centre.dOdd, below.dOdd);
        const __m256i even = magnitude(_mm256_add_epi16(pairEven, nextPairEven),
                                       _mm256_sub_epi16(below.sEven, sAboveEven));
        const __m256i odd = magnitude(_mm256_add_epi16(pairOdd, nextPairOdd),
                                      _mm256_sub_epi16(below.sOdd, sAboveOdd));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + y * dstStride),
                            _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)));
        sAboveEven = centre.sEven;
        sAboveOdd = centre.sOdd;
        pairEven = nextPairEven;
        pairOdd = nextPairOdd;
        centre = below;
    }
}

VEXA_AVX2 void avx2Sobel(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                         int width, int height) {
    sobelByStrips(dst, dstStride, src, srcStride, width, height, 32, avx2SobelStrip,
                  SCALAR_KERNELS.sobel);
}

// The lookup gathers from the table widened to 32-bit entries: eight pixels a gather, then
// packed back to bytes. Fewer instructions than building 256 entries from 16-entry shuffles
// (sixteen shuffles plus the index and merge work for every 32 pixels).
VEXA_AVX2 void avx2Lut(uint8_t* buffer, ptrdiff_t stride, int width, int height,
                       const uint8_t* table) {
    alignas(32) int32_t wide[256];
    for (int i = 0; i < 256; ++i) {
        wide[i] = table[i];
    }
    // packus works within 128-bit lanes; this puts the four groups of eight back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const int vectorEnd = width & ~31;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = buffer + y * stride;
        for (int x = 0; x < vectorEnd; x += 32) {
            const uint8_t* p = row + x;
            const __m256i i0 =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
            const __m256i i1 =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8)));
            const __m256i i2 =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)));
            const __m256i i3 =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 24)));
            const __m256i g0 = _mm256_i32gather_epi32(wide, i0, 4);
            const __m256i g1 = _mm256_i32gather_epi32(wide, i1, 4);
            const __m256i g2 = _mm256_i32gather_epi32(wide, i2, 4);
            const __m256i g3 = _mm256_i32gather_epi32(wide, i3, 4);
            const __m256i bytes =
                _mm256_packus_epi16(_mm256_packus_epi32(g0, g1), _mm256_packus_epi32(g2, g3));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x),
                                _mm256_permutevar8x32_epi32(bytes, order));
        }
    }
    if (vectorEnd < width) {
        lutRows(buffer, stride, vectorEnd, width, height, table);
    }
}

VEXA_AVX2 void avx2ThreshLt(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                            ptrdiff_t srcStride, int width, int height, int threshold) {
    const int vectorEnd = width & ~31;
    // src < t  <=>  t -sat src > 0; min with 1 turns that into the binary 0/1.
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold));
    const __m256i one = _mm256_set1_epi8(1);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = src + y * srcStride;
        uint8_t* out = dst + y * dstStride;
        for (int x = 0; x < vectorEnd; x += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                                _mm256_min_epu8(_mm256_subs_epu8(limit, v), one));
        }
    }
    if (vectorEnd < width) {
        threshLtRows(dst, dstStride, src, srcStride, vectorEnd, width, height, threshold);
    }
}

VEXA_AVX2 void avx2BinToU8(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                           ptrdiff_t srcStride, int width, int height) {
    const int vectorEnd = width & ~31;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi8(-1);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = src + y * srcStride;
        uint8_t* out = dst + y * dstStride;
        for (int x = 0; x < vectorEnd; x += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                                _mm256_xor_si256(_mm256_cmpeq_epi8(v, zero), ones));
        }
    }
    if (vectorEnd < width) {
        binToU8Rows(dst, dstStride, src, srcStride, vectorEnd, width, height);
    }
}

const Kernels AVX2_KERNELS = {"avx2", avx2Lut, avx2Sobel, avx2ThreshLt, avx2BinToU8};

}  // namespace

const Kernels* avx2Kernels() {
    return __builtin_cpu_supports("avx2") ? &AVX2_KERNELS : nullptr;
}

}  // namespace vexa

#else

namespace vexa {
const Kernels* avx2Kernels() {
    return nullptr;
}
}  // namespace vexa

#endif
