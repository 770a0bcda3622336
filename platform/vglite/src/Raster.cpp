// Scanline filling at pixel centres: a pixel belongs to the shape when the point half a pixel in
// from its top-left corner is inside under the fill rule.
#include "Raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vglite {
namespace {

struct Point {
    double x, y;
};

// Multiplies the column vector (x, y, 1) by the top two rows of the row-major matrix and ignores
// the third row; for example, an identity matrix with m[0][2] = 5 maps (1, 2) to (6, 2).
Point transform(const vg_lite_matrix_t& m, double x, double y) {
    return {m.m[0][0] * x + m.m[0][1] * y + m.m[0][2], m.m[1][0] * x + m.m[1][1] * y + m.m[1][2]};
}

// Copies the four bytes out instead of casting the pointer, so path data at any alignment can be
// read; the bytes are taken in the host's own order.
int32_t readWord(const uint8_t* at) {
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Keeps the edge's original endpoint order and records which way it runs, so that the non-zero
// rule can sum directions at each crossing.
void addEdge(std::vector<Edge>& edges, Point a, Point b) {
    if (a.y == b.y) {
        return;  // a horizontal edge crosses no row centre
    }
    edges.push_back({a.x, a.y, b.x, b.y, a.y < b.y ? 1 : -1});
}

}  // namespace

// The result can be empty (x0 >= x1 or y0 >= y1) when the rectangles do not overlap; fillEdges
// checks empty() before it scans anything.
Clip Clip::intersect(const Clip& other) const {
    return {std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1),
            std::min(y1, other.y1)};
}

vg_lite_error_t pathEdges(const uint8_t* data, size_t length, int32_t format,
                          const vg_lite_matrix_t& matrix, std::vector<Edge>& edges) {
    if (format != VG_LITE_S32) {
        return VG_LITE_BAD_PATH;
    }
    constexpr size_t segment = 3 * sizeof(int32_t);
    bool open = false;
    Point first{0, 0};
    Point last{0, 0};
    size_t position = 0;
    // Each pass consumes one 12-byte opcode, x, y group; stopping at the end opcode leaves any
    // trailing bytes unread.
    while (position < length) {
        const size_t left = length - position;
        // The end opcode may be a single zero byte.
        if (data[position] == 0 && (left < sizeof(int32_t) || readWord(data + position) == 0)) {
            break;
        }
        if (left < segment) {
            return VG_LITE_BAD_PATH;
        }
        const int32_t opcode = readWord(data + position);
        const Point point =
            transform(matrix, readWord(data + position + 4), readWord(data + position + 8));
        if (opcode == VG_LITE_PATH_MOVE) {
            // A move implicitly closes the subpath it interrupts with an edge back to that
            // subpath's first point.
            if (open) {
                addEdge(edges, last, first);
            }
            first = last = point;
            open = true;
        } else if (opcode == VG_LITE_PATH_LINE) {
            // A line with no move before it starts from the transformed origin, as if the path had
            // begun with a move to (0, 0).
            if (!open) {
                first = last = transform(matrix, 0, 0);
                open = true;
            }
            addEdge(edges, last, point);
            last = point;
        } else {
            return VG_LITE_BAD_PATH;
        }
        position += segment;
    }
    // The last subpath is closed in the same way, so every subpath the fill sees is a closed loop.
    if (open) {
        addEdge(edges, last, first);
    }
    return VG_LITE_OK;
}

// Stores pointers into `edges`, so `edges` must not grow or be destroyed while `useful` is in use;
// an edge counts when its vertical span overlaps the clip's rows.
void edgesInRows(const std::vector<Edge>& edges, const Clip& clip,
                 std::vector<const Edge*>& useful) {
    for (const Edge& edge : edges) {
        const double top = std::min(edge.y0, edge.y1);
        const double bottom = std::max(edge.y0, edge.y1);
        if (bottom > static_cast<double>(clip.y0) && top < static_cast<double>(clip.y1)) {
            useful.push_back(&edge);
        }
    }
}

void rowCrossings(const std::vector<const Edge*>& edges, double centre,
                  std::vector<std::pair<double, int>>& crossings) {
    crossings.clear();
    for (const Edge* edge : edges) {
        const double top = std::min(edge->y0, edge->y1);
        const double bottom = std::max(edge->y0, edge->y1);
        // The top is included and the bottom is excluded, so a vertex that two edges share is
        // counted once; an edge from y 0 to 2 crosses centres 0.5 and 1.5 but not 2.5.
        if (centre >= top && centre < bottom) {
            const double x =
                edge->x0 + (centre - edge->y0) * (edge->x1 - edge->x0) / (edge->y1 - edge->y0);
            crossings.emplace_back(x, edge->direction);
        }
    }
    // Sorts by x and then by winding, so coincident crossings come out in a fixed order.
    std::sort(crossings.begin(), crossings.end());
}

Clip transformedBox(const vg_lite_matrix_t& matrix, const int32_t box[4]) {
    double minX = std::numeric_limits<double>::infinity();
    double minY = minX;
    double maxX = -minX;
    double maxY = -minX;
    for (int corner = 0; corner < 4; ++corner) {
        // Bit 0 of the corner picks the min or max x and bit 1 picks the min or max y, so the four
        // passes visit all four corners.
        const Point p = transform(matrix, box[(corner & 1) ? 2 : 0], box[(corner & 2) ? 3 : 1]);
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    // The box includes its far pixels: one past the rounded-up far edge.
    return {clampPixel(std::floor(minX)), clampPixel(std::floor(minY)),
            clampPixel(std::ceil(maxX)) + 1, clampPixel(std::ceil(maxY)) + 1};
}

}  // namespace vglite
