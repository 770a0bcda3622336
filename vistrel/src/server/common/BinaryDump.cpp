// Hex dump of a byte range.
#include "common/BinaryDump.h"

#include <string>

namespace Corvane {

// Each byte becomes two lowercase hex digits and a space, and column counts 1 to 32 within the
// line. After bytes 8, 16 and 24 a second space is added, and after byte 32 the line is written.
// Example: 40 bytes give one full line and one of 8; a zero length writes nothing.
void BinaryDump::dump(std::ostream& out, const void* data, size_t length) {
    static const char HEX_DIGITS[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string line;
    for (size_t i = 0; i < length; ++i) {
        line.push_back(HEX_DIGITS[bytes[i] >> 4]);
        line.push_back(HEX_DIGITS[bytes[i] & 0x0F]);
        line.push_back(' ');
        const size_t column = i % 32 + 1;
        if (column == 8 || column == 16 || column == 24) {
            line.push_back(' ');
        } else if (column == 32) {
            out << line << '\n';
            line.clear();
        }
    }
    if (!line.empty()) {
        out << line << '\n';
    }
}

}  // namespace Corvane
