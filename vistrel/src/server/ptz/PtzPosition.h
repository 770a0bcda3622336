// A pan-tilt-zoom position: pan and tilt in radians, zoom as the platform gives it.
#pragma once

#include <qx_ptz.h>

namespace Corvane {
namespace Embra {

struct PtzPosition {
    double pan = 0.0;
    double tilt = 0.0;
    double zoom = 0.0;

    // The platform's status in real units (16.16 fixed point; pan and tilt in degrees).
    static PtzPosition fromRealUnitStatus(const QXPTZStatus& status);
    static double degreesToRadians(double degrees);
};

}  // namespace Embra
}  // namespace Corvane
