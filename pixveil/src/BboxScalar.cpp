// The reference bounding boxes: one point at a time.
#include <algorithm>

#include "BboxKernels.h"

namespace pixveil {
namespace {

// Starts from the first point and scans groups * GROUP points, so it reads exactly the whole
// groups the padding produced and needs groups >= 1.
template <class T, int GROUP>
void scalarBox(T out[4], const T* points, int groups) {
    T minX = points[0], minY = points[1], maxX = points[0], maxY = points[1];
    for (int i = 1; i < groups * GROUP; ++i) {
        minX = std::min(minX, points[2 * i]);
        minY = std::min(minY, points[2 * i + 1]);
        maxX = std::max(maxX, points[2 * i]);
        maxY = std::max(maxY, points[2 * i + 1]);
    }
    out[0] = minX;
    out[1] = minY;
    out[2] = maxX;
    out[3] = maxY;
}

}  // namespace

// GROUP 8 and 16 match the padding sizes of neon_bbx32 and neon_bbx.
const BboxKernels SCALAR_BBOX_KERNELS = {"scalar", &scalarBox<int32_t, 8>, &scalarBox<int16_t, 16>};

}  // namespace pixveil
