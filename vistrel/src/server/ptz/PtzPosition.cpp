// Conversion of the platform's fixed-point PTZ status into radians.
#include "ptz/PtzPosition.h"

#include <fixmath.h>

#include <boost/math/constants/constants.hpp>

namespace Corvane {
namespace Embra {

namespace {
// Entry 16 of the table turns a 16.16 value into a double.
constexpr int FRACTION_BITS = 16;
}  // namespace

double PtzPosition::degreesToRadians(double degrees) {
    return degrees * boost::math::constants::pi<double>() / 180.0;
}

PtzPosition PtzPosition::fromRealUnitStatus(const QXPTZStatus& status) {
    const double factor = fx_xtod_tab[FRACTION_BITS];
    return {degreesToRadians(status.pan * factor), degreesToRadians(status.tilt * factor),
            status.zoom * factor};
}

}  // namespace Embra
}  // namespace Corvane
