// Grey (Y800) frames straight from the capture library.
#pragma once

#include "video/QuillonCaptureVideoSource.h"

namespace Corvane {

class QuillonGrayScaleVideoSource : public QuillonCaptureVideoSource {
public:
    QuillonGrayScaleVideoSource()
        : QuillonCaptureVideoSource("video/x-raw-yuv", "Y800", GrayScale) {}
    using QuillonCaptureVideoSource::getFrame;
    Frame getFrame(const Rectangle& rectangle) const override;
};

}  // namespace Corvane
