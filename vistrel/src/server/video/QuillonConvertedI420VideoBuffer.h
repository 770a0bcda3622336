// I420 frames converted to packed RGB or BGR (BT.601 or BT.709), one cached buffer per rectangle.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/Figure.h"
#include "video/VideoBuffer.h"
#include "video/VideoSource.h"

namespace Corvane {

class QuillonConvertedI420VideoBuffer {
public:
    struct BufferInfo {
        std::shared_ptr<VideoBuffer> buffer;
        Rectangle rect;
    };

    // Converts the rectangle of an I420 picture into packed pixels of one output format.
    using Converter = void (*)(const uint8_t* i420, uint32_t width, uint32_t height,
                               const Rectangle& rect, uint8_t* destination);

    QuillonConvertedI420VideoBuffer();

    // format: RgbBt601, RgbBt709, BgrBt601 or BgrBt709.
    void init(VideoSource::Format format);
    // Converts the rectangle of the frame (once per cycle) and returns the index of its buffer.
    size_t store(const VideoSource::Frame& frame, const Rectangle& rect);
    VideoSource::Frame getFrame(size_t index) const;
    // Marks every buffer stale; they are refilled in place by the next store.
    void remove();

    // outSize = rect width x height x 3. Throws std::out_of_range "Buffer size is too small." when
    // the destination cannot hold that, std::invalid_argument when the rectangle is not inside the
    // width x height picture or the source is smaller than its three planes.
    void convert(const uint8_t* i420, uint32_t sourceSize, const Resolution& resolution,
                 const Rectangle& rect, uint8_t* destination, uint32_t& outSize,
                 uint32_t destinationSize) const;

    // Bytes of an I420 picture: Y plane, then U and V planes of ceil(w/2) x ceil(h/2).
    static uint64_t i420Size(uint32_t width, uint32_t height);

private:
    VideoSource::Format format_ = VideoSource::RgbBt601;
    std::vector<BufferInfo> buffers_;
    std::map<VideoSource::Format, Converter> converters_;
    Converter converter_ = nullptr;
};

}  // namespace Corvane
