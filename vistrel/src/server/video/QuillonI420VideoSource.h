// I420 frames straight from the capture library.
#pragma once

#include "video/QuillonCaptureVideoSource.h"

namespace Corvane {

class QuillonI420VideoSource : public QuillonCaptureVideoSource {
public:
    QuillonI420VideoSource() : QuillonCaptureVideoSource("video/x-raw-yuv", "I420", I420) {}
    using QuillonCaptureVideoSource::getFrame;
    Frame getFrame(const Rectangle& rectangle) const override;
};

}  // namespace Corvane
