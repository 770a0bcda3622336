// One frame: the filter chain and the block counts band by band, then the decision.
#include <cstring>

#include "tpr_internal.h"
#include "vex_sub.h"

// The work buffers hold one band and are cleared once, at open, not at every frame or band:
// every byte of a band's rows that a step reads was written by an earlier step of the same band
// (or, beyond the inner width, by none, and stays zero), so a clear would change no result.
int tpr_filter_detect_vex(TprHandle* handle, uint8_t* frame) {
    VexFrame geometry;
    if (!vex_frame(handle, frame, &geometry)) {
        return -1;
    }
    int32_t widths[TPR_MAX_GRID];
    int32_t heights[TPR_MAX_GRID];
    tpr_calc_vex_block(handle, widths, heights);
    std::memset(handle->flatCount, 0, sizeof handle->flatCount);

    const int32_t innerHeight = handle->height - 2;
    for (int32_t first = 0; first < innerHeight; first += handle->bandRows) {
        const int32_t rows =
            innerHeight - first < handle->bandRows ? innerHeight - first : handle->bandRows;
        if (vex_filter_band(handle, &geometry, first, rows) < 0) {
            return -1;
        }
        tpr_count_band(handle, first, rows, widths, heights);
    }
    return tpr_block_decision(handle, widths, heights);
}
