// QuillonMediaWrapper: the capture library's stream and frame handles, never passed on when null.
#include "video/QuillonMediaWrapper.h"

#include <sstream>

#include <boost/throw_exception.hpp>

#include <framegrab.h>

namespace Corvane {

VideoSource::TimePoint QuillonMediaWrapper::baseTime_{};
int64_t QuillonMediaWrapper::baseCaptureTime_ = 0;

QuillonMediaWrapper::~QuillonMediaWrapper() {
    finalize();
}

// Builds the property text from the format, resolution and rate. For example, "I420" at 640x480
// and 30 fps gives "sdk_format=I420&resolution=640x480&fps=30". An empty format drops the
// sdk_format part and its "&", giving "resolution=640x480&fps=30".
std::string QuillonMediaWrapper::propertyText(const std::string& imageFormat,
                                              const Resolution& resolution, uint32_t fps) {
    std::ostringstream text;
    if (!imageFormat.empty()) {
        text << "sdk_format=" << imageFormat << "&";
    }
    text << "resolution=" << resolution.width << "x" << resolution.height << "&fps=" << fps;
    return text.str();
}

void QuillonMediaWrapper::reset(const std::string& imageType, const std::string& imageFormat,
                                const Resolution& resolution, uint32_t fps) {
    // A stream left open by a failed first frame is closed too, not only one with a frame.
    if (stream_ || frame_) {
        finalize();
    }
    // Kept first, so that the failure texts name what was asked for.
    imageType_ = imageType;
    imageFormat_ = imageFormat;
    resolution_ = resolution;
    fps_ = fps;
    const std::string properties = propertyText(imageFormat, resolution, fps);
    // A null stream makes checkMediaStream throw, so get_frame is never called on a null handle.
    stream_ = framegrab_open_stream(imageType.c_str(), properties.c_str());
    checkMediaStream();
    // The first frame is fetched at once, so a stream that opens but delivers nothing fails here
    // in reset. The open stream is then released by the next reset or by the destructor.
    frame_ = framegrab_get_frame(stream_);
    checkMediaFrame();
    // This needs a valid frame_, which is why it runs only after checkMediaFrame has passed.
    initTimeStamp();
}

// Appends what was asked for to the text and throws UnavailableVideoException. It is declared
// noreturn, so callers need no return after it.
void QuillonMediaWrapper::throwUnavailable(const std::string& what) const {
    std::ostringstream text;
    text << what << " imageType:" << imageType_ << " imageFormat:" << imageFormat_
         << " resolution:" << resolution_;
    BOOST_THROW_EXCEPTION(VideoSource::UnavailableVideoException(text.str()));
}

void QuillonMediaWrapper::checkMediaStream() const {
    if (!stream_) {
        // A reason the capture library can tell (a missing decoder) goes with the failure.
        const std::string reason = framegrab_open_error();
        throwUnavailable(reason.empty() ? std::string("media_stream is not available.")
                                        : "media_stream is not available (" + reason + ").");
    }
}

void QuillonMediaWrapper::checkMediaFrame() const {
    if (!frame_) {
        throwUnavailable("media_frame is not available.");
    }
}

// The old frame is freed before a new one is asked for, so at most one frame is held. If the
// stream is null or the library gives no frame, frame_ stays null and checkMediaFrame throws.
// Every getter then throws until a reset or a later next succeeds.
void QuillonMediaWrapper::next() {
    if (frame_) {
        framegrab_frame_free(frame_);
        frame_ = nullptr;
    }
    if (stream_) {
        frame_ = framegrab_get_frame(stream_);
    }
    checkMediaFrame();
}

// The returned pointer belongs to the current frame and is freed by the next call of next, by
// reset, or by destruction.
uint8_t* QuillonMediaWrapper::getData() {
    checkMediaFrame();
    return framegrab_frame_data(frame_);
}

uint32_t QuillonMediaWrapper::getWidth() const {
    checkMediaFrame();
    return framegrab_frame_width(frame_);
}

uint32_t QuillonMediaWrapper::getHeight() const {
    checkMediaFrame();
    return framegrab_frame_height(frame_);
}

uint32_t QuillonMediaWrapper::getSize() const {
    checkMediaFrame();
    return framegrab_frame_size(frame_);
}

uint32_t QuillonMediaWrapper::getStride() const {
    checkMediaFrame();
    return framegrab_frame_stride(frame_);
}

VideoSource::TimePoint QuillonMediaWrapper::getTimeStamp() const {
    checkMediaFrame();
    // The capture-time difference is treated as nanoseconds and truncated to microseconds. For
    // example, base 5000000000 and frame 5033366000 give baseTime_ plus 33366 µs.
    const int64_t elapsedNs = framegrab_frame_timestamp(frame_) - baseCaptureTime_;
    return baseTime_ + std::chrono::microseconds(elapsedNs / 1000);
}

void QuillonMediaWrapper::initTimeStamp() {
    // The flag is function-static, so the base pair is set once per process, from the first frame
    // of the first reset that succeeds. Later resets and every other wrapper keep that base.
    static bool isInitTimeStamp_ = false;
    if (isInitTimeStamp_) {
        return;
    }
    baseTime_ =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    baseCaptureTime_ = framegrab_frame_timestamp(frame_);
    isInitTimeStamp_ = true;
}

std::string QuillonMediaWrapper::getImageType() const {
    return imageType_;
}
std::string QuillonMediaWrapper::getImageFormat() const {
    return imageFormat_;
}
Resolution QuillonMediaWrapper::getResolution() const {
    return resolution_;
}
uint32_t QuillonMediaWrapper::getFps() const {
    return fps_;
}

// Each handle is freed only when set and then nulled. finalize can therefore run from reset and
// again from the destructor without releasing a handle twice.
void QuillonMediaWrapper::finalize() {
    if (frame_) {
        framegrab_frame_free(frame_);
        frame_ = nullptr;
    }
    if (stream_) {
        framegrab_close_stream(stream_);
        stream_ = nullptr;
    }
}

}  // namespace Corvane
