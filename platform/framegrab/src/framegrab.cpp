// The capture library on GStreamer: one pipeline per stream ending in an appsink, frames pulled
// at the asked rate and handed out tightly packed with monotonic nanosecond timestamps.
#include "framegrab.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "SceneEffects.h"
#include "StreamRequest.h"
#include "embra_root.h"
#include "framegrab_scene.h"

// Gives the C entry points default visibility so they are exported even where other symbols are
// hidden.
#define FRAMEGRAB_API extern "C" __attribute__((visibility("default")))

using framegrab::PixelFormat;
using framegrab::SourceKind;

struct framegrab_stream {
    GstElement* pipeline = nullptr;
    // The sink holds its own reference from gst_bin_get_by_name, released separately from the
    // pipeline's.
    GstElement* sink = nullptr;
    framegrab::StreamRequest request;
    // Set for "loop:" sources; framegrab_get_frame rewinds these once on end of stream.
    bool loop = false;
    bool scene = false;  // the built-in scene, which follows the scene control
    // The last timestamp handed out; -1 lets a first timestamp of 0 or more through unchanged.
    int64_t lastTimestamp = -1;
};

struct framegrab_frame {
    // The frame's reference to its sample; buffer is borrowed from it and is valid only while the
    // sample is held.
    GstSample* sample = nullptr;
    GstBuffer* buffer = nullptr;
    GstMapInfo map{};
    bool mapped = false;          // the buffer stays mapped while its bytes are used in place
    std::vector<uint8_t> packed;  // used when GStreamer's layout is not the tight one
    // Points either into the mapped buffer or into packed, and stays valid until
    // framegrab_frame_free.
    uint8_t* data = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t size = 0;
    uint32_t stride = 0;
    int64_t timestamp = 0;
};

namespace {

// std::call_once runs gst_init_check exactly once across threads. A failure is remembered and
// never retried, so every later open returns NULL.
bool initGstreamer() {
    static bool ok = false;
    static std::once_flag once;
    std::call_once(once, [] {
        GError* error = nullptr;
        ok = gst_init_check(nullptr, nullptr, &error);
        if (!ok) {
            g_printerr("framegrab: gst_init: %s\n", error ? error->message : "unknown error");
            g_clear_error(&error);
        }
    });
    return ok;
}

// How long a stream may deliver nothing before framegrab_get_frame gives up.
GstClockTime frameTimeout() {
    // The variable is read on each call, so a change takes effect at the next open or frame. "250"
    // gives 250 ms; unset, non-numeric, zero or negative values give 10 s.
    const char* text = std::getenv("FRAMEGRAB_TIMEOUT_MS");
    long ms = text ? std::strtol(text, nullptr, 10) : 0;
    if (ms <= 0) {
        ms = 10000;
    }
    return static_cast<GstClockTime>(ms) * GST_MSECOND;
}

void destroyPipeline(framegrab_stream* stream) {
    if (stream->pipeline) {
        // Going to the NULL state first stops the pipeline before the references are dropped.
        gst_element_set_state(stream->pipeline, GST_STATE_NULL);
    }
    if (stream->sink) {
        gst_object_unref(stream->sink);
    }
    if (stream->pipeline) {
        gst_object_unref(stream->pipeline);
    }
    // Also frees half-built streams from framegrab_open_stream, which is why each member is
    // checked for null.
    delete stream;
}

// Logs and clears a pending error message of the pipeline; true when there was one.
bool takeBusError(framegrab_stream* stream) {
    GstBus* bus = gst_element_get_bus(stream->pipeline);
    // Pops at most one error, so each call logs and removes the oldest pending one.
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (!message) {
        return false;
    }
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    g_printerr("framegrab: %s (%s)\n", error ? error->message : "error", debug ? debug : "");
    g_clear_error(&error);
    g_free(debug);
    gst_message_unref(message);
    return true;
}

// The reason the calling thread's last open failed, for framegrab_open_error.
thread_local std::string openError;

// Says in one line which decoders the pipeline found missing (GStreamer's missing-plugin
// messages, e.g. "H.264 (High Profile) decoder") and keeps it as the open error; true when there
// was one.
bool reportMissingDecoders(framegrab_stream* stream) {
    GstBus* bus = gst_element_get_bus(stream->pipeline);
    std::string missing;
    // Drains every pending element message and discards those that are not missing-plugin reports.
    // A name already contained in the list is skipped, so repeated reports of one decoder appear
    // once.
    while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ELEMENT)) {
        const GstStructure* structure = gst_message_get_structure(message);
        if (structure && gst_structure_has_name(structure, "missing-plugin")) {
            const gchar* name = gst_structure_get_string(structure, "name");
            const gchar* type = gst_structure_get_string(structure, "type");
            const std::string what = name ? name : (type ? type : "plug-in");
            if (missing.find(what) == std::string::npos) {
                missing += (missing.empty() ? "" : ", ") + what;
            }
        }
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    if (missing.empty()) {
        return false;
    }
    // Stored in the thread-local openError for framegrab_open_error.
    openError = "missing " + missing;
    g_printerr("framegrab: cannot decode the source: %s (Debian: gstreamer1.0-libav)\n",
               openError.c_str());
    return true;
}

