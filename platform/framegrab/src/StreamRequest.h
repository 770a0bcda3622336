// What a caller asks framegrab_open_stream for, and where the frames come from: both parsed from
// text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace framegrab {

enum class PixelFormat { Grey, I420, Uyvy, Jpeg };

struct StreamRequest {
    PixelFormat format = PixelFormat::Grey;
    uint32_t width = 640;
    uint32_t height = 360;
    uint32_t fps = 30;
};

constexpr uint32_t MAX_DIMENSION = 8192;
constexpr uint32_t MAX_FPS = 120;

// Media type ("video/x-raw-yuv" or "image/jpeg") and property text ("sdk_format=Y800&resolution=
// 480x270&fps=3"). Unknown keys are ignored; a malformed or out-of-range value gives nothing.
std::optional<StreamRequest> parseStreamRequest(std::string_view mediaType,
                                                std::string_view properties);

enum class SourceKind { Scene, File, LoopedFile, Webcam, Pipeline };

struct SourceConfig {
    SourceKind kind = SourceKind::Scene;
    std::string location;  // file path, device path or pipeline description
};

// The text of FRAMEGRAB_SOURCE: empty or "scene", "file:PATH", "loop:PATH", "v4l2[:DEVICE]",
// "pipeline:DESCRIPTION". Anything else gives nothing.
std::optional<SourceConfig> parseSourceConfig(std::string_view text);

// The GStreamer description of the whole pipeline, ending in an appsink named "sink". A file or
// device path is not part of the text: the element named "src" gets it as a property, so a path
// never needs quoting.
std::string pipelineDescription(const StreamRequest& request, const SourceConfig& source);

}  // namespace framegrab
