// QuillonCaptureVideoSource: a capture object opened with the source's media type and format.
#include "video/QuillonCaptureVideoSource.h"

namespace Corvane {

QuillonCaptureVideoSource::QuillonCaptureVideoSource(std::string imageType, std::string imageFormat,
                                                     Format format)
    : imageType_(std::move(imageType)), imageFormat_(std::move(imageFormat)), format_(format) {}

// Only resolution and fps vary per call; the media type and format given to the capture object are
// the ones fixed at construction.
void QuillonCaptureVideoSource::init(const Resolution& resolution, uint32_t fps) {
    media_.reset(imageType_, imageFormat_, resolution, fps);
}

Resolution QuillonCaptureVideoSource::getResolution() const {
    return media_.getResolution();
}

VideoSource::TimePoint QuillonCaptureVideoSource::getTimestamp() const {
    return media_.getTimeStamp();
}

// No pixels are copied: data points into media_'s current frame, while format comes from the
// constructor, not from the capture object.
VideoSource::Frame QuillonCaptureVideoSource::getFrame() const {
    Frame frame;
    frame.data = media_.getData();
    frame.format = format_;
    frame.width = media_.getWidth();
    frame.height = media_.getHeight();
    frame.stride = media_.getStride();
    frame.size = media_.getSize();
    frame.timestamp = media_.getTimeStamp();
    return frame;
}

// Advancing media_ replaces its current frame, so data pointers in any Frame returned before may
// then describe stale bytes.
void QuillonCaptureVideoSource::next() {
    media_.next();
}

}  // namespace Corvane
