// neon_min, neon_max, neon_bbx32 and neon_bbx: the padding rule in front of the kernel set in use.
#include <algorithm>

#include "BboxKernels.h"
#include "pixveil.h"

namespace pixveil {

const BboxKernels& activeBboxKernels() {
    static const BboxKernels& chosen =
        neonBboxKernels() != nullptr ? *neonBboxKernels() : SCALAR_BBOX_KERNELS;
    return chosen;
}

namespace {

// Pads a run that is not a whole number of groups with GROUP copies of its first point, then
// boxes the whole groups.
template <class T, int GROUP>
int paddedBox(void (*box)(T*, const T*, int), T* out, T* points, int count) {
    if (count <= 0) {
        return 0;
    }
    if (count % GROUP != 0) {
        for (int i = 0; i < GROUP; ++i) {
            points[2 * (count + i)] = points[0];
            points[2 * (count + i) + 1] = points[1];
        }
        count += GROUP;
    }
    box(out, points, count / GROUP);
    return 0;
}

}  // namespace

int bbox32With(const BboxKernels& kernels, int32_t* out, int32_t* points, int count) {
    return paddedBox<int32_t, 8>(kernels.box32, out, points, count);
}

int bbox16With(const BboxKernels& kernels, int16_t* out, int16_t* points, int count) {
    return paddedBox<int16_t, 16>(kernels.box16, out, points, count);
}

void bbox32Unpadded(int32_t out[4], const int32_t* points, int count) {
    const int groups = count / 8;
    int first = 0;
    if (groups > 0) {
        activeBboxKernels().box32(out, points, groups);
        first = groups * 8;
    } else {
        out[0] = out[2] = points[0];
        out[1] = out[3] = points[1];
    }
    for (int i = first; i < count; ++i) {
        out[0] = std::min(out[0], points[2 * i]);
        out[1] = std::min(out[1], points[2 * i + 1]);
        out[2] = std::max(out[2], points[2 * i]);
        out[3] = std::max(out[3], points[2 * i + 1]);
    }
}

}  // namespace pixveil

extern "C" {

int neon_min(int a, int b) {
    return a < b ? a : b;
}

int neon_max(int a, int b) {
    return a > b ? a : b;
}

int neon_bbx32(int32_t* out, int32_t* points, int count) {
    return pixveil::bbox32With(pixveil::activeBboxKernels(), out, points, count);
}

int neon_bbx(int16_t* out, int16_t* points, int count) {
    return pixveil::bbox16With(pixveil::activeBboxKernels(), out, points, count);
}

}  // extern "C"
