// Packed B, G, R frames with BT.601 studio-range colours (16..235).
#pragma once

#include "video/QuillonConvertedVideoSource.h"

namespace Corvane {

class QuillonBgrBt601VideoSource : public QuillonConvertedVideoSource {
public:
    QuillonBgrBt601VideoSource() : QuillonConvertedVideoSource(BgrBt601) {}
};

}  // namespace Corvane
