// Packed R, G, B frames with BT.601 studio-range colours (16..235).
#pragma once

#include "video/QuillonConvertedVideoSource.h"

namespace Corvane {

class QuillonRgbBt601VideoSource : public QuillonConvertedVideoSource {
public:
    QuillonRgbBt601VideoSource() : QuillonConvertedVideoSource(RgbBt601) {}
};

}  // namespace Corvane
