// QuillonGrayScaleVideoSource: the capture frame as is.
#include "video/QuillonGrayScaleVideoSource.h"

#include <stdexcept>

#include <boost/throw_exception.hpp>

namespace Corvane {

// Frames of this source are handed out whole; a part of one is not offered.
VideoSource::Frame QuillonGrayScaleVideoSource::getFrame(const Rectangle&) const {
    BOOST_THROW_EXCEPTION(std::logic_error("Cropping is not supported."));
}

}  // namespace Corvane
