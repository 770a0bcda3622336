// Bounding boxes in NEON for the camera's ARM processor: 8 (32-bit) or 16 (16-bit) points a step.
#include "BboxKernels.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

namespace pixveil {
namespace {

// Seeds min and max with the first four points, then runs groups * 2 steps of four points each, so
// the first four are read twice and exactly groups * 8 points are read in all.
void neonBox32(int32_t out[4], const int32_t* points, int groups) {
    // vld2q splits four {x, y} pairs into a vector of x and one of y.
    int32x4x2_t first = vld2q_s32(points);
    int32x4_t minX = first.val[0], maxX = first.val[0];
    int32x4_t minY = first.val[1], maxY = first.val[1];
    for (int step = 0; step < groups * 2; ++step) {
        const int32x4x2_t p = vld2q_s32(points + 8 * step);
        minX = vminq_s32(minX, p.val[0]);
        maxX = vmaxq_s32(maxX, p.val[0]);
        minY = vminq_s32(minY, p.val[1]);
        maxY = vmaxq_s32(maxY, p.val[1]);
    }
    // Each inner vpmin folds four lanes to two and the outer one folds each pair to one, leaving
    // {min x, min y}; the next statement does the same for the maxima.
    int32x2_t minXY = vpmin_s32(vpmin_s32(vget_low_s32(minX), vget_high_s32(minX)),
                                vpmin_s32(vget_low_s32(minY), vget_high_s32(minY)));
    int32x2_t maxXY = vpmax_s32(vpmax_s32(vget_low_s32(maxX), vget_high_s32(maxX)),
                                vpmax_s32(vget_low_s32(maxY), vget_high_s32(maxY)));
    // One store writes out[0..3] in the order min x, min y, max x, max y.
    vst1q_s32(out, vcombine_s32(minXY, maxXY));
}

// The same scheme with eight points per load: groups * 2 steps read groups * 16 points.
void neonBox16(int16_t out[4], const int16_t* points, int groups) {
    int16x8x2_t first = vld2q_s16(points);
    int16x8_t minX = first.val[0], maxX = first.val[0];
    int16x8_t minY = first.val[1], maxY = first.val[1];
    for (int step = 0; step < groups * 2; ++step) {
        const int16x8x2_t p = vld2q_s16(points + 16 * step);
        minX = vminq_s16(minX, p.val[0]);
        maxX = vmaxq_s16(maxX, p.val[0]);
        minY = vminq_s16(minY, p.val[1]);
        maxY = vmaxq_s16(maxY, p.val[1]);
    }
    // Eight lanes folded to four, each the minimum of a pair of lanes.
    int16x4_t lowX = vpmin_s16(vget_low_s16(minX), vget_high_s16(minX));
    int16x4_t lowY = vpmin_s16(vget_low_s16(minY), vget_high_s16(minY));
    int16x4_t highX = vpmax_s16(vget_low_s16(maxX), vget_high_s16(maxX));
    int16x4_t highY = vpmax_s16(vget_low_s16(maxY), vget_high_s16(maxY));
    // Four to two: vpmin of a vector with itself leaves the two pair minima in lanes 0 and 1 and
    // repeats them above.
    lowX = vpmin_s16(lowX, lowX);
    lowY = vpmin_s16(lowY, lowY);
    highX = vpmax_s16(highX, highX);
    highY = vpmax_s16(highY, highY);
    // Lane 0 of each pairwise reduction (after two more steps) holds the answer.
    out[0] = vget_lane_s16(vpmin_s16(lowX, lowX), 0);
    out[1] = vget_lane_s16(vpmin_s16(lowY, lowY), 0);
    out[2] = vget_lane_s16(vpmax_s16(highX, highX), 0);
    out[3] = vget_lane_s16(vpmax_s16(highY, highY), 0);
}

// The table that neonBboxKernels hands out, naming the two kernels above.
const BboxKernels NEON_BBOX_KERNELS = {"neon", &neonBox32, &neonBox16};

}  // namespace

const BboxKernels* neonBboxKernels() {
    return &NEON_BBOX_KERNELS;
}

}  // namespace pixveil

#else

namespace pixveil {

// Without NEON this returns null, and activeBboxKernels falls back to the scalar set.
const BboxKernels* neonBboxKernels() {
    return nullptr;
}

}  // namespace pixveil

#endif