struct PlaneLayout {
    uint32_t rowBytes;
    uint32_t rows;
};

// The tight layout handed to callers, plane by plane.
std::vector<PlaneLayout> tightLayout(PixelFormat format, uint32_t width, uint32_t height) {
    // Halves round up: width 5 gives 3 chroma columns in I420 and a 3 * 4 = 12-byte UYVY row.
    const uint32_t halfWidth = (width + 1) / 2;
    const uint32_t halfHeight = (height + 1) / 2;
    switch (format) {
        case PixelFormat::Grey:
            return {{width, height}};
        case PixelFormat::I420:
            return {{width, height}, {halfWidth, halfHeight}, {halfWidth, halfHeight}};
        case PixelFormat::Uyvy:
            return {{halfWidth * 4, height}};
        case PixelFormat::Jpeg:
            break;
    }
    // JPEG has no planes; fillJpegFrame handles it instead.
    return {};
}

// Fills the frame's pixels from a raw video buffer, in place when the layout already is tight.
bool fillRawFrame(framegrab_frame* frame, PixelFormat format, GstCaps* caps) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) {
        return false;
    }
    frame->width = GST_VIDEO_INFO_WIDTH(&info);
    frame->height = GST_VIDEO_INFO_HEIGHT(&info);
    const auto planes = tightLayout(format, frame->width, frame->height);
    // A plane count that differs from GStreamer's means the caps do not hold the requested format,
    // so the frame is refused.
    if (planes.size() != GST_VIDEO_INFO_N_PLANES(&info)) {
        return false;
    }
    size_t total = 0;
    bool tight = true;
    for (size_t p = 0; p < planes.size(); ++p) {
        // Tight means each plane starts right after the previous one and its rows carry no
        // padding. total ends as the packed size: 640x360 I420 gives 230400 + 2 * 57600 = 345600.
        if (GST_VIDEO_INFO_PLANE_OFFSET(&info, p) != total ||
            static_cast<uint32_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, p)) != planes[p].rowBytes) {
            tight = false;
        }
        total += static_cast<size_t>(planes[p].rowBytes) * planes[p].rows;
    }
    // Once the buffer is mapped and mapped is set, framegrab_frame_free unmaps it even if this
    // function fails later.
    if (total > UINT32_MAX || !gst_buffer_map(frame->buffer, &frame->map, GST_MAP_READ)) {
        return false;
    }
    frame->mapped = true;
    frame->size = static_cast<uint32_t>(total);
    frame->stride = planes[0].rowBytes;
    // When the layout is tight and the map is long enough, the caller reads GStreamer's memory in
    // place, and the map is kept until the frame is freed.
    if (tight && frame->map.size >= total) {
        frame->data = frame->map.data;
        return true;
    }
    // Repack row by row from GStreamer's padded planes.
    frame->packed.assign(total, 0);
    uint8_t* out = frame->packed.data();
    for (size_t p = 0; p < planes.size(); ++p) {
        const size_t offset = GST_VIDEO_INFO_PLANE_OFFSET(&info, p);
        const size_t stride = static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, p));
        // Only the tight row length is copied, dropping any padding: a 642-byte grey row padded to
        // 644 bytes copies 642 bytes per row.
        const size_t copy = std::min<size_t>(stride, planes[p].rowBytes);
        for (uint32_t row = 0; row < planes[p].rows; ++row) {
            const size_t from = offset + row * stride;
            // A row that reaches beyond the mapped bytes refuses the frame rather than reading
            // past the map.
            if (from + copy > frame->map.size) {
                return false;
            }
            std::memcpy(out + row * static_cast<size_t>(planes[p].rowBytes), frame->map.data + from,
                        copy);
        }
        out += static_cast<size_t>(planes[p].rowBytes) * planes[p].rows;
    }
    // The copy no longer needs GStreamer's memory, so the buffer is unmapped at once.
    gst_buffer_unmap(frame->buffer, &frame->map);
    frame->mapped = false;
    frame->data = frame->packed.data();
    return true;
}

