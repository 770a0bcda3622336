// VideoBuffer: every operation under the buffer's own re-entrant lock.
#include "video/VideoBuffer.h"

#include <algorithm>
#include <iostream>

#include <boost/throw_exception.hpp>

#include "common/thread/MutexWrapper.h"

namespace Corvane {

// The named mutex is built in the initialiser list before reset runs, because reset takes it. A
// size of 0 leaves the buffer without storage.
VideoBuffer::VideoBuffer(uint32_t size) : mutex_("vidbuffer") {
    reset(size);
}

void VideoBuffer::reset(uint32_t size) {
    MutexWrapper lock(mutex_, __func__);
    // Old storage is released and allocSize_ zeroed first. A failed allocation then leaves an
    // empty buffer with allocSize_ 0, never the old bytes under a new size.
    storage_.reset();
    allocSize_ = 0;
    if (size == 0) {
        return;
    }
    // The parentheses zero-fill the bytes, and nothrow turns an allocation failure into
    // UnavailableVideoBufferException rather than std::bad_alloc.
    storage_.reset(new (std::nothrow) uint8_t[size]());
    if (!storage_) {
        std::cout << "VideoBuffer: cannot allocate " << size << " bytes." << std::endl;
        BOOST_THROW_EXCEPTION(VideoSource::UnavailableVideoBufferException());
    }
    allocSize_ = size;
}

// Setting a description clears removed_, so getData hands out a frame again. The size is not
// compared with allocSize_ here.
bool VideoBuffer::setDataInfo(VideoSource::Format format, const Resolution& resolution,
                              uint32_t stride, uint32_t size, VideoSource::TimePoint timestamp) {
    MutexWrapper lock(mutex_, __func__);
    format_ = format;
    width_ = resolution.width;
    height_ = resolution.height;
    stride_ = stride;
    size_ = size;
    timestamp_ = timestamp;
    removed_ = false;
    return true;
}

bool VideoBuffer::setData(const VideoSource::Frame& frame) {
    MutexWrapper lock(mutex_, __func__);
    // A frame with bytes must carry a pointer. Size 0 with null data is accepted and leaves the
    // buffer without storage.
    if (frame.size > 0 && frame.data == nullptr) {
        BOOST_THROW_EXCEPTION(std::invalid_argument("Frame has no data."));
    }
    // reset takes the same mutex again while this call holds it.
    reset(frame.size);
    if (frame.size > 0) {
        std::copy(frame.data, frame.data + frame.size, storage_.get());
    }
    return setDataInfo(frame.format, Resolution{frame.width, frame.height}, frame.stride,
                       frame.size, frame.timestamp);
}

// The returned data points into storage_, so it stays valid only until a later reset or setData
// replaces that storage.
VideoSource::Frame VideoBuffer::getData() {
    MutexWrapper lock(mutex_, __func__);
    if (removed_) {
        return VideoSource::Frame{};
    }
    return VideoSource::Frame{storage_.get(), format_, width_, height_, stride_, size_, timestamp_};
}

uint8_t* VideoBuffer::getRawPointer() {
    MutexWrapper lock(mutex_, __func__);
    return storage_.get();
}

uint32_t VideoBuffer::getAllocSize() {
    MutexWrapper lock(mutex_, __func__);
    return allocSize_;
}

// Only the flag changes; storage and description are kept, so setDataInfo can show the frame again
// without reallocating.
void VideoBuffer::remove() {
    MutexWrapper lock(mutex_, __func__);
    removed_ = true;
}

bool VideoBuffer::isRemoved() {
    MutexWrapper lock(mutex_, __func__);
    return removed_;
}

VideoSource::Format VideoBuffer::getFormat() {
    MutexWrapper lock(mutex_, __func__);
    return format_;
}

Resolution VideoBuffer::getResolution() {
    MutexWrapper lock(mutex_, __func__);
    return Resolution{width_, height_};
}

uint32_t VideoBuffer::getImageStep() {
    MutexWrapper lock(mutex_, __func__);
    return stride_;
}

uint32_t VideoBuffer::getSize() {
    MutexWrapper lock(mutex_, __func__);
    return size_;
}

VideoSource::TimePoint VideoBuffer::getTimestamp() {
    MutexWrapper lock(mutex_, __func__);
    return timestamp_;
}

}  // namespace Corvane
