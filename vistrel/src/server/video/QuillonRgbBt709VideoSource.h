// Packed R, G, B frames with BT.709 colours (0..255).
#pragma once

#include "video/QuillonConvertedVideoSource.h"

namespace Corvane {

class QuillonRgbBt709VideoSource : public QuillonConvertedVideoSource {
public:
    QuillonRgbBt709VideoSource() : QuillonConvertedVideoSource(RgbBt709) {}
};

}  // namespace Corvane
