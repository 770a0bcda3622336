// The kernels in NEON for the camera's ARM processor: 16 pixels a step (8 for the lookup).
#include "VexaKernels.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

namespace vexa {
namespace {

inline int16x8_t widen(uint8x8_t v) {
    return vreinterpretq_s16_u16(vmovl_u8(v));
}

// Eight magnitudes from the 8-pixel neighbourhoods starting at p (rows rowStride apart).
inline uint8x8_t magnitude8(const uint8_t* p, ptrdiff_t rowStride) {
    const uint8_t* a = p - rowStride;
    const uint8_t* c = p + rowStride;
    const int16x8_t al = widen(vld1_u8(a - 1));
    const int16x8_t am = widen(vld1_u8(a));
    const int16x8_t ar = widen(vld1_u8(a + 1));
    const int16x8_t bl = widen(vld1_u8(p - 1));
    const int16x8_t br = widen(vld1_u8(p + 1));
    const int16x8_t cl = widen(vld1_u8(c - 1));
    const int16x8_t cm = widen(vld1_u8(c));
    const int16x8_t cr = widen(vld1_u8(c + 1));
    const int16x8_t centreDiff = vsubq_s16(br, bl);
    int16x8_t gx = vsubq_s16(vaddq_s16(ar, cr), vaddq_s16(al, cl));
    gx = vaddq_s16(gx, vaddq_s16(centreDiff, centreDiff));
    const int16x8_t middleDiff = vsubq_s16(cm, am);
    int16x8_t gy = vaddq_s16(vsubq_s16(cl, al), vsubq_s16(cr, ar));
    gy = vaddq_s16(gy, vaddq_s16(middleDiff, middleDiff));
    const uint16x8_t sum = vreinterpretq_u16_s16(vaddq_s16(vabsq_s16(gx), vabsq_s16(gy)));
    // The saturating narrow is the min(255, ...).
    return vqmovn_u16(vshrq_n_u16(sum, 1));
}

void neonSobel(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
               int width, int height) {
    const int vectorEnd = width & ~15;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = src + y * srcStride;
        uint8_t* out = dst + y * dstStride;
        for (int x = 0; x < vectorEnd; x += 16) {
            vst1q_u8(out + x, vcombine_u8(magnitude8(row + x, srcStride),
                                          magnitude8(row + x + 8, srcStride)));
        }
    }
    if (vectorEnd < width) {
        sobelRows(dst, dstStride, src, srcStride, vectorEnd, width, height);
    }
}

// Eight 32-entry lookups: vtbx leaves a lane alone when its index is 32 or more, and x - 32 k
// (wrapping) is below 32 only for the k that holds x.
void neonLut(uint8_t* buffer, ptrdiff_t stride, int width, int height, const uint8_t* table) {
    uint8x8x4_t parts[8];
    for (int k = 0; k < 8; ++k) {
        for (int i = 0; i < 4; ++i) {
            parts[k].val[i] = vld1_u8(table + 32 * k + 8 * i);
        }
    }
    const uint8x8_t step = vdup_n_u8(32);
    const int vectorEnd = width & ~7;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = buffer + y * stride;
        for (int x = 0; x < vectorEnd; x += 8) {
            uint8x8_t index = vld1_u8(row + x);
            uint8x8_t result = vtbl4_u8(parts[0], index);
            for (int k = 1; k < 8; ++k) {
                index = vsub_u8(index, step);
                result = vtbx4_u8(result, parts[k], index);
            }
            vst1_u8(row + x, result);
        }
    }
    if (vectorEnd < width) {
        lutRows(buffer, stride, vectorEnd, width, height, table);
    }
}

void neonThreshLt(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                  int width, int height, int threshold) {
    const int vectorEnd = width & ~15;
    const uint8x16_t limit = vdupq_n_u8(static_cast<uint8_t>(threshold));
    const uint8x16_t one = vdupq_n_u8(1);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = src + y * srcStride;
        uint8_t* out = dst + y * dstStride;
        for (int x = 0; x < vectorEnd; x += 16) {
            vst1q_u8(out + x, vandq_u8(vcltq_u8(vld1q_u8(in + x), limit), one));
        }
    }
    if (vectorEnd < width) {
        threshLtRows(dst, dstStride, src, srcStride, vectorEnd, width, height, threshold);
    }
}

void neonBinToU8(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                 int width, int height) {
    const int vectorEnd = width & ~15;
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = src + y * srcStride;
        uint8_t* out = dst + y * dstStride;
        for (int x = 0; x < vectorEnd; x += 16) {
            const uint8x16_t v = vld1q_u8(in + x);
            vst1q_u8(out + x, vtstq_u8(v, v));
        }
    }
    if (vectorEnd < width) {
        binToU8Rows(dst, dstStride, src, srcStride, vectorEnd, width, height);
    }
}

const Kernels NEON_KERNELS = {"neon", neonLut, neonSobel, neonThreshLt, neonBinToU8};

}  // namespace

const Kernels* neonKernels() {
    return &NEON_KERNELS;
}

}  // namespace vexa

#else

namespace vexa {
const Kernels* neonKernels() {
    return nullptr;
}
}  // namespace vexa

#endif
