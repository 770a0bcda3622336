// The capture stream on the camera's capture library: one stream, one current frame, and capture
// timestamps turned into wall-clock time.
#pragma once

#include <cstdint>
#include <string>

#include "video/MediaWrapper.h"

struct framegrab_stream;
struct framegrab_frame;

namespace Corvane {

class QuillonMediaWrapper : public MediaWrapper {
public:
    QuillonMediaWrapper() = default;
    ~QuillonMediaWrapper() override;
    QuillonMediaWrapper(const QuillonMediaWrapper&) = delete;
    QuillonMediaWrapper& operator=(const QuillonMediaWrapper&) = delete;

    void reset(const std::string& imageType, const std::string& imageFormat,
               const Resolution& resolution, uint32_t fps) override;
    uint8_t* getData() override;
    uint32_t getWidth() const override;
    uint32_t getHeight() const override;
    uint32_t getSize() const override;
    uint32_t getStride() const override;
    VideoSource::TimePoint getTimeStamp() const override;
    std::string getImageType() const override;
    std::string getImageFormat() const override;
    Resolution getResolution() const override;
    uint32_t getFps() const override;
    void next() override;

    // The property text that reset passes to the capture library.
    static std::string propertyText(const std::string& imageFormat, const Resolution& resolution,
                                    uint32_t fps);

private:
    void checkMediaStream() const;
    void checkMediaFrame() const;
    void initTimeStamp();
    void finalize();
    [[noreturn]] void throwUnavailable(const std::string& what) const;

    framegrab_stream* stream_ = nullptr;
    framegrab_frame* frame_ = nullptr;
    std::string imageType_;
    std::string imageFormat_;
    Resolution resolution_;
    uint32_t fps_ = 0;

    // Wall-clock time and capture time of the first frame of the process: every later capture
    // time is placed on the wall clock relative to this pair.
    static VideoSource::TimePoint baseTime_;
    static int64_t baseCaptureTime_;
};

}  // namespace Corvane
