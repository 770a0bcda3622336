// The kernels in NEON for the camera's ARM processor: 16 pixels a step (8 for the lookup and
// the Sobel).
#include "VexaKernels.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

namespace vexa {
namespace {

// The Sobel from row sums, as in Avx2Kernels.cpp: per row s = l + 2 m + r and d = r - l; then
// gy = s(below) - s(above) and gx = p(above) + p(centre) with p = d(row) + d(next row). A strip of
// eight columns keeps them in registers from row to row, so each row is loaded and summed once.
struct RowSums {
    int16x8_t s, d;
};

inline RowSums rowSums(const uint8_t* p) {
    const uint8x8_t left = vld1_u8(p - 1);
    const uint8x8_t right = vld1_u8(p + 1);
    const uint16x8_t s = vaddq_u16(vaddl_u8(left, right), vshll_n_u8(vld1_u8(p), 1));
    return {vreinterpretq_s16_u16(s), vreinterpretq_s16_u16(vsubl_u8(right, left))};
}

void neonSobelStrip(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                    int rows) {
    const RowSums top = rowSums(src - srcStride);
    RowSums centre = rowSums(src);
    int16x8_t sAbove = top.s;
    int16x8_t pair = vaddq_s16(top.d, centre.d);
    for (int y = 0; y < rows; ++y) {
        const RowSums below = rowSums(src + (y + 1) * srcStride);
        const int16x8_t nextPair = vaddq_s16(centre.d, below.d);
        // |gx| + |gy| (at most 2040), then the saturating narrowing shift is min(255, .. / 2).
        const int16x8_t sum = vabaq_s16(vabsq_s16(vaddq_s16(pair, nextPair)), below.s, sAbove);
        vst1_u8(dst + y * dstStride, vqshrun_n_s16(sum, 1));
        sAbove = centre.s;
        pair = nextPair;
        centre = below;
    }
}

void neonSobel(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
               int width, int height) {
    sobelByStrips(dst, dstStride, src, srcStride, width, height, 8, neonSobelStrip,
                  SCALAR_KERNELS.sobel);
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
