// JPEG pictures straight from the capture library.
#pragma once

#include "video/QuillonCaptureVideoSource.h"

namespace Corvane {

class QuillonJpegVideoSource : public QuillonCaptureVideoSource {
public:
    QuillonJpegVideoSource() : QuillonCaptureVideoSource("image/jpeg", "", Jpeg) {}
    using QuillonCaptureVideoSource::getFrame;
    Frame getFrame(const Rectangle& rectangle) const override;
};

}  // namespace Corvane
