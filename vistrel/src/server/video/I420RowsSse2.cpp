// Row kernels in SSE2: 16 pixels a step in 16-bit lanes, packed to RGB without byte shuffles.
#include "video/I420Rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace Corvane {
namespace i420 {
namespace {

// The 16-bit arithmetic matches the reference: every sum fits in 16 bits except luma + B at the
// top of the range (up to 34704), where the saturating add gives 32767 instead; both scale to
// more than 255 and clamp to hi alike.
struct Terms {
    __m128i luma[2], r[2], g[2], b[2];
};

inline __m128i scaled(__m128i value) {
    return _mm_srai_epi16(_mm_adds_epi16(value, _mm_set1_epi16(32)), 6);
}

inline __m128i clamped(__m128i lo16, __m128i hi16, const Matrix& m) {
    const __m128i packed = _mm_packus_epi16(scaled(lo16), scaled(hi16));
    return _mm_min_epu8(_mm_max_epu8(packed, _mm_set1_epi8(static_cast<char>(m.lo))),
                        _mm_set1_epi8(static_cast<char>(m.hi)));
}

// Four pixels R G B 0 (one a 32-bit lane) to their 12 bytes R G B, at bytes 0..11.
inline __m128i compact4(__m128i p) {
    const __m128i low3 = _mm_set1_epi64x(0x0000000000FFFFFFll);
    const __m128i next3 = _mm_set1_epi64x(0x0000FFFFFF000000ll);
    const __m128i q =
        _mm_or_si128(_mm_and_si128(p, low3), _mm_and_si128(_mm_srli_epi64(p, 8), next3));
    const __m128i bytes0to5 = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
    const __m128i bytes6to11 = _mm_set_epi32(0, -1, static_cast<int>(0xFFFF0000u), 0);
    return _mm_or_si128(_mm_and_si128(q, bytes0to5),
                        _mm_and_si128(_mm_srli_si128(q, 2), bytes6to11));
}

// 16 pixels of first, second, third bytes to 48 bytes at out.
inline void store48(__m128i first, __m128i second, __m128i third, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i pairLo = _mm_unpacklo_epi8(first, second);
    const __m128i pairHi = _mm_unpackhi_epi8(first, second);
    const __m128i lastLo = _mm_unpacklo_epi8(third, zero);
    const __m128i lastHi = _mm_unpackhi_epi8(third, zero);
    const __m128i c0 = compact4(_mm_unpacklo_epi16(pairLo, lastLo));
    const __m128i c1 = compact4(_mm_unpackhi_epi16(pairLo, lastLo));
    const __m128i c2 = compact4(_mm_unpacklo_epi16(pairHi, lastHi));
    const __m128i c3 = compact4(_mm_unpackhi_epi16(pairHi, lastHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                     _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32),
                     _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
}

void sse2Pairs(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, size_t pairs,
               const Matrix& m) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i lumaScale = _mm_set1_epi16(74);
    const __m128i lumaOffset = _mm_set1_epi16(1184);
    const __m128i bu = _mm_set1_epi16(m.bu), rv = _mm_set1_epi16(m.rv);
    const __m128i gv = _mm_set1_epi16(m.gv), gu = _mm_set1_epi16(m.gu);
    size_t i = 0;
    for (; i + 8 <= pairs; i += 8, out += 48) {
        const __m128i y16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * i));
        const __m128i u8 =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + i)), zero);
        const __m128i v8 =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + i)), zero);
        const __m128i us = _mm_sub_epi16(u8, bias);
        const __m128i vs = _mm_sub_epi16(v8, bias);
        // One chroma term per pair, then each lane doubled for the pair's two pixels.
        const __m128i cr = _mm_mullo_epi16(vs, rv);
        const __m128i cg = _mm_add_epi16(_mm_mullo_epi16(vs, gv), _mm_mullo_epi16(us, gu));
        const __m128i cb = _mm_mullo_epi16(us, bu);
        Terms t;
        t.luma[0] =
            _mm_sub_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(y16, zero), lumaScale), lumaOffset);
        t.luma[1] =
            _mm_sub_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(y16, zero), lumaScale), lumaOffset);
        const __m128i crs[2] = {_mm_unpacklo_epi16(cr, cr), _mm_unpackhi_epi16(cr, cr)};
        const __m128i cgs[2] = {_mm_unpacklo_epi16(cg, cg), _mm_unpackhi_epi16(cg, cg)};
        const __m128i cbs[2] = {_mm_unpacklo_epi16(cb, cb), _mm_unpackhi_epi16(cb, cb)};
        for (int h = 0; h < 2; ++h) {
            t.r[h] = _mm_adds_epi16(t.luma[h], crs[h]);
            t.g[h] = _mm_subs_epi16(t.luma[h], cgs[h]);
            t.b[h] = _mm_adds_epi16(t.luma[h], cbs[h]);
        }
        const __m128i r = clamped(t.r[0], t.r[1], m);
        const __m128i g = clamped(t.g[0], t.g[1], m);
        const __m128i b = clamped(t.b[0], t.b[1], m);
        if (m.bgr) {
            store48(b, g, r, out);
        } else {
            store48(r, g, b, out);
        }
    }
    scalarPairs(y + 2 * i, u + i, v + i, out, pairs - i, m);
}

const RowKernels SSE2_ROWS = {"sse2", sse2Pairs};

}  // namespace

const RowKernels* sse2Rows() {
    return &SSE2_ROWS;
}

}  // namespace i420
}  // namespace Corvane

#else

namespace Corvane {
namespace i420 {
const RowKernels* sse2Rows() {
    return nullptr;
}
}  // namespace i420
}  // namespace Corvane

#endif
