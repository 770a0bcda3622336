// Datatype names of the ports and the values they carry.
#pragma once

#include <cstdint>

#include "lumara/Port.h"

namespace Pevola7 {

namespace Datatypes {
inline const Lumara::Datatype TRANSFORM_MATRIX("/prefix/well-known.ffffff/transform_matrix");
inline const Lumara::Datatype DZOOM_FACTOR("/prefix/well-known.f/dzoom_factor");
inline const Lumara::Datatype BDC_HFOV_SCALE("/prefix/well-known.f/bdc_hfov_scale");
inline const Lumara::Datatype BDC_VFOV_SCALE("/prefix/well-known.f/bdc_vfov_scale");
inline const Lumara::Datatype RADAR_DATA("/prefix/well-known.iiayu/radar_data");
}  // namespace Datatypes

// "ffffff": the image transform, row by row.
struct TransformMatrix {
    float x2x, y2x, tx;
    float x2y, y2y, ty;
};

// "iiayu": the newest radar buffer. The bytes stay in the driver's shared buffer and are valid
// until the block publishes a newer one.
struct RadarData {
    int32_t status;       // the buffer header's word at offset 20
    int32_t sequence;     // the buffer header's word at offset 4
    const uint8_t* data;  // the payload, from offset 32
    uint32_t length;      // payload bytes
};

}  // namespace Pevola7
