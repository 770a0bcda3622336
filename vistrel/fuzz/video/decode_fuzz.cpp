// Decodes arbitrary bytes as a JPEG: it either decodes to packed RGB of the declared size or
// raises an exception; nothing else may happen.
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "video/JpegEncDecExecutor.h"
#include "video/VideoBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    using namespace Corvane;
    VideoBuffer source;
    VideoSource::Frame frame{
        const_cast<uint8_t*>(data), VideoSource::Jpeg, 0, 0, 0, static_cast<uint32_t>(size), {}};
    if (size > 0) {
        source.setData(frame);
    }
    VideoBuffer decoded;
    try {
        // Pictures are bounded well below the process's memory limit.
        Jpeg::decode(&source, &decoded, 16u << 20);
    } catch (const std::exception&) {
        return 0;
    }
    const Resolution resolution = decoded.getResolution();
    if (decoded.getFormat() != VideoSource::RgbBt709 ||
        decoded.getSize() != uint64_t(resolution.width) * resolution.height * 3 ||
        decoded.getAllocSize() < decoded.getSize()) {
        std::abort();
    }
    return 0;
}
