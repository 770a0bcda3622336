// Frames of any size, grid, thresholds and address alignment through tpr_open and tpr_detect.
// The frame is a heap block of exactly (height - 1) x stride + width bytes, so any read or write
// outside it is reported; results and ratios must stay in their ranges.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tpr_detect.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    uint8_t next() {
        if (size == 0) {
            return 0;
        }
        --size;
        return *data++;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const int width = in.next() * 2 + (in.next() & 1);  // 0..511
    const int height = in.next() + 1;                   // 1..256
    const int rows = in.next() % 13;                    // includes 0 and more than 10
    const int cols = in.next() % 13;
    const int misalignment = in.next() % 16;
    const int strideChoice = in.next() % 4;
    const TprParam param = {static_cast<int8_t>(in.next()), in.next() % 110,
                            static_cast<int8_t>(in.next())};
    const int aligned = (width + 15) / 16 * 16;
    const int stride = strideChoice == 0 ? aligned + 16 : aligned;  // mostly the valid one

    const TprImageSize imageSize = {width, height, stride};
    const TprBlockGrid grid = {rows, cols};
    TprHandle* handle = tpr_open(&imageSize, &grid, &param);
    if (handle == nullptr) {
        return 0;
    }
    const size_t frameBytes = static_cast<size_t>(height - 1) * stride + width;
    void* block = nullptr;
    if (posix_memalign(&block, 64, frameBytes + misalignment) != 0) {
        tpr_close(handle);
        return 0;
    }
    uint8_t* frame = static_cast<uint8_t*>(block) + misalignment;
    for (size_t i = 0; i < frameBytes; ++i) {
        frame[i] = in.size > 0 ? in.data[i % in.size] : static_cast<uint8_t>(i);
    }
    for (int pass = 0; pass < 2; ++pass) {
        const int result = tpr_detect(handle, frame);
        if (result < -1 || result > 1) {
            std::abort();
        }
        TprDetectInformation* info = nullptr;
        if (tpr_getDetectInformation(handle, &info) != 0) {
            std::abort();
        }
        if (result >= 0) {
            if (info->rows != rows || info->cols != cols) {
                std::abort();
            }
            for (int i = 0; i < rows * cols; ++i) {
                if (info->blockRatio[i] < 0 || info->blockRatio[i] > 100) {
                    std::abort();
                }
            }
        }
        const TprParam other = {param.edgeThreshold + 5, param.blockThreshold, param.changeRatio};
        tpr_setParam(handle, &other);
    }
    std::free(block);
    if (tpr_close(handle) != 0) {
        std::abort();
    }
    return 0;
}
