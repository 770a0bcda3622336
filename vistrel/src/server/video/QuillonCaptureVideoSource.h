// Shared part of the sources that hand out the capture library's frames as they come.
#pragma once

#include <string>

#include "video/QuillonMediaWrapper.h"
#include "video/VideoSource.h"

namespace Corvane {

class QuillonCaptureVideoSource : public VideoSource {
public:
    void init(const Resolution& resolution, uint32_t fps) override;
    Resolution getResolution() const override;
    TimePoint getTimestamp() const override;
    // The current capture frame; valid until the next call of next.
    Frame getFrame() const override;
    void next() override;
    void setFrame(const Frame&) const {}

protected:
    QuillonCaptureVideoSource(std::string imageType, std::string imageFormat, Format format);

private:
    const std::string imageType_;
    const std::string imageFormat_;
    const Format format_;
    // The capture object reads frames lazily; the caller's lock serialises it.
    mutable QuillonMediaWrapper media_;
};

}  // namespace Corvane
