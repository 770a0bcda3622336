// The table lookup with AVX-512 VBMI byte permutes, where the processor has them: 64 pixels in
// five instructions. The other kernels of this set are the AVX2 ones.
#include "VexaKernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#define VEXA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace vexa {
namespace {

// Each permute looks up 128 entries (the index's low seven bits); the top bit picks the half.
VEXA_AVX512 inline __m512i lookup64(__m512i v, __m512i t0, __m512i t1, __m512i t2, __m512i t3) {
    const __m512i lower = _mm512_permutex2var_epi8(t0, v, t1);
    const __m512i upper = _mm512_permutex2var_epi8(t2, v, t3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), lower, upper);
}

VEXA_AVX512 void avx512Lut(uint8_t* buffer, ptrdiff_t stride, int width, int height,
                           const uint8_t* table) {
    const __m512i t0 = _mm512_loadu_si512(table);
    const __m512i t1 = _mm512_loadu_si512(table + 64);
    const __m512i t2 = _mm512_loadu_si512(table + 128);
    const __m512i t3 = _mm512_loadu_si512(table + 192);
    const int vectorEnd = width & ~63;
    // The rest of a row in one masked step; masked-off bytes are neither read nor written.
    const __mmask64 tail = (width & 63) != 0 ? (~0ULL >> (64 - (width & 63))) : 0;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = buffer + y * stride;
        for (int x = 0; x < vectorEnd; x += 64) {
            const __m512i v = _mm512_loadu_si512(row + x);
            _mm512_storeu_si512(row + x, lookup64(v, t0, t1, t2, t3));
        }
        if (tail != 0) {
            const __m512i v = _mm512_maskz_loadu_epi8(tail, row + vectorEnd);
            _mm512_mask_storeu_epi8(row + vectorEnd, tail, lookup64(v, t0, t1, t2, t3));
        }
    }
}

}  // namespace

const Kernels* avx512Kernels() {
    const Kernels* avx2 = avx2Kernels();
    if (avx2 == nullptr || !__builtin_cpu_supports("avx512f") ||
        !__builtin_cpu_supports("avx512bw") || !__builtin_cpu_supports("avx512vbmi")) {
        return nullptr;
    }
    static const Kernels kernels = {"avx512vbmi", avx512Lut, avx2->sobel, avx2->threshLt,
                                    avx2->binToU8};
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
