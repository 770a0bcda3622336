// The registry of open video streams, each under (source id, pixel format) with its own lock.
#pragma once

#include <memory>
#include <tuple>
#include <vector>

#include "common/Figure.h"
#include "common/log/Logger.h"
#include "common/thread/Mutex.h"
#include "video/VideoBuffer.h"
#include "video/VideoSource.h"

namespace Corvane {

class VideoManager {
public:
    using SourceId = int;
    enum SourceType : int {
        Device = 0,     // a capture source of the requested format
        Buffer = 1,     // no format is served
        DeviceTmp = 2,  // JPEG encoded from the RGB stream
    };
    struct Source {
        int sourceType;
    };

    VideoManager();
    VideoManager(const VideoManager&) = delete;
    VideoManager& operator=(const VideoManager&) = delete;

    void open(SourceId id, VideoSource::Format format, const Resolution& resolution, uint32_t fps,
              const Source& source);
    // Initialises the registered source again, e.g. at another resolution.
    void reOpen(SourceId id, VideoSource::Format format, const Resolution& resolution,
                uint32_t fps);

    // A private copy of the current frame (or of a part of it) that the caller may change.
    std::shared_ptr<VideoBuffer> getFrame(SourceId id, VideoSource::Format format);
    std::shared_ptr<VideoBuffer> getFrame(SourceId id, VideoSource::Format format,
                                          const Rectangle& rectangle);
    // The source's own frame description, valid until that source's next cycle.
    void getFrame(SourceId id, VideoSource::Format format, VideoSource::Frame& frame);
    void getFrame(SourceId id, VideoSource::Format format, const Rectangle& rectangle,
                  VideoSource::Frame& frame);

    // Advances every source of the id (in opening order), or the one of the pair.
    void next(SourceId id);
    void next(SourceId id, VideoSource::Format format);

    VideoSource::TimePoint getTimestamp(SourceId id, VideoSource::Format format);
    Resolution getResolution(SourceId id, VideoSource::Format format);

    void close(SourceId id);
    void close(SourceId id, VideoSource::Format format);

    std::shared_ptr<VideoSource> createDeviceVideoSource(VideoSource::Format format);
    std::shared_ptr<VideoSource> createBufferVideoSource(VideoSource::Format format);
    std::shared_ptr<VideoSource> createDeviceTmpVideoSource(VideoSource::Format format);

private:
    using Entry = std::tuple<SourceId, VideoSource::Format, std::shared_ptr<VideoSource>,
                             std::shared_ptr<Mutex>>;

    Entry lookupSource(SourceId id, VideoSource::Format format);
    void logError(const char* function, int line, const std::string& text);
    // Runs a call on a source, logging the capture and buffer failures that leave it.
    template <typename Call>
    auto guarded(const char* function, int line, Call&& call) -> decltype(call());
    // The four getFrame overloads: the whole frame (rectangle null) or a part of it, handed to
    // `keep` under the source's lock, before the source's next cycle may change it.
    template <typename Keep>
    auto withFrame(SourceId id, VideoSource::Format format, const Rectangle* rectangle,
                   const char* function, int line, Keep&& keep);

    std::vector<Entry> sources_;
    std::shared_ptr<Logger>* logger_;
    Mutex mutex_;
};

}  // namespace Corvane
