// QuillonConvertedVideoSource: I420 frames through the conversion buffer.
#include "video/QuillonConvertedVideoSource.h"

namespace Corvane {

void QuillonConvertedVideoSource::init(const Resolution& resolution, uint32_t fps) {
    source_.init(resolution, fps);
    buffer_.init(format_);
    // Conversions of the stream before this one must not be handed out as the new first frame.
    buffer_.remove();
}

Resolution QuillonConvertedVideoSource::getResolution() const {
    return source_.getResolution();
}

VideoSource::TimePoint QuillonConvertedVideoSource::getTimestamp() const {
    return source_.getTimestamp();
}

VideoSource::Frame QuillonConvertedVideoSource::getFrame() const {
    // The delivered picture's size, which the capture library may have chosen differently from
    // the one asked for.
    const Frame frame = source_.getFrame();
    return getFrame(
        Rectangle{0, 0, static_cast<int32_t>(frame.width), static_cast<int32_t>(frame.height)});
}

VideoSource::Frame QuillonConvertedVideoSource::getFrame(const Rectangle& rectangle) const {
    const size_t index = buffer_.store(source_.getFrame(), rectangle);
    return buffer_.getFrame(index);
}

void QuillonConvertedVideoSource::next() {
    buffer_.remove();
    source_.next();
}

}  // namespace Corvane
