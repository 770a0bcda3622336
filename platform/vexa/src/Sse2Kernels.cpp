// The kernels in SSE2, the x86-64 baseline: 16 pixels a step, 16-bit arithmetic for the Sobel.
// SSE2 has no byte shuffle, so the table lookup stays the plain loop here.
#include "VexaKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace vexa {
namespace {

inline __m128i absEpi16(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// Eight magnitudes (16-bit) from the eight 16-bit neighbours that the Sobel uses.
inline __m128i magnitude8(__m128i aboveLeft, __m128i above, __m128i aboveRight, __m128i left,
                          __m128i right, __m128i belowLeft, __m128i below, __m128i belowRight) {
    const __m128i centreDiff = _mm_sub_epi16(right, left);
    __m128i gx =
        _mm_sub_epi16(_mm_add_epi16(aboveRight, belowRight), _mm_add_epi16(aboveLeft, belowLeft));
    gx = _mm_add_epi16(gx, _mm_add_epi16(centreDiff, centreDiff));
    const __m128i middleDiff = _mm_sub_epi16(below, above);
    __m128i gy =
        _mm_add_epi16(_mm_sub_epi16(belowLeft, aboveLeft), _mm_sub_epi16(belowRight, aboveRight));
    gy = _mm_add_epi16(gy, _mm_add_epi16(middleDiff, middleDiff));
    return _mm_srli_epi16(_mm_add_epi16(absEpi16(gx), absEpi16(gy)), 1);
}

void sse2Sobel(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
               int width, int height) {
    const int vectorEnd = width & ~15;
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < height; ++y) {
        const uint8_t* a = src + (y - 1) * srcStride;
        const uint8_t* b = src + y * srcStride;
        const uint8_t* c = src + (y + 1) * srcStride;
        uint8_t* out = dst + y * dstStride;
        for (int x = 0; x < vectorEnd; x += 16) {
            const __m128i al = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x - 1));
            const __m128i am = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
            const __m128i ar = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x + 1));
            const __m128i bl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x - 1));
            const __m128i br = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x + 1));
            const __m128i cl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x - 1));
            const __m128i cm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x));
            const __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x + 1));
            const __m128i low =
                magnitude8(_mm_unpacklo_epi8(al, zero), _mm_unpacklo_epi8(am, zero),
                           _mm_unpacklo_epi8(ar, zero), _mm_unpacklo_epi8(bl, zero),
                           _mm_unpacklo_epi8(br, zero), _mm_unpacklo_epi8(cl, zero),
                           _mm_unpacklo_epi8(cm, zero), _mm_unpacklo_epi8(cr, zero));
            const __m128i high =
                magnitude8(_mm_unpackhi_epi8(al, zero), _mm_unpackhi_epi8(am, zero),
                           _mm_unpackhi_epi8(ar, zero), _mm_unpackhi_epi8(bl, zero),
                           _mm_unpackhi_epi8(br, zero), _mm_unpackhi_epi8(cl, zero),
                           _mm_unpackhi_epi8(cm, zero), _mm_unpackhi_epi8(cr, zero));
            // The saturating pack is the min(255, ...).
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
        }
    }
    if (vectorEnd < width) {
        sobelRows(dst, dstStride, src, srcStride, vectorEnd, width, height);
    }
}

void sse2ThreshLt(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                  int width, int height, int threshold) {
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
