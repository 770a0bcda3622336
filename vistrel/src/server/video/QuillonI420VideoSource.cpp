// QuillonI420VideoSource: the capture frame as is.
#include "video/QuillonI420VideoSource.h"

#include <stdexcept>

#include <boost/throw_exception.hpp>

namespace Corvane {

// Part of a frame is not offered for this format.
VideoSource::Frame QuillonI420VideoSource::getFrame(const Rectangle&) const {
    BOOST_THROW_EXCEPTION(std::runtime_error(""));
}

}  // namespace Corvane
