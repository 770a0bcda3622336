// Decides which paths the simulator serves ("/dev/cam<N>", "/dev/od<N>" and the devicetree file)
// and what an fopen mode asks of the file.
#pragma once

#include <optional>

#include "camdev/Types.h"

namespace camdev::detail {

// The node a path names, or nullopt for every other path (which goes to the real filesystem).
// Only the exact absolute spelling is served: a decimal number without leading zeros that fits
// an int, nothing after it.
std::optional<DeviceId> classifyPath(const char* path);

// fopen's mode letters as open flags ("r", "w+", "re", "ax", ...; letters fopen ignores are
// ignored, and so is everything from a ','); nullopt for a mode fopen refuses.
std::optional<int> openFlagsOfMode(const char* mode);

}  // namespace camdev::detail
