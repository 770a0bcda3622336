// Feeds arbitrary text to the property and source parsers and checks what they accept is in range.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "StreamRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first byte picks the media type, the rest is the property text.
    const std::string_view mediaType = size > 0 && (data[0] & 1) ? "image/jpeg" : "video/x-raw-yuv";
    if (auto request = framegrab::parseStreamRequest(mediaType, size > 0 ? text.substr(1) : text)) {
        if (request->width == 0 || request->width > framegrab::MAX_DIMENSION ||
            request->height == 0 || request->height > framegrab::MAX_DIMENSION ||
            request->fps == 0 || request->fps > framegrab::MAX_FPS) {
            std::abort();
        }
        (void)framegrab::pipelineDescription(*request, framegrab::SourceConfig{});
    }
    if (auto source = framegrab::parseSourceConfig(text)) {
        if (source->kind != framegrab::SourceKind::Scene && source->location.empty()) {
            std::abort();
        }
    }
    return 0;
}
