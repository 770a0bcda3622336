// Size of a picture in pixels, as streams are asked for and frames report it.
#pragma once

#include <cstdint>
#include <ostream>

namespace Corvane {

struct Resolution {
    uint32_t width = 0;
    uint32_t height = 0;

    bool operator==(const Resolution& other) const {
        return width == other.width && height == other.height;
    }
    bool operator!=(const Resolution& other) const { return !(*this == other); }
};

inline std::ostream& operator<<(std::ostream& out, const Resolution& resolution) {
    return out << "{w=" << resolution.width << " h=" << resolution.height << "}";
}

}  // namespace Corvane
