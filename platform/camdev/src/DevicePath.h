// Decides which paths the simulator serves: "/dev/cam<N>", "/dev/od<N>" and the devicetree file.
#pragma once

#include <optional>

#include "camdev/Types.h"

namespace camdev::detail {

// The node a path names, or nullopt for every other path (which goes to the real filesystem).
// Only the exact absolute spelling is served: a decimal number without leading zeros that fits
// an int, nothing after it.
std::optional<DeviceId> classifyPath(const char* path);

}  // namespace camdev::detail
