// Rectangle to polygon corners.
#include <gtest/gtest.h>

#include "common/Figure.h"

using namespace Corvane;

namespace {

// Rectangle{x, y, w, h} gives (x,y), (x+w,y), (x+w,y+h), (x,y+h), so {10,20,30,40} reaches
// (40,60). A zero size repeats one point four times.
TEST(Rectangle, CornersInOrderFromTheOrigin) {
    EXPECT_EQ((Polygon{{10, 20}, {40, 20}, {40, 60}, {10, 60}}),
              (Rectangle{10, 20, 30, 40}.toPolygon()));
    EXPECT_EQ((Polygon{{-5, -5}, {-5, -5}, {-5, -5}, {-5, -5}}),
              (Rectangle{-5, -5, 0, 0}.toPolygon()));
}

}  // namespace
