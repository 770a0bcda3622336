// The software rasteriser: path data to edges, edges to filled pixel spans.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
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

// The crossings of one row's centre line with the edges, sorted, as (x, winding) pairs.
void rowCrossings(const std::vector<const Edge*>& edges, double centre,
                  std::vector<std::pair<double, int>>& crossings);
// The edges that reach into the clip's rows.
void edgesInRows(const std::vector<Edge>& edges, const Clip& clip,
                 std::vector<const Edge*>& useful);
// Clamps a coordinate in pixels to the range the clip arithmetic works in.
inline int64_t clampPixel(double value) {
    constexpr double limit = static_cast<double>(int64_t{1} << 40);
    return static_cast<int64_t>(value < -limit ? -limit : value > limit ? limit : value);
}

// Pixels whose centre x + 0.5 lies in [a, b), within the clip's columns.
inline void spanPixels(double a, double b, const Clip& clip, int64_t& from, int64_t& to) {
    from = std::max(clip.x0, clampPixel(std::ceil(a - 0.5)));
    to = std::min(clip.x1, clampPixel(std::ceil(b - 0.5)));
}

// The pixels (centres) that the fill rule puts inside the edges, row by row within the clip, as
// spans [x0, x1) of row y: writeSpan(y, x0, x1).
template <class SpanWriter>
void fillEdges(const std::vector<Edge>& edges, int32_t fillRule, const Clip& clip,
               SpanWriter&& writeSpan) {
    if (clip.empty() || edges.empty()) {
        return;
    }
    std::vector<const Edge*> useful;
    edgesInRows(edges, clip, useful);
    std::vector<std::pair<double, int>> crossings;
    crossings.reserve(useful.size());
    for (int64_t y = clip.y0; y < clip.y1; ++y) {
        rowCrossings(useful, static_cast<double>(y) + 0.5, crossings);
        int winding = 0;
        for (size_t i = 0; i + 1 < crossings.size(); ++i) {
            winding += crossings[i].second;
            const bool inside = fillRule == VG_LITE_FILL_EVEN_ODD ? (i % 2 == 0) : (winding != 0);
            int64_t from = 0;
            int64_t to = 0;
            if (inside) {
                spanPixels(crossings[i].first, crossings[i + 1].first, clip, from, to);
            }
            if (from < to) {
                writeSpan(y, from, to);
            }
        }
    }
}

// The pixel rectangle that the inclusive box covers after the transformation: corners' extent,
// rounded outward.
Clip transformedBox(const vg_lite_matrix_t& matrix, const int32_t box[4]);

}  // namespace vglite
