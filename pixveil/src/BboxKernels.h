// The bounding-box kernels behind neon_bbx32 and neon_bbx, one set per instruction set, and the
// set in use. A kernel reads whole groups only and writes nothing but its result.
#pragma once

#include <cstdint>

namespace pixveil {

struct BboxKernels {
    const char* name;
    // {min x, min y, max x, max y} of groups x 8 {int32 x, int32 y} points; groups >= 1.
    void (*box32)(int32_t out[4], const int32_t* points, int groups);
    // The same for groups x 16 {int16 x, int16 y} points.
    void (*box16)(int16_t out[4], const int16_t* points, int groups);
};

// The plain reference every vector set must agree with.
extern const BboxKernels SCALAR_BBOX_KERNELS;
// Null when this build has no NEON.
const BboxKernels* neonBboxKernels();
// NEON on ARM, the reference elsewhere.
const BboxKernels& activeBboxKernels();

// The public operations on a chosen set (padding included), so tests can run every set.
int bbox32With(const BboxKernels& kernels, int32_t* out, int32_t* points, int count);
int bbox16With(const BboxKernels& kernels, int16_t* out, int16_t* points, int count);
// The bounding box of `count` >= 1 points without writing into the points: whole groups on the
// active set, the rest one by one. Used per polygon, whose next polygon's vertices follow.
void bbox32Unpadded(int32_t out[4], const int32_t* points, int count);

}  // namespace pixveil
