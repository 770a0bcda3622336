// Parsing of the property text and of the source configuration, and the pipeline they describe.
#include "StreamRequest.h"

#include <charconv>
#include <sstream>

namespace framegrab {
namespace {

// Decimal digits only (no sign, no spaces), within 1..max.
std::optional<uint32_t> parseBounded(std::string_view text, uint32_t max) {
    // At most nine digits keeps the value inside uint32_t. Leading zeros are accepted, so "0640"
    // reads as 640, and 0 is refused by the range check.
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters: "360x2" stops at 'x' and gives nothing.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > max) {
        return std::nullopt;
    }
    return value;
}

// The comparison is case-sensitive, so "y800" is refused.
std::optional<PixelFormat> parseRawFormat(std::string_view text) {
    if (text == "Y800")
        return PixelFormat::Grey;
    if (text == "I420")
        return PixelFormat::I420;
    if (text == "UYVY")
        return PixelFormat::Uyvy;
    return std::nullopt;
}

}  // namespace

std::optional<StreamRequest> parseStreamRequest(std::string_view mediaType,
                                                std::string_view properties) {
    // Only these two media types are known. For JPEG the sdk_format key is read but its value
    // ignored, even an invalid one.
    const bool raw = mediaType == "video/x-raw-yuv";
    if (!raw && mediaType != "image/jpeg") {
        return std::nullopt;
    }
    StreamRequest request;
    bool haveFormat = false;
    // Pairs are split on '&', and an empty pair from "&&" or a trailing '&' is skipped. A later
    // key overrides an earlier one, so "fps=3&fps=5" asks for 5.
    while (!properties.empty()) {
        const size_t amp = properties.find('&');
        std::string_view pair = properties.substr(0, amp);
        properties =
            amp == std::string_view::npos ? std::string_view() : properties.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        const size_t eq = pair.find('=');
        // A pair without '=' fails the whole request, unlike an unknown key, which is passed over.
        if (eq == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view key = pair.substr(0, eq);
        const std::string_view value = pair.substr(eq + 1);
        if (key == "sdk_format") {
            if (raw) {
                auto format = parseRawFormat(value);
                if (!format) {
                    return std::nullopt;
                }
                request.format = *format;
                haveFormat = true;
            }
        } else if (key == "resolution") {
            // The value is split at the first 'x': "480x270" gives width 480 and height 270, and
            // each side must be 1..MAX_DIMENSION.
            const size_t x = value.find('x');
            if (x == std::string_view::npos) {
                return std::nullopt;
            }
            auto width = parseBounded(value.substr(0, x), MAX_DIMENSION);
            auto height = parseBounded(value.substr(x + 1), MAX_DIMENSION);
            if (!width || !height) {
                return std::nullopt;
            }
            request.width = *width;
            request.height = *height;
        } else if (key == "fps") {
            auto fps = parseBounded(value, MAX_FPS);
            if (!fps) {
                return std::nullopt;
            }
            request.fps = *fps;
        }
    }
    // Without this check, raw video would silently take StreamRequest's default format, Grey. JPEG
    // always ends as Jpeg whatever was set.
    if (raw && !haveFormat) {
        return std::nullopt;
    }
    if (!raw) {
        request.format = PixelFormat::Jpeg;
    }
    return request;
}

// Exact words are tried first, then the prefixes in order. The text after a prefix is kept as it
// stands, and an empty remainder gives nothing. So "file:" and "v4l2:" fail, while bare "v4l2"
// means /dev/video0.
std::optional<SourceConfig> parseSourceConfig(std::string_view text) {
    auto after = [&](std::string_view prefix) -> std::optional<std::string> {
        if (text.substr(0, prefix.size()) == prefix) {
            return std::string(text.substr(prefix.size()));
        }
        return std::nullopt;
    };
    if (text.empty() || text == "scene") {
        return SourceConfig{SourceKind::Scene, {}};
    }
    if (text == "v4l2") {
        return SourceConfig{SourceKind::Webcam, "/dev/video0"};
    }
    const std::pair<std::string_view, SourceKind> prefixes[] = {
        {"file:", SourceKind::File},
        {"loop:", SourceKind::LoopedFile},
        {"v4l2:", SourceKind::Webcam},
        {"pipeline:", SourceKind::Pipeline},
    };
    for (const auto& [prefix, kind] : prefixes) {
        if (auto rest = after(prefix)) {
            if (rest->empty()) {
                return std::nullopt;
            }
            return SourceConfig{kind, *rest};
        }
    }
    return std::nullopt;
}

namespace {

// A room-like test scene at 640x360: a shaded wall, a tiled floor, two pictures on the wall, a
// ball that sweeps across, and a little sensor noise. Every layer is live so frames come at the
// asked rate and the picture changes from frame to frame.
std::string sceneDescription(uint32_t fps) {
    std::ostringstream d;
    // Every layer gets the same rate in its caps, so the compositor's output comes at the
    // requested fps.
    const std::string rate = ",framerate=" + std::to_string(fps) + "/1";
    // The pad settings place each layer. The zone plate on sink_0 fills the frame as the wall, and
    // the checkers on sink_1 take the lower 144 rows (216 + 144 = 360). The two pictures sit on
    // the wall, and the snow on sink_5 blends in at alpha 0.08. "src_end." links the composite to
    // the identity element that pipelineDescription appends.
    d << "compositor name=scene background=black"
      << " sink_1::ypos=216 sink_1::width=640 sink_1::height=144"
      << " sink_2::xpos=64 sink_2::ypos=36 sink_2::width=160 sink_2::height=90"
      << " sink_3::xpos=384 sink_3::ypos=45 sink_3::width=160 sink_3::height=144"
      << " sink_5::alpha=0.08"
      << " ! video/x-raw,width=640,height=360" << rate << " ! queue max-size-buffers=2 ! src_end."
      << " videotestsrc is-live=true pattern=zone-plate kx2=2 ky2=3"
      << " ! video/x-raw,width=640,height=360" << rate << " ! scene.sink_0"
      << " videotestsrc is-live=true pattern=checkers-8"
      << " ! video/x-raw,width=640,height=144" << rate << " ! scene.sink_1"
      << " videotestsrc is-live=true pattern=smpte"
      << " ! video/x-raw,width=160,height=90" << rate << " ! scene.sink_2"
      << " videotestsrc is-live=true pattern=spokes"
      << " ! video/x-raw,width=160,height=144" << rate << " ! scene.sink_3"
      << " videotestsrc is-live=true pattern=ball motion=sweep background-color=0x00000000"
      << " foreground-color=0xffd09050"
      << " ! video/x-raw,format=AYUV,width=640,height=360" << rate << " ! scene.sink_4"
      << " videotestsrc is-live=true pattern=snow"
      << " ! video/x-raw,width=640,height=360" << rate << " ! scene.sink_5";
    return d.str();
}

// This is the format given to the last videoconvert. JPEG output is encoded from I420, and the
// return after the switch covers values outside the enum.
const char* gstFormat(PixelFormat format) {
    switch (format) {
        case PixelFormat::Grey:
            return "GRAY8";
        case PixelFormat::I420:
            return "I420";
        case PixelFormat::Uyvy:
            return "UYVY";
        case PixelFormat::Jpeg:
            return "I420";
    }
    return "I420";
}

}  // namespace

std::string pipelineDescription(const StreamRequest& request, const SourceConfig& source) {
    std::ostringstream d;
    // Everything before "src_end" produces raw video of any size and rate.
    switch (source.kind) {
        case SourceKind::Scene:
            d << sceneDescription(request.fps) << " ";
            break;
        case SourceKind::File:
        case SourceKind::LoopedFile:
            // decodebin picks a decoder for whatever the file holds; the file's location is set on
            // "src" after parsing.
            d << "filesrc name=src ! decodebin ! queue max-size-buffers=4 ! src_end. ";
            break;
        case SourceKind::Webcam:
            d << "v4l2src name=src ! queue max-size-buffers=2 ! src_end. ";
            break;
        case SourceKind::Pipeline:
            // The description from the source text is inserted as it stands and must yield raw
            // video that can link to the queue.
            d << source.location << " ! queue max-size-buffers=4 ! src_end. ";
            break;
    }
    // The format is converted only after videoscale and videorate have fitted size and rate, and
    // pixel-aspect-ratio=1/1 makes the size exact pixels. For example, 1920x1080 at 25/1 from a
    // file with the request 480x270 at 3 becomes 480x270 at 3/1.
    d << "identity name=src_end ! videoconvert ! videoscale ! videorate"
      << " ! video/x-raw,width=" << request.width << ",height=" << request.height
      << ",framerate=" << request.fps << "/1,pixel-aspect-ratio=1/1"
      << " ! videoconvert ! video/x-raw,format=" << gstFormat(request.format);
    if (request.format == PixelFormat::Jpeg) {
        d << " ! jpegenc";
    }
    // The appsink keeps only the newest buffer, dropping older ones, and sync=true releases
    // buffers on the pipeline clock. A slow caller therefore gets the latest frame, not a backlog.
    d << " ! appsink name=sink sync=true max-buffers=1 drop=true";
    return d.str();
}

}  // namespace framegrab
