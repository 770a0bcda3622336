// A capture stream with one current frame: what the capture sources read their pictures from.
#pragma once

#include <cstdint>
#include <string>

#include "video/Resolution.h"
#include "video/VideoSource.h"

namespace Corvane {

// Pure interface: every member except the destructor is abstract, so a stream is only used through
// a derived type, and the virtual destructor lets one be deleted through a MediaWrapper pointer.
class MediaWrapper {
public:
    virtual ~MediaWrapper() = default;
    virtual void reset(const std::string& imageType, const std::string& imageFormat,
                       const Resolution& resolution, uint32_t fps) = 0;
    virtual uint8_t* getData() = 0;
    virtual uint32_t getWidth() const = 0;
    virtual uint32_t getHeight() const = 0;
    virtual uint32_t getSize() const = 0;
    virtual uint32_t getStride() const = 0;
    virtual VideoSource::TimePoint getTimeStamp() const = 0;
    virtual std::string getImageType() const = 0;
    virtual std::string getImageFormat() const = 0;
    virtual Resolution getResolution() const = 0;
    virtual uint32_t getFps() const = 0;
    // Moves the stream on to its following frame; the getters then report that frame.
    virtual void next() = 0;
};

}  // namespace Corvane
