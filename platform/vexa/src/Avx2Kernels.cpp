// The kernels in AVX2, used when the processor has it: 32 pixels a step. The table lookup
// gathers (see avx2Lut).
#include "VexaKernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#define VEXA_AVX2 __attribute__((target("avx2")))

namespace vexa {
namespace {

VEXA_AVX2 inline __m256i load16Widened(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Sixteen 16-bit magnitudes for the pixels p[0..15] of a row, rows rowStride bytes apart.
VEXA_AVX2 inline __m256i magnitude16(const uint8_t* p, ptrdiff_t rowStride) {
    const uint8_t* a = p - rowStride;
    const uint8_t* c = p + rowStride;
    const __m256i al = load16Widened(a - 1);
    const __m256i am = load16Widened(a);
    const __m256i ar = load16Widened(a + 1);
    const __m256i bl = load16Widened(p - 1);
    const __m256i br = load16Widened(p + 1);
    const __m256i cl = load16Widened(c - 1);
    const __m256i cm = load16Widened(c);
    const __m256i cr = load16Widened(c + 1);
    const __m256i centreDiff = _mm256_sub_epi16(br, bl);
    __m256i gx = _mm256_sub_epi16(_mm256_add_epi16(ar, cr), _mm256_add_epi16(al, cl));
    gx = _mm256_add_epi16(gx, _mm256_add_epi16(centreDiff, centreDiff));
    const __m256i middleDiff = _mm256_sub_epi16(cm, am);
    __m256i gy = _mm256_add_epi16(_mm256_sub_epi16(cl, al), _mm256_sub_epi16(cr, ar));
    gy = _mm256_add_epi16(gy, _mm256_add_epi16(middleDiff, middleDiff));
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_abs_epi16(gx), _mm256_abs_epi16(gy)), 1);
}

VEXA_AVX2 void avx2Sobel(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                         int width, int height) {
    const int vectorEnd = width & ~31;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = src + y * srcStride;
        uint8_t* out = dst + y * dstStride;
        for (int x = 0; x < vectorEnd; x += 32) {
            const __m256i low = magnitude16(row + x, srcStride);
            const __m256i high = magnitude16(row + x + 16, srcStride);
            // The saturating pack is the min(255, ...); it interleaves the 128-bit lanes, the
            // permutation puts them back in pixel order.
            const __m256i packed = _mm256_packus_epi16(low, high);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                                _mm256_permute4x64_epi64(packed, 0xD8));
        }
    }
    if (vectorEnd < width) {
        sobelRows(dst, dstStride, src, srcStride, vectorEnd, width, height);
    }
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
