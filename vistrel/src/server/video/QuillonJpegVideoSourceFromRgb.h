// JPEG pictures made by encoding the BT.709 RGB stream, for platforms whose capture gives no JPEG.
#pragma once

#include <memory>

#include "video/QuillonRgbBt709VideoSource.h"
#include "video/VideoBuffer.h"

namespace Corvane {

class QuillonJpegVideoSourceFromRgb : public VideoSource {
public:
    QuillonJpegVideoSourceFromRgb();

    void init(const Resolution& resolution, uint32_t fps) override;
    Resolution getResolution() const override;
    TimePoint getTimestamp() const override;
    // Encodes the current RGB frame; valid until the next getFrame of this source.
    Frame getFrame() const override;
    Frame getFrame(const Rectangle& rectangle) const override;
    void next() override;
    void setFrame(const Frame&) const {}

private:
    QuillonRgbBt709VideoSource source_;
    // The encoded picture belongs to this source, so sources in other threads never share it.
    std::unique_ptr<VideoBuffer> jpeg_;
};

}  // namespace Corvane
