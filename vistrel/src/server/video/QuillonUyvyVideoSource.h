// UYVY frames straight from the capture library.
#pragma once

#include "video/QuillonCaptureVideoSource.h"

namespace Corvane {

class QuillonUyvyVideoSource : public QuillonCaptureVideoSource {
public:
    QuillonUyvyVideoSource() : QuillonCaptureVideoSource("video/x-raw-yuv", "UYVY", Uyvy) {}
    using QuillonCaptureVideoSource::getFrame;
    Frame getFrame(const Rectangle& rectangle) const override;
};

}  // namespace Corvane
