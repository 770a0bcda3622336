// Hex dump of a byte range, 32 bytes a line in groups of eight.
#pragma once

#include <cstddef>
#include <ostream>

namespace Corvane {

class BinaryDump {
public:
    static void dump(std::ostream& out, const void* data, size_t length);
};

}  // namespace Corvane
