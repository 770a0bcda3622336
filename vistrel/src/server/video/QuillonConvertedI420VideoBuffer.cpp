// I420 to packed RGB/BGR in 1/64 fixed point: the BT.601 and BT.709 matrices, integer only,
// one pass without tables.
#include "video/QuillonConvertedI420VideoBuffer.h"

#include "video/I420Rows.h"

#include <algorithm>
#include <stdexcept>

#include <boost/throw_exception.hpp>

namespace Corvane {
namespace {

// Each chroma sample serves a pair of columns (even, odd); a rectangle that starts on an odd
// column takes the sample of that column's pair for its first pixel. The pairs in between go
// through the fastest row kernels there are (video/I420Rows.h).
void convertI420(const i420::Matrix& m, const uint8_t* i420, uint32_t width, uint32_t height,
                 const Rectangle& rect, uint8_t* destination) {
    // activeRows supplies the row kernel set; each kernel shown converts whole column pairs and
    // hands any remainder to scalarPairs, so any pair count works, zero included.
    const i420::RowKernels& kernels = i420::activeRows();
    // Chroma planes are half size rounded up: a 5x3 picture has 3x2 chroma samples.
    const size_t chromaWidth = (static_cast<size_t>(width) + 1) / 2;
    const size_t chromaHeight = (static_cast<size_t>(height) + 1) / 2;
    const uint8_t* yPlane = i420;
    // Planes lie back to back, Y then U then V; for 5x3, U starts at byte 15 and V at 15 + 6 = 21.
    const uint8_t* uPlane = i420 + static_cast<size_t>(width) * height;
    const uint8_t* vPlane = uPlane + chromaWidth * chromaHeight;
    uint8_t* out = destination;
    const int32_t end = rect.x + rect.width;
    for (int32_t row = rect.y; row < rect.y + rect.height; ++row) {
        const uint8_t* y = yPlane + static_cast<size_t>(row) * width;
        const size_t chromaRow = chromaWidth * (static_cast<size_t>(row) / 2);
        const uint8_t* u = uPlane + chromaRow;
        const uint8_t* v = vPlane + chromaRow;
        int32_t col = rect.x;
        // For rect.x = 3 and width 6 (end 9): column 3 is converted alone with chroma sample 1,
        // the kernel then takes columns 4..7 as two pairs, and column 8 is left for the step
        // below.
        if (col & 1) {
            i420::pixel(y[col], u[col / 2], v[col / 2], m, out);
            out += 3;
            ++col;
        }
        // The division drops an odd last column, which is then converted alone with its own chroma
        // sample.
        const size_t pairs = static_cast<size_t>(end - col) / 2;
        kernels.pairs(y + col, u + col / 2, v + col / 2, out, pairs, m);
        out += 6 * pairs;
        col += static_cast<int32_t>(2 * pairs);
        if (col < end) {
            i420::pixel(y[col], u[col / 2], v[col / 2], m, out);
            out += 3;
        }
    }
}

// The matrix is a template argument, so each instantiation is a plain function with one matrix
// built in and can be stored in converters_.
template <const i420::Matrix& M>
void convertWith(const uint8_t* i420, uint32_t width, uint32_t height, const Rectangle& rect,
                 uint8_t* destination) {
    convertI420(M, i420, width, height, rect, destination);
}

}  // namespace

// For 1920x1080: 2073600 luma bytes plus two chroma planes of 960 x 540, 3110400 in all; odd sizes
// round the chroma up as convertI420 does.
uint64_t QuillonConvertedI420VideoBuffer::i420Size(uint32_t width, uint32_t height) {
    const uint64_t chroma =
        (static_cast<uint64_t>(width) + 1) / 2 * ((static_cast<uint64_t>(height) + 1) / 2);
    return static_cast<uint64_t>(width) * height + 2 * chroma;
}

// Only these four formats get a converter; init rejects any other.
QuillonConvertedI420VideoBuffer::QuillonConvertedI420VideoBuffer() {
    converters_[VideoSource::RgbBt601] = convertWith<i420::RGB_BT601>;
    converters_[VideoSource::RgbBt709] = convertWith<i420::RGB_BT709>;
    converters_[VideoSource::BgrBt601] = convertWith<i420::BGR_BT601>;
    converters_[VideoSource::BgrBt709] = convertWith<i420::BGR_BT709>;
}

void QuillonConvertedI420VideoBuffer::init(VideoSource::Format format) {
    auto it = converters_.find(format);
    // An unknown format throws before anything changes, so an earlier format and converter stay in
    // force.
    if (it == converters_.end()) {
        BOOST_THROW_EXCEPTION(VideoSource::InvalidVideoFormatException(""));
    }
    format_ = format;
    converter_ = it->second;
}

size_t QuillonConvertedI420VideoBuffer::store(const VideoSource::Frame& frame,
                                              const Rectangle& rect) {
    if (!converter_) {
        BOOST_THROW_EXCEPTION(std::logic_error("Conversion format is not set."));
    }
    // These checks come before needed is computed so the 32-bit product cannot wrap; the bounds
    // check against the frame itself happens in convert.
    if (rect.width <= 0 || rect.height <= 0 ||
        static_cast<uint64_t>(rect.width) * static_cast<uint64_t>(rect.height) * 3 > UINT32_MAX) {
        BOOST_THROW_EXCEPTION(std::invalid_argument("Rectangle is outside the frame."));
    }
    const uint32_t needed =
        static_cast<uint32_t>(rect.width) * static_cast<uint32_t>(rect.height) * 3;
    size_t chosen = buffers_.size();
    bool found = false;
    for (size_t i = buffers_.size(); i-- > 0;) {
        BufferInfo& info = buffers_[i];
        const bool same = info.rect.x == rect.x && info.rect.y == rect.y &&
                          info.rect.width == rect.width && info.rect.height == rect.height;
        // A buffer not removed already holds output of this cycle and is never overwritten; only
        // removed buffers large enough are candidates for reuse.
        if (!info.buffer->isRemoved()) {
            if (same) {
                return i;  // converted already in this cycle
            }
        } else if (info.buffer->getAllocSize() >= needed) {
            chosen = i;  // the scan runs backwards, so the lowest index wins
            found = true;
        }
    }
    if (!found) {
        buffers_.push_back(BufferInfo{std::make_shared<VideoBuffer>(needed), rect});
        chosen = buffers_.size() - 1;
    }
    BufferInfo& info = buffers_[chosen];
    uint32_t outSize = 0;
    // convert signals a missing or too small destination with out_of_range; reset then sizes the
    // buffer to needed and the conversion is tried once more, any second failure propagating.
    try {
        convert(frame.data, frame.size, Resolution{frame.width, frame.height}, rect,
                info.buffer->getRawPointer(), outSize, info.buffer->getAllocSize());
    } catch (const std::out_of_range&) {
        info.buffer->reset(needed);
        convert(frame.data, frame.size, Resolution{frame.width, frame.height}, rect,
                info.buffer->getRawPointer(), outSize, info.buffer->getAllocSize());
    }
    info.buffer->setDataInfo(
        format_, Resolution{static_cast<uint32_t>(rect.width), static_cast<uint32_t>(rect.height)},
        static_cast<uint32_t>(rect.width), outSize, frame.timestamp);
    // Storing rect lets a later store of the same rectangle in this cycle return this index.
    info.rect = rect;
    return chosen;
}

// at throws std::out_of_range for an index past the buffers store has created.
VideoSource::Frame QuillonConvertedI420VideoBuffer::getFrame(size_t index) const {
    return buffers_.at(index).buffer->getData();
}

// Marking every buffer removed starts a new cycle: store may then overwrite any of them, lowest
// index first.
void QuillonConvertedI420VideoBuffer::remove() {
    for (auto& info : buffers_) {
        info.buffer->remove();
    }
}

void QuillonConvertedI420VideoBuffer::convert(const uint8_t* i420, uint32_t sourceSize,
                                              const Resolution& resolution, const Rectangle& rect,
                                              uint8_t* destination, uint32_t& outSize,
                                              uint32_t destinationSize) const {
    if (!converter_) {
        BOOST_THROW_EXCEPTION(std::logic_error("Conversion format is not set."));
    }
    // The sums are taken in 64 bits, so a huge x plus width cannot wrap and slip past the frame
    // edges.
    if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0 ||
        static_cast<int64_t>(rect.x) + rect.width > resolution.width ||
        static_cast<int64_t>(rect.y) + rect.height > resolution.height) {
        BOOST_THROW_EXCEPTION(std::invalid_argument("Rectangle is outside the frame."));
    }
    const uint64_t out = static_cast<uint64_t>(rect.width) * static_cast<uint64_t>(rect.height) * 3;
    if (out > UINT32_MAX) {
        BOOST_THROW_EXCEPTION(std::invalid_argument("Rectangle is outside the frame."));
    }
    outSize = static_cast<uint32_t>(out);
    // The destination is checked before the source and with its own exception type, which store
    // catches to grow the buffer.
    if (destination == nullptr || destinationSize < outSize) {
        BOOST_THROW_EXCEPTION(std::out_of_range("Buffer size is too small."));
    }
    if (i420 == nullptr || sourceSize < i420Size(resolution.width, resolution.height)) {
        BOOST_THROW_EXCEPTION(std::invalid_argument("Frame is smaller than its planes."));
    }
    converter_(i420, resolution.width, resolution.height, rect, destination);
}

}  // namespace Corvane
