// Shared part of the RGB/BGR sources: an I420 capture source converted on demand, per rectangle.
#pragma once

#include "video/QuillonConvertedI420VideoBuffer.h"
#include "video/QuillonI420VideoSource.h"
#include "video/VideoSource.h"

namespace Corvane {

class QuillonConvertedVideoSource : public VideoSource {
public:
    void init(const Resolution& resolution, uint32_t fps) override;
    Resolution getResolution() const override;
    TimePoint getTimestamp() const override;
    // The whole delivered picture, converted.
    Frame getFrame() const override;
    // That part of the picture, converted once per cycle; valid until the next call of next.
    Frame getFrame(const Rectangle& rectangle) const override;
    void next() override;
    void setFrame(const Frame&) const {}

protected:
    explicit QuillonConvertedVideoSource(Format format) : format_(format) {}

private:
    const Format format_;
    QuillonI420VideoSource source_;
    // Conversions are cached per cycle; the caller's lock serialises them.
    mutable QuillonConvertedI420VideoBuffer buffer_;
};

}  // namespace Corvane
