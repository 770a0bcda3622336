// The table lookup with AVX-512 VBMI byte permutes, where the processor has them: 64 pixels in
// five instructions; the Sobel, threshold and expansion in AVX-512 BW, 64 pixels a step.
#include "VexaKernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#define VEXA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace vexa {
namespace {

// Applies op to every pixel of the area, 64 a step; the rest of a row in one masked step, whose
// masked-off bytes are neither read nor written. dst may be src (in place).
template <typename Op>
VEXA_AVX512 inline void mapPixels(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                                  ptrdiff_t srcStride, int width, int height, const Op& op) {
    const int vectorEnd = width & ~63;
    const __mmask64 tail = (width & 63) != 0 ? (~0ULL >> (64 - (width & 63))) : 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = src + y * srcStride;
        uint8_t* out = dst + y * dstStride;
        for (int x = 0; x < vectorEnd; x += 64) {
            _mm512_storeu_si512(out + x, op(_mm512_loadu_si512(in + x)));
        }
        if (tail != 0) {
            const __m512i v = _mm512_maskz_loadu_epi8(tail, in + vectorEnd);
            _mm512_mask_storeu_epi8(out + vectorEnd, tail, op(v));
        }
    }
}

// Each permute looks up 128 entries (the index's low seven bits); the top bit picks the half.
struct Lookup {
    __m512i t0, t1, t2, t3;
    VEXA_AVX512 __m512i operator()(__m512i v) const {
        const __m512i lower = _mm512_permutex2var_epi8(t0, v, t1);
        const __m512i upper = _mm512_permutex2var_epi8(t2, v, t3);
        return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), lower, upper);
    }
};

VEXA_AVX512 void avx512Lut(uint8_t* buffer, ptrdiff_t stride, int width, int height,
                           const uint8_t* table) {
    const Lookup lookup = {_mm512_loadu_si512(table), _mm512_loadu_si512(table + 64),
                           _mm512_loadu_si512(table + 128), _mm512_loadu_si512(table + 192)};
    mapPixels(buffer, stride, buffer, stride, width, height, lookup);
}

// src < t  <=>  t -sat src > 0; min with 1 turns that into the binary 0/1.
struct Below {
    __m512i limit;
    VEXA_AVX512 __m512i operator()(__m512i v) const {
        return _mm512_min_epu8(_mm512_subs_epu8(limit, v), _mm512_set1_epi8(1));
    }
};

VEXA_AVX512 void avx512ThreshLt(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                                ptrdiff_t srcStride, int width, int height, int threshold) {
    const Below below = {_mm512_set1_epi8(static_cast<char>(threshold))};
    mapPixels(dst, dstStride, src, srcStride, width, height, below);
}

// Non-zero -> 255: the test mask turned back into bytes.
struct Expand {
    VEXA_AVX512 __m512i operator()(__m512i v) const {
        return _mm512_movm_epi8(_mm512_test_epi8_mask(v, v));
    }
};

VEXA_AVX512 void avx512BinToU8(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                               ptrdiff_t srcStride, int width, int height) {
    mapPixels(dst, dstStride, src, srcStride, width, height, Expand{});
}

// The AVX2 Sobel's row sums (see Avx2Kernels.cpp) in 512-bit registers.
struct RowSums {
    __m512i sEven, dEven, sOdd, dOdd;
};

VEXA_AVX512 inline RowSums rowSums(const uint8_t* p) {
    const __m512i low = _mm512_set1_epi16(0xFF);
    const __m512i left = _mm512_loadu_si512(p - 1);
    const __m512i middle = _mm512_loadu_si512(p);
    const __m512i right = _mm512_loadu_si512(p + 1);
    const __m512i before = _mm512_and_si512(left, low);
    const __m512i even = _mm512_and_si512(middle, low);
    const __m512i odd = _mm512_srli_epi16(middle, 8);
    const __m512i after = _mm512_srli_epi16(right, 8);
    const __m512i pair = _mm512_add_epi16(even, odd);
    return {_mm512_add_epi16(_mm512_add_epi16(before, even), pair), _mm512_sub_epi16(odd, before),
            _mm512_add_epi16(_mm512_add_epi16(pair, odd), after), _mm512_sub_epi16(after, even)};
}

VEXA_AVX512 inline __m512i magnitude(__m512i gx, __m512i gy) {
    const __m512i sum = _mm512_add_epi16(_mm512_abs_epi16(gx), _mm512_abs_epi16(gy));
    return _mm512_min_epu16(_mm512_srli_epi16(sum, 1), _mm512_set1_epi16(255));
}

VEXA_AVX512 void avx512SobelStrip(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                                  ptrdiff_t srcStride, int rows) {
    const RowSums top = rowSums(src - srcStride);
    RowSums centre = rowSums(src);
    __m512i sAboveEven = top.sEven, sAboveOdd = top.sOdd;
    __m512i pairEven = _mm512_add_epi16(top.dEven, centre.dEven);
    __m512i pairOdd = _mm512_add_epi16(top.dOdd, centre.dOdd);
    // Two rows a turn let the registers trade roles without copies.
#pragma GCC unroll 2
    for (int y = 0; y < rows; ++y) {
        const RowSums below = rowSums(src + (y + 1) * srcStride);
        const __m512i nextPairEven = _mm512_add_epi16(centre.dEven, below.dEven);
        const __m512i nextPairOdd = _mm512_add_epi16(centre.dOdd, below.dOdd);
        const __m512i even = magnitude(_mm512_add_epi16(pairEven, nextPairEven),
                                       _mm512_sub_epi16(below.sEven, sAboveEven));
        const __m512i odd = magnitude(_mm512_add_epi16(pairOdd, nextPairOdd),
                                      _mm512_sub_epi16(below.sOdd, sAboveOdd));
        _mm512_storeu_si512(dst + y * dstStride, _mm512_or_si512(even, _mm512_slli_epi16(odd, 8)));
        sAboveEven = centre.sEven;
        sAboveOdd = centre.sOdd;
        pairEven = nextPairEven;
        pairOdd = nextPairOdd;
        centre = below;
    }
}

// Areas narrower than a strip; this set exists only where AVX2 does.
void narrowerSobel(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                   int width, int height) {
    avx2Kernels()->sobel(dst, dstStride, src, srcStride, width, height);
}

VEXA_AVX512 void avx512Sobel(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                             ptrdiff_t srcStride, int width, int height) {
    sobelByStrips(dst, dstStride, src, srcStride, width, height, 64, avx512SobelStrip,
                  narrowerSobel);
}

}  // namespace

const Kernels* avx512Kernels() {
    const Kernels* avx2 = avx2Kernels();
    if (avx2 == nullptr || !__builtin_cpu_supports("avx512f") ||
        !__builtin_cpu_supports("avx512bw") || !__builtin_cpu_supports("avx512vbmi")) {
        return nullptr;
    }
    static const Kernels kernels = {"avx512vbmi", avx512Lut, avx512Sobel, avx512ThreshLt,
                                    avx512BinToU8};
    return &kernels;
}

}  // namespace vexa

#else

namespace vexa {
const Kernels* avx512Kernels() {
    return nullptr;
}
}  // namespace vexa

#endif