bool fillJpegFrame(framegrab_frame* frame, GstCaps* caps) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    gint width = 0, height = 0;
    if (!s || !gst_structure_get_int(s, "width", &width) ||
        !gst_structure_get_int(s, "height", &height) ||
        !gst_buffer_map(frame->buffer, &frame->map, GST_MAP_READ)) {
        return false;
    }
    frame->mapped = true;
    // The map is marked first so that a refused oversized picture is still unmapped on free.
    if (frame->map.size > UINT32_MAX) {
        return false;
    }
    frame->width = static_cast<uint32_t>(width);
    frame->height = static_cast<uint32_t>(height);
    frame->size = static_cast<uint32_t>(frame->map.size);
    frame->stride = 0;
    frame->data = frame->map.data;
    return true;
}

// Capture time: the pipeline's base time plus the frame's running time, both on the process-wide
// monotonic system clock; a new pipeline starts at "now", so a reopened stream never goes back.
int64_t captureTime(framegrab_stream* stream, GstSample* sample, GstBuffer* buffer) {
    GstClockTime when = GST_CLOCK_TIME_NONE;
    const GstSegment* segment = gst_sample_get_segment(sample);
    const GstClockTime base = gst_element_get_base_time(stream->pipeline);
    // The segment turns the buffer's PTS into running time, which carries on across seeks and loop
    // rewinds. Base time plus running time gives the clock time the pipeline assigned to the
    // frame.
    if (segment && GST_BUFFER_PTS_IS_VALID(buffer) && GST_CLOCK_TIME_IS_VALID(base)) {
        const GstClockTime running =
            gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        if (GST_CLOCK_TIME_IS_VALID(running)) {
            when = base + running;
        }
    }
    // Without a usable PTS, segment or base time, the frame is stamped with the clock's current
    // time.
    if (!GST_CLOCK_TIME_IS_VALID(when)) {
        GstClock* clock = gst_system_clock_obtain();
        when = gst_clock_get_time(clock);
        gst_object_unref(clock);
    }
    int64_t ts = static_cast<int64_t>(when);
    // Timestamps are forced strictly increasing within a stream: a repeated 1000 becomes 1001.
    if (ts <= stream->lastTimestamp) {
        ts = stream->lastTimestamp + 1;
    }
    stream->lastTimestamp = ts;
    return ts;
}

// The scene control in effect now: the control file under the platform root, read for every frame
// so a change shows at the next frame. Missing or unreadable: the clear view.
framegrab::SceneControl currentSceneControl() {
    gchar* path = embra_root_path(framegrab::SCENE_CONTROL_PATH);
    gchar* text = nullptr;
    gsize length = 0;
    std::optional<framegrab::SceneControl> control;
    // A read failure or unparsable text leaves control empty, which gives the clear view.
    if (g_file_get_contents(path, &text, &length, nullptr)) {
        control = framegrab::parseSceneControl(std::string_view(text, length));
    }
    g_free(text);
    g_free(path);
    return control.value_or(framegrab::SceneControl{});
}

