// Integer geometry shared by vistrel.
#include "common/Figure.h"

namespace Corvane {

Polygon Rectangle::toPolygon() const {
    return {{x, y}, {x + width, y}, {x + width, y + height}, {x, y + height}};
}

}  // namespace Corvane
