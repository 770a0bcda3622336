// The software rasteriser: path data to edges, edges to filled pixel spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "vg_lite.h"

namespace vglite {

struct Edge {
    double x0, y0, x1, y1;
    int direction;  // +1 downwards, -1 upwards: the winding it adds
};

// A half-open pixel rectangle [x0, x1) x [y0, y1).
struct Clip {
    int64_t x0, y0, x1, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    Clip intersect(const Clip& other) const;
};

// Reads move/line/end opcodes of the given coordinate format, transforms the points and adds one
// edge per segment, each subpath closed. VG_LITE_BAD_PATH for an unknown opcode or format or a
// segment cut short by the length.
vg_lite_error_t pathEdges(const uint8_t* data, size_t length, int32_t format,
                          const vg_lite_matrix_t& matrix, std::vector<Edge>& edges);

// The pixels (centres) that the fill rule puts inside the edges, row by row within the clip, as
// spans [x0, x1) of row y.
using SpanWriter = std::function<void(int64_t y, int64_t x0, int64_t x1)>;
void fillEdges(const std::vector<Edge>& edges, int32_t fillRule, const Clip& clip,
               const SpanWriter& writeSpan);

// The pixel rectangle that the inclusive box covers after the transformation: corners' extent,
// rounded outward.
Clip transformedBox(const vg_lite_matrix_t& matrix, const int32_t box[4]);

}  // namespace vglite
