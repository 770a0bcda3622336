// QuillonJpegVideoSourceFromRgb: RGB copy, JPEG encode, picture kept until the next call.
#include "video/QuillonJpegVideoSourceFromRgb.h"

#include <stdexcept>

#include <boost/throw_exception.hpp>

#include "video/JpegEncDecExecutor.h"

namespace Corvane {

QuillonJpegVideoSourceFromRgb::QuillonJpegVideoSourceFromRgb()
    : jpeg_(std::make_unique<VideoBuffer>()) {}

void QuillonJpegVideoSourceFromRgb::init(const Resolution& resolution, uint32_t fps) {
    source_.init(resolution, fps);
    jpeg_->remove();
}

Resolution QuillonJpegVideoSourceFromRgb::getResolution() const {
    return source_.getResolution();
}

VideoSource::TimePoint QuillonJpegVideoSourceFromRgb::getTimestamp() const {
    return source_.getTimestamp();
}

VideoSource::Frame QuillonJpegVideoSourceFromRgb::getFrame() const {
    VideoBuffer rgb;
    rgb.setData(source_.getFrame());
    Jpeg::encode(&rgb, jpeg_.get());
    return jpeg_->getData();
}

// Pictures of this source are encoded whole; a part of one is not offered.
VideoSource::Frame QuillonJpegVideoSourceFromRgb::getFrame(const Rectangle&) const {
    BOOST_THROW_EXCEPTION(std::logic_error("Cropping is not supported."));
}

void QuillonJpegVideoSourceFromRgb::next() {
    source_.next();
}

}  // namespace Corvane
