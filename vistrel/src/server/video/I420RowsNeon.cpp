// Row kernels in NEON (32-bit and 64-bit ARM): 16 pixels a step, stored interleaved by vst3.
#include "video/I420Rows.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

namespace Corvane {
namespace i420 {
namespace {

// As in the x86 sets: 16-bit sums, saturating where luma + B can pass 32767 (it then scales
// above 255 and clamps to hi like the reference).
inline uint8x16_t clamped(int16x8_t lo16, int16x8_t hi16, uint8x16_t lo, uint8x16_t hi) {
    const int16x8_t round = vdupq_n_s16(32);
    const uint8x16_t packed = vcombine_u8(vqmovun_s16(vshrq_n_s16(vqaddq_s16(lo16, round), 6)),
                                          vqmovun_s16(vshrq_n_s16(vqaddq_s16(hi16, round), 6)));
    return vminq_u8(vmaxq_u8(packed, lo), hi);
}

inline int16x8_t luma8(uint8x8_t y) {
    return vsubq_s16(vmulq_n_s16(vreinterpretq_s16_u16(vmovl_u8(y)), 74), vdupq_n_s16(1184));
}

void neonPairs(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, size_t pairs,
               const Matrix& m) {
    const uint8x16_t lo = vdupq_n_u8(m.lo);
    const uint8x16_t hi = vdupq_n_u8(m.hi);
    const uint8x8_t bias = vdup_n_u8(128);
    size_t i = 0;
    for (; i + 8 <= pairs; i += 8, out += 48) {
        const uint8x16_t y16 = vld1q_u8(y + 2 * i);
        // U - 128 and V - 128 as 16-bit values (the wrapped difference read as signed).
        const int16x8_t us = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(u + i), bias));
        const int16x8_t vs = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(v + i), bias));
        // One chroma term per pair, then each lane doubled for the pair's two pixels.
        const int16x8x2_t cr = vzipq_s16(vmulq_n_s16(vs, m.rv), vmulq_n_s16(vs, m.rv));
        const int16x8_t g1 = vmlaq_n_s16(vmulq_n_s16(vs, m.gv), us, m.gu);
        const int16x8x2_t cg = vzipq_s16(g1, g1);
        const int16x8x2_t cb = vzipq_s16(vmulq_n_s16(us, m.bu), vmulq_n_s16(us, m.bu));
        const int16x8_t luma[2] = {luma8(vget_low_u8(y16)), luma8(vget_high_u8(y16))};
        const uint8x16_t r =
            clamped(vqaddq_s16(luma[0], cr.val[0]), vqaddq_s16(luma[1], cr.val[1]), lo, hi);
        const uint8x16_t g =
            clamped(vqsubq_s16(luma[0], cg.val[0]), vqsubq_s16(luma[1], cg.val[1]), lo, hi);
        const uint8x16_t b =
            clamped(vqaddq_s16(luma[0], cb.val[0]), vqaddq_s16(luma[1], cb.val[1]), lo, hi);
        uint8x16x3_t pixels;
        pixels.val[0] = m.bgr ? b : r;
        pixels.val[1] = g;
        pixels.val[2] = m.bgr ? r : b;
        vst3q_u8(out, pixels);
    }
    scalarPairs(y + 2 * i, u + i, v + i, out, pairs - i, m);
}

const RowKernels NEON_ROWS = {"neon", neonPairs};

}  // namespace

const RowKernels* neonRows() {
    return &NEON_ROWS;
}

}  // namespace i420
}  // namespace Corvane

#else

namespace Corvane {
namespace i420 {
const RowKernels* neonRows() {
    return nullptr;
}
}  // namespace i420
}  // namespace Corvane

#endif