// Applies the scene control to a frame the scene just delivered, on a private copy of its bytes.
void applySceneControl(framegrab_frame* frame, PixelFormat format) {
    const framegrab::SceneControl control = currentSceneControl();
    if (control.effect == framegrab::SceneEffect::Clear || format == PixelFormat::Jpeg) {
        return;
    }
    // Frames used in place point into a buffer mapped for reading only, so the effect works on a
    // copy. A repacked frame is already private and is changed directly.
    if (frame->data != frame->packed.data()) {
        frame->packed.assign(frame->data, frame->data + frame->size);
        frame->data = frame->packed.data();
    }
    // The timestamp seeds the noise, so consecutive frames get different noise.
    framegrab::applySceneEffect(control, format, frame->data, frame->width, frame->height,
                                static_cast<uint64_t>(frame->timestamp));
}

}  // namespace

FRAMEGRAB_API const char* framegrab_open_error(void) {
    // Points into the thread-local string, which the next open on this thread clears.
    return openError.c_str();
}

FRAMEGRAB_API framegrab_stream* framegrab_open_stream(const char* media_type,
                                                      const char* properties) {
    // Cleared first so that an error from an earlier call is never reported for this one.
    openError.clear();
    if (!media_type || !properties) {
        return nullptr;
    }
    auto request = framegrab::parseStreamRequest(media_type, properties);
    // FRAMEGRAB_SOURCE names the source; when unset it reads as "", the built-in scene.
    const char* sourceText = std::getenv("FRAMEGRAB_SOURCE");
    auto source = framegrab::parseSourceConfig(sourceText ? sourceText : "");
    if (!request || !source) {
        g_printerr("framegrab: cannot open \"%s\" \"%s\" from source \"%s\"\n", media_type,
                   properties, sourceText ? sourceText : "");
        return nullptr;
    }
    if (!initGstreamer()) {
        return nullptr;
    }
    const std::string description = framegrab::pipelineDescription(*request, *source);
    GError* error = nullptr;
    // With GST_PARSE_FLAG_FATAL_ERRORS, a missing element fails the parse instead of leaving a
    // partial pipeline. A pipeline returned together with an error is released.
    GstElement* pipeline =
        gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
    if (!pipeline || error) {
        g_printerr("framegrab: pipeline: %s\n", error ? error->message : "not created");
        g_clear_error(&error);
        if (pipeline) {
            gst_object_unref(pipeline);
        }
        return nullptr;
    }
    auto* stream = new framegrab_stream;
    stream->pipeline = pipeline;
    stream->request = *request;
    stream->loop = source->kind == SourceKind::LoopedFile;
    stream->scene = source->kind == SourceKind::Scene;
    // The appsink is looked up by the name pipelineDescription gives it; without it no frame could
    // be pulled.
    stream->sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    if (!stream->sink) {
        destroyPipeline(stream);
        return nullptr;
    }
    // Paths are set as properties after parsing, so they are never read as pipeline text. A
    // Pipeline source carries its own settings in its description.
    if (source->kind == SourceKind::File || source->kind == SourceKind::LoopedFile ||
        source->kind == SourceKind::Webcam) {
        GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        if (src) {
            g_object_set(src, source->kind == SourceKind::Webcam ? "device" : "location",
                         source->location.c_str(), nullptr);
            gst_object_unref(src);
        }
    }
    // Every pipeline runs on the system clock, so separate and reopened streams share one
    // monotonic time base.
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    gst_object_unref(clock);

    GstStateChangeReturn ret = gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // Starting may complete asynchronously, so the code waits up to the frame timeout. A state
    // still asynchronous after that wait counts as failure.
    if (ret == GST_STATE_CHANGE_ASYNC) {
        ret = gst_element_get_state(pipeline, nullptr, nullptr, frameTimeout());
    }
    // Missing decoders are recorded first, then any pending error is logged. When the state check
    // alone failed, takeBusError was never called in the condition, so the error is popped and
    // logged here.
    if (ret == GST_STATE_CHANGE_FAILURE || ret == GST_STATE_CHANGE_ASYNC || takeBusError(stream)) {
        reportMissingDecoders(stream);
        takeBusError(stream);
        g_printerr("framegrab: source \"%s\" could not be started\n",
                   sourceText ? sourceText : "scene");
        destroyPipeline(stream);
        return nullptr;
    }
    return stream;
}

