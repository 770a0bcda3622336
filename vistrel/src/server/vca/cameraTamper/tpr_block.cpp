// Block sizes, per-block flat-pixel percentages and the covered/normal decision of one frame.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <vexa.h>

#include "tpr_internal.h"
#include "vex_sub.h"

namespace {

constexpr uint8_t FLAT = 255;

// Sixteen bytes at a time with the compiler's generic vectors (SSE2 on x86, NEON on ARM).
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

Bytes16 load16(const uint8_t* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint32_t sumLanes(Bytes16 lanes) {
    uint32_t total = 0;
    for (int i = 0; i < 16; ++i) {
        total += lanes[i];
    }
    return total;
}

// Per-lane counts of FLAT bytes in `rows` rows of `chunks` x 16 bytes; at most 255 chunks a
// lane, so the byte lanes cannot wrap. CHUNKS > 0 fixes the chunk count at compile time (the
// usual block widths), 0 takes it from `chunks`.
template <int CHUNKS>
Bytes16 countChunks(const uint8_t* row, ptrdiff_t stride, int32_t chunks, int32_t rows) {
    Bytes16 lanes = {};
    const int32_t n = CHUNKS > 0 ? CHUNKS : chunks;
    for (int32_t y = 0; y < rows; ++y, row += stride) {
        for (int32_t c = 0; c < n; ++c) {
            lanes -= reinterpret_cast<Bytes16>(load16(row + 16 * c) == FLAT);  // a match is -1
        }
    }
    return lanes;
}

// Mask bytes equal to FLAT in a block of `height` rows and `width` bytes.
uint32_t countFlat(const uint8_t* block, ptrdiff_t stride, int32_t width, int32_t height) {
    const int32_t chunks = width / 16;
    uint32_t total = 0;
    // Stripes of at most 255 chunks, and rows in groups small enough that no lane passes 255.
    for (int32_t first = 0; first < chunks; first += 255) {
        const int32_t stripe = chunks - first < 255 ? chunks - first : 255;
        const int32_t rowsPerGroup = 255 / stripe;
        for (int32_t y = 0; y < height; y += rowsPerGroup) {
            const int32_t rows = height - y < rowsPerGroup ? height - y : rowsPerGroup;
            const uint8_t* row = block + y * stride + first * 16;
            Bytes16 lanes;
            switch (stripe) {
                case 1:
                    lanes = countChunks<1>(row, stride, stripe, rows);
                    break;
                case 2:
                    lanes = countChunks<2>(row, stride, stripe, rows);
                    break;
                case 3:
                    lanes = countChunks<3>(row, stride, stripe, rows);
                    break;
                default:
                    lanes = countChunks<0>(row, stride, stripe, rows);
                    break;
            }
            total += sumLanes(lanes);
        }
    }
    for (int32_t x = chunks * 16; x < width; ++x) {
        for (int32_t y = 0; y < height; ++y) {
            total += block[y * stride + x] == FLAT;
        }
    }
    return total;
}

// Flat bytes of one column of the block (the edge pixel the statistics leave out).
uint32_t countFlatColumn(const uint8_t* column, ptrdiff_t stride, int32_t height) {
    uint32_t total = 0;
    for (int32_t y = 0; y < height; ++y) {
        total += column[y * stride] == FLAT;
    }
    return total;
}

}  // namespace

void tpr_calc_vex_block(const TprHandle* handle, int32_t widths[TPR_MAX_GRID],
                        int32_t heights[TPR_MAX_GRID]) {
    const int32_t unit = g_vex_alignment;
    const uint32_t columnUnits =
        static_cast<uint32_t>(vexa_align(handle->width - 2 * unit)) / static_cast<uint32_t>(unit);
    vex_calc_block(columnUnits, handle->gridCols, unit, widths);
    vex_calc_block(static_cast<uint32_t>(handle->height - 2), handle->gridRows, 1, heights);
}

int32_t tpr_band_rows(int32_t stride) {
    // A band's frame, mask and binary rows in about 128 KB: within the second-level cache of
    // the camera's and of the development machines' processors. Measured at 1920x1080 on x86-64
    // (2 MB second-level cache): bands of 16 to 100 rows cost the same, 8 rows 6 % more, 2 rows
    // 10 % more, the whole frame at once 45 % more; at 320x180 the band height does not matter
    // from 8 rows up.
    constexpr int32_t BAND_BYTES = 128 * 1024;
    constexpr int32_t MIN_ROWS = 8;
    const int32_t rows = BAND_BYTES / (3 * (stride > 0 ? stride : 1));
    return rows > MIN_ROWS ? rows : MIN_ROWS;
}

void tpr_count_band(TprHandle* handle, int32_t first, int32_t rows, const int32_t* widths,
                    const int32_t* heights) {
    const int32_t cols = handle->gridCols;
    const ptrdiff_t stride = handle->stride;
    const int32_t end = first + rows;
    int32_t top = 0;
    for (int32_t r = 0; r < handle->gridRows && top < end; top += heights[r], ++r) {
        const int32_t from = top > first ? top : first;
        const int32_t to = top + heights[r] < end ? top + heights[r] : end;
        if (from >= to) {
            continue;
        }
        const int32_t h = to - from;
        const uint8_t* block = handle->maskBuffer + (from - first) * stride;
        for (int32_t c = 0; c < cols; ++c) {
            const int32_t w = widths[c];
            uint32_t count = countFlat(block, stride, w, h);
            // The outermost pixel columns of the grid are left out of the statistics.
            if (c == 0) {
                count -= countFlatColumn(block, stride, h);
            } else if (c == cols - 1) {
                count -= countFlatColumn(block + w - 1, stride, h);
            }
            handle->flatCount[r * cols + c] += count;
            block += w;
        }
    }
}

int tpr_block_decision(TprHandle* handle, const int32_t* widths, const int32_t* heights) {
    const int32_t rows = handle->gridRows;
    const int32_t cols = handle->gridCols;
    handle->info.rows = rows;
    handle->info.cols = cols;
    int32_t covered = 0;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            const int32_t w = widths[c];
            const int32_t denominator = heights[r] * (c == 0 || c == cols - 1 ? w - 1 : w);
            const uint32_t count = handle->flatCount[r * cols + c];
            const int32_t ratio = static_cast<int32_t>(int64_t{count} * 100 / denominator);
            handle->info.blockRatio[r * cols + c] = ratio;
            if (ratio >= handle->blockThreshold) {
                ++covered;
            }
        }
    }

    const float share = static_cast<float>(covered) / static_cast<float>(rows * cols);
    const float threshold = static_cast<float>(static_cast<double>(handle->changeRatio) / 100.0);
    return share >= threshold ? 1 : 0;
}
