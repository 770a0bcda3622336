// QuillonUyvyVideoSource: the capture frame as is.
#include "video/QuillonUyvyVideoSource.h"

#include <stdexcept>

#include <boost/throw_exception.hpp>

namespace Corvane {

// Part of a frame is not offered for this format.
VideoSource::Frame QuillonUyvyVideoSource::getFrame(const Rectangle&) const {
    BOOST_THROW_EXCEPTION(std::runtime_error(""));
}

}  // namespace Corvane
