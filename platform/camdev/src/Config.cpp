// The simulator's configuration.
#include "camdev/Simulator.h"

namespace camdev {

Config& Config::gpuHeapSize(uint32_t bytes) {
    // A devicetree cell: one 32-bit value, most significant byte first.
    devicetreeGpuHeapSize =
        std::vector<uint8_t>{static_cast<uint8_t>(bytes >> 24), static_cast<uint8_t>(bytes >> 16),
                             static_cast<uint8_t>(bytes >> 8), static_cast<uint8_t>(bytes)};
    return *this;
}

}  // namespace camdev
