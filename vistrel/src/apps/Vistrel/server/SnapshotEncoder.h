// The JPEG of a pass's grey working frame, optionally with the block grid drawn over it and the
// covered blocks tinted; encoded by the caller's thread, never the worker's.
#pragma once

#include <string>

#include "apps/Vistrel/server/PassRecord.h"

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

class SnapshotEncoder {
public:
    // The grid lines' luma and the tint of a covered block (chroma; the picture's luma stays).
    static constexpr uint8_t GRID_Y = 235;
    static constexpr uint8_t TINT_U = 98;
    static constexpr uint8_t TINT_V = 188;

    // The JPEG bytes. The grey frame becomes an I420 picture with neutral chroma (plus the grid
    // and tint), converted to RGB and encoded by the video layer. Throws std::invalid_argument for
    // a record without a frame and Jpeg::JpegException when the encoder fails.
    static std::string encode(const PassRecord& record, bool withBlocks);
};

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
