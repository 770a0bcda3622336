// Jpeg: packed RGB frames to JPEG and back, between VideoBuffers, on libjpeg in memory.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <boost/exception/exception.hpp>

#include "video/VideoBuffer.h"

namespace Corvane {

class Jpeg {
public:
    // The library refused the data (corrupt or unsupported JPEG, impossible picture size); the
    // text is "libjpeg: " and the library's own message.
    class JpegException : public virtual boost::exception, public std::runtime_error {
    public:
        explicit JpegException(const std::string& message) : std::runtime_error(message) {}
    };

    // Largest decoded picture by default: what a VideoBuffer can hold.
    static constexpr uint64_t MAX_DECODED_BYTES = UINT32_MAX;

    // source: RgbBt709, packed R, G, B rows of 3 x width bytes. destination: the JPEG picture.
    static void encode(VideoBuffer* source, VideoBuffer* destination);
    // source: JPEG bytes (getSize of them). destination: packed R, G, B of 3 x width bytes a row,
    // marked RgbBt709, whatever the JPEG's colour space (grey, YCbCr, RGB, CMYK, YCCK). Pictures
    // whose decoded size would exceed maxDecodedBytes are refused before anything is allocated.
    static void decode(VideoBuffer* source, VideoBuffer* destination,
                       uint64_t maxDecodedBytes = MAX_DECODED_BYTES);
};

}  // namespace Corvane