FRAMEGRAB_API framegrab_frame* framegrab_get_frame(framegrab_stream* stream) {
    if (!stream) {
        return nullptr;
    }
    const GstClockTime timeout = frameTimeout();
    // Pulls in 100 ms slices so errors and end of stream are noticed between them; the 10 s
    // default allows up to 100 tries.
    const GstClockTime step = 100 * GST_MSECOND;
    GstSample* sample = nullptr;
    bool rewound = false;
    for (GstClockTime waited = 0; !sample && waited < timeout; waited += step) {
        sample = gst_app_sink_try_pull_sample(GST_APP_SINK(stream->sink), step);
        if (sample) {
            break;
        }
        if (takeBusError(stream)) {
            reportMissingDecoders(stream);
            return nullptr;
        }
        if (gst_app_sink_is_eos(GST_APP_SINK(stream->sink))) {
            // A looped file starts again once; a file that ends at once after the rewind is empty.
            if (!stream->loop || rewound ||
                !gst_element_seek_simple(
                    stream->pipeline, GST_FORMAT_TIME,
                    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0)) {
                // A source that is not looped, a second end after this call's rewind, or a failed
                // seek each give NULL at once rather than waiting out the timeout.
                return nullptr;
            }
            // The flushing seek to 0 restarts the file, so a later pull takes its first frame
            // again.
            rewound = true;
        }
    }
    if (!sample) {
        return nullptr;
    }
    auto* frame = new framegrab_frame;
    frame->sample = sample;
    // Buffer and caps are borrowed from the sample; the frame holds the sample's only reference
    // taken here.
    frame->buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    bool ok = frame->buffer && caps;
    if (ok) {
        ok = stream->request.format == PixelFormat::Jpeg
                 ? fillJpegFrame(frame, caps)
                 : fillRawFrame(frame, stream->request.format, caps);
    }
    if (!ok) {
        // Freeing releases the sample and undoes any map that the failed fill left behind.
        framegrab_frame_free(frame);
        return nullptr;
    }
    // Stamped after filling, so a refused frame never advances lastTimestamp. It is stamped before
    // the scene control because the timestamp seeds the effect's noise.
    frame->timestamp = captureTime(stream, sample, gst_sample_get_buffer(sample));
    if (stream->scene) {
        applySceneControl(frame, stream->request.format);
    }
    return frame;
}

FRAMEGRAB_API void framegrab_frame_free(framegrab_frame* frame) {
    if (!frame) {
        return;
    }
    if (frame->mapped) {
        // The buffer is unmapped before the sample is released, because the buffer belongs to the
        // sample.
        gst_buffer_unmap(frame->buffer, &frame->map);
    }
    if (frame->sample) {
        gst_sample_unref(frame->sample);
    }
    delete frame;
}

FRAMEGRAB_API void framegrab_close_stream(framegrab_stream* stream) {
    if (stream) {
        // Frames hold their own sample references, so they stay valid after the stream is closed.
        destroyPipeline(stream);
    }
}

FRAMEGRAB_API uint8_t* framegrab_frame_data(framegrab_frame* frame) {
    return frame ? frame->data : nullptr;
}
FRAMEGRAB_API uint32_t framegrab_frame_width(framegrab_frame* frame) {
    return frame ? frame->width : 0;
}
FRAMEGRAB_API uint32_t framegrab_frame_height(framegrab_frame* frame) {
    return frame ? frame->height : 0;
}
FRAMEGRAB_API uint32_t framegrab_frame_size(framegrab_frame* frame) {
    return frame ? frame->size : 0;
}
FRAMEGRAB_API uint32_t framegrab_frame_stride(framegrab_frame* frame) {
    return frame ? frame->stride : 0;
}
FRAMEGRAB_API int64_t framegrab_frame_timestamp(framegrab_frame* frame) {
    return frame ? frame->timestamp : 0;
}
