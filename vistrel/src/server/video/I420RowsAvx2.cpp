// Row kernels in AVX2, used when the processor has it: 32 pixels a step, 16-bit lanes, packed to
// RGB with byte shuffles.
#include "video/I420Rows.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#define I420_AVX2 __attribute__((target("avx2")))

namespace Corvane {
namespace i420 {
namespace {

// As in the SSE2 set: the sums fit in 16 bits but for luma + B at the top of the range, where
// the saturating add still scales above 255 and clamps to hi like the reference.
I420_AVX2 inline __m256i scaled(__m256i value) {
    return _mm256_srai_epi16(_mm256_adds_epi16(value, _mm256_set1_epi16(32)), 6);
}

// Sixteen chroma samples, each doubled for its pair: 32 16-bit lanes (two registers) in order,
// minus 128.
I420_AVX2 inline void doubled(const uint8_t* c, __m256i out[2]) {
    const __m256i bias = _mm256_set1_epi16(128);
    for (int h = 0; h < 2; ++h) {
        const __m256i wide =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + 8 * h)));
        out[h] = _mm256_sub_epi16(_mm256_or_si256(wide, _mm256_slli_epi32(wide, 16)), bias);
    }
}

// Per 128-bit lane: `pair` holds 8 first bytes then 8 second bytes, `third` 8 third bytes (twice).
// Gives the lane's 24 interleaved bytes: 16 in `head`, 8 in the low half of `tail`.
I420_AVX2 inline void interleave(__m256i pair, __m256i third, __m256i& head, __m256i& tail) {
    const __m256i headPair =
        _mm256_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5,  //
                         0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
    const __m256i headThird =
        _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1,  //
                         -1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m256i tailPair =
        _mm256_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                         13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i tailThird =
        _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1,  //
                         -1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    head =
        _mm256_or_si256(_mm256_shuffle_epi8(pair, headPair), _mm256_shuffle_epi8(third, headThird));
    tail =
        _mm256_or_si256(_mm256_shuffle_epi8(pair, tailPair), _mm256_shuffle_epi8(third, tailThird));
}

// 16 pixels from their 16-bit first, second and third values (pixel order) to 48 bytes.
I420_AVX2 inline void store48(__m256i first, __m256i second, __m256i third, const Matrix& m,
                              uint8_t* out) {
    const __m256i lo = _mm256_set1_epi8(static_cast<char>(m.lo));
    const __m256i hi = _mm256_set1_epi8(static_cast<char>(m.hi));
    // packus works per 128-bit lane: lane 0 gets pixels 0..7, lane 1 pixels 8..15.
    const __m256i pair = _mm256_min_epu8(
        _mm256_max_epu8(_mm256_packus_epi16(scaled(first), scaled(second)), lo), hi);
    const __m256i thirds = scaled(third);
    const __m256i last =
        _mm256_min_epu8(_mm256_max_epu8(_mm256_packus_epi16(thirds, thirds), lo), hi);
    __m256i head, tail;
    interleave(pair, last, head, tail);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(head));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(tail));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(head, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(tail, 1));
}

I420_AVX2 void avx2Pairs(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                         size_t pairs, const Matrix& m) {
    const __m256i lumaScale = _mm256_set1_epi16(74);
    const __m256i lumaOffset = _mm256_set1_epi16(1184);
    const __m256i bu = _mm256_set1_epi16(m.bu), rv = _mm256_set1_epi16(m.rv);
    const __m256i gv = _mm256_set1_epi16(m.gv), gu = _mm256_set1_epi16(m.gu);
    size_t i = 0;
    for (; i + 16 <= pairs; i += 16, out += 96) {
        __m256i us[2], vs[2];
        doubled(u + i, us);
        doubled(v + i, vs);
        for (int h = 0; h < 2; ++h) {
            const __m256i luma = _mm256_sub_epi16(
                _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(
                                       reinterpret_cast<const __m128i*>(y + 2 * i + 16 * h))),
                                   lumaScale),
                lumaOffset);
            const __m256i r = _mm256_adds_epi16(luma, _mm256_mullo_epi16(vs[h], rv));
            const __m256i g = _mm256_subs_epi16(
                luma,
                _mm256_add_epi16(_mm256_mullo_epi16(vs[h], gv), _mm256_mullo_epi16(us[h], gu)));
            const __m256i b = _mm256_adds_epi16(luma, _mm256_mullo_epi16(us[h], bu));
            if (m.bgr) {
                store48(b, g, r, m, out + 48 * h);
            } else {
                store48(r, g, b, m, out + 48 * h);
            }
        }
    }
    scalarPairs(y + 2 * i, u + i, v + i, out, pairs - i, m);
}

const RowKernels AVX2_ROWS = {"avx2", avx2Pairs};

}  // namespace

const RowKernels* avx2Rows() {
    return __builtin_cpu_supports("avx2") ? &AVX2_ROWS : nullptr;
}

}  // namespace i420
}  // namespace Corvane

#else

namespace Corvane {
namespace i420 {
const RowKernels* avx2Rows() {
    return nullptr;
}
}  // namespace i420
}  // namespace Corvane

#endif
