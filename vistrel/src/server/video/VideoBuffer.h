// A lockable owned byte buffer with a frame description: how frames are handed to callers.
#pragma once

#include <cstdint>
#include <memory>

#include "common/thread/Mutex.h"
#include "video/VideoSource.h"

namespace Corvane {

class VideoBuffer {
public:
    explicit VideoBuffer(uint32_t size = 0);
    VideoBuffer(const VideoBuffer&) = delete;
    VideoBuffer& operator=(const VideoBuffer&) = delete;

    // Releases the storage; for size > 0 allocates size zero bytes.
    void reset(uint32_t size);
    bool setDataInfo(VideoSource::Format format, const Resolution& resolution, uint32_t stride,
                     uint32_t size, VideoSource::TimePoint timestamp);
    // Copies the frame's bytes into fresh storage and takes over its description.
    bool setData(const VideoSource::Frame& frame);
    // The stored frame, or an empty NoFormat frame when removed.
    VideoSource::Frame getData();

    uint8_t* getRawPointer();
    uint32_t getAllocSize();
    void remove();
    bool isRemoved();
    VideoSource::Format getFormat();
    Resolution getResolution();
    uint32_t getImageStep();
    uint32_t getSize();
    VideoSource::TimePoint getTimestamp();

private:
    std::unique_ptr<uint8_t[]> storage_;
    uint32_t allocSize_ = 0;
    Mutex mutex_;
    VideoSource::Format format_ = VideoSource::NoFormat;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t stride_ = 0;
    uint32_t size_ = 0;
    VideoSource::TimePoint timestamp_{};
    bool removed_ = true;
};

}  // namespace Corvane
