// Packed B, G, R frames with BT.709 colours (0..255).
#pragma once

#include "video/QuillonConvertedVideoSource.h"

namespace Corvane {

class QuillonBgrBt709VideoSource : public QuillonConvertedVideoSource {
public:
    QuillonBgrBt709VideoSource() : QuillonConvertedVideoSource(BgrBt709) {}
};

}  // namespace Corvane
