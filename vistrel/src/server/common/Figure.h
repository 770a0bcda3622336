// Integer geometry shared by vistrel: points, polygons and rectangles.
#pragma once

#include <cstdint>
#include <vector>

namespace Corvane {

struct Coordinate {
    int32_t x;
    int32_t y;

    bool operator==(const Coordinate& other) const { return x == other.x && y == other.y; }
    bool operator!=(const Coordinate& other) const { return !(*this == other); }
};

using Polygon = std::vector<Coordinate>;

struct Rectangle {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;

    // The four corners, clockwise from (x, y) in image coordinates.
    Polygon toPolygon() const;
};

}  // namespace Corvane
