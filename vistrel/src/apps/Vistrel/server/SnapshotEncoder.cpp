// Grey frame -> I420 with the block overlay -> RGB (BT.709) -> JPEG.
#include "apps/Vistrel/server/SnapshotEncoder.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <boost/throw_exception.hpp>

#include "video/JpegEncDecExecutor.h"
#include "video/QuillonConvertedI420VideoBuffer.h"
#include "video/VideoBuffer.h"

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

namespace {

// Block edges of an even grid: block i spans [edge(i), edge(i + 1)).
uint32_t edge(uint32_t index, uint32_t count, uint32_t length) {
    // The product is computed in 64 bits so index * length cannot overflow. For example, 3 blocks
    // over 100 pixels give edges 0, 33, 66 and 100.
    return static_cast<uint32_t>(static_cast<uint64_t>(index) * length / count);
}

// Grid lines on the luma plane and the tint on both chroma planes of covered blocks.
void drawBlocks(const PassRecord& record, uint32_t width, uint32_t height, uint8_t* i420) {
    const uint32_t rows = static_cast<uint32_t>(record.rows);
    const uint32_t cols = static_cast<uint32_t>(record.cols);
    // If the grid does not match the ratios, nothing is drawn and the plain frame is encoded.
    if (rows == 0 || cols == 0 || record.blockRatios.size() != static_cast<size_t>(rows) * cols) {
        return;
    }
    // Chroma sizes round up for odd dimensions; for example, width 5 gives 3 chroma columns.
    const uint32_t halfWidth = (width + 1) / 2;
    const uint32_t halfHeight = (height + 1) / 2;
    // I420 layout: the full luma plane comes first, then U, then V, with each chroma plane being
    // halfWidth * halfHeight.
    uint8_t* u = i420 + static_cast<size_t>(width) * height;
    uint8_t* v = u + static_cast<size_t>(halfWidth) * halfHeight;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            if (!record.blockCovered(r * cols + c)) {
                continue;
            }
            // The start rounds down and the end rounds up, so every chroma sample touching the
            // block is tinted. For example, luma rows [33, 66) tint chroma rows 16 through 32.
            for (uint32_t y = edge(r, rows, height) / 2; y < (edge(r + 1, rows, height) + 1) / 2;
                 ++y) {
                for (uint32_t x = edge(c, cols, width) / 2; x < (edge(c + 1, cols, width) + 1) / 2;
                     ++x) {
                    u[y * halfWidth + x] = SnapshotEncoder::TINT_U;
                    v[y * halfWidth + x] = SnapshotEncoder::TINT_V;
                }
            }
        }
    }
    // This draws rows + 1 lines, including both borders. The last edge equals height, so it is
    // clamped onto the last row.
    for (uint32_t r = 0; r <= rows; ++r) {
        const uint32_t y = std::min(edge(r, rows, height), height - 1);
        std::fill_n(i420 + static_cast<size_t>(y) * width, width, SnapshotEncoder::GRID_Y);
    }
    // Grid lines are drawn after the tint and only on luma, so they also cross covered blocks.
    for (uint32_t c = 0; c <= cols; ++c) {
        const uint32_t x = std::min(edge(c, cols, width), width - 1);
        for (uint32_t y = 0; y < height; ++y) {
            i420[static_cast<size_t>(y) * width + x] = SnapshotEncoder::GRID_Y;
        }
    }
}

}  // namespace

std::string SnapshotEncoder::encode(const PassRecord& record, bool withBlocks) {
    if (!record.frame) {
        BOOST_THROW_EXCEPTION(std::invalid_argument("no working frame"));
    }
    const VideoSource::Frame grey = record.frame->getData();
    // The last row needs only width bytes, not a full stride. For example, stride 64, width 60 and
    // height 2 need 124 bytes.
    if (grey.data == nullptr || grey.width == 0 || grey.height == 0 || grey.stride < grey.width ||
        static_cast<uint64_t>(grey.stride) * (grey.height - 1) + grey.width > grey.size) {
        BOOST_THROW_EXCEPTION(std::invalid_argument("the working frame is not a grey picture"));
    }
    const uint32_t width = grey.width;
    const uint32_t height = grey.height;
    const uint64_t i420Size = QuillonConvertedI420VideoBuffer::i420Size(width, height);
    // The buffer is filled with 128, the neutral chroma value, so untinted areas stay grey; the
    // luma part is overwritten below.
    std::vector<uint8_t> i420(i420Size, 128);
    // The copy goes row by row, dropping stride padding so the luma plane is packed at width.
    for (uint32_t y = 0; y < height; ++y) {
        std::copy_n(grey.data + static_cast<size_t>(y) * grey.stride, width,
                    i420.data() + static_cast<size_t>(y) * width);
    }
    if (withBlocks) {
        drawBlocks(record, width, height, i420.data());
    }

    QuillonConvertedI420VideoBuffer converter;
    converter.init(VideoSource::RgbBt709);
    const uint32_t rgbSize = width * height * 3;
    VideoBuffer rgb(rgbSize);
    uint32_t written = 0;
    converter.convert(i420.data(), static_cast<uint32_t>(i420Size), Resolution{width, height},
                      Rectangle{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)},
                      rgb.getRawPointer(), written, rgbSize);
    // The converter's reported byte count is recorded as the data size, and the source frame's
    // timestamp is kept.
    rgb.setDataInfo(VideoSource::RgbBt709, Resolution{width, height}, width * 3, written,
                    grey.timestamp);
    VideoBuffer jpeg;
    Jpeg::encode(&rgb, &jpeg);
    const VideoSource::Frame encoded = jpeg.getData();
    // The encoded bytes are copied into the returned string.
    return std::string(reinterpret_cast<const char*>(encoded.data), encoded.size);
}

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
