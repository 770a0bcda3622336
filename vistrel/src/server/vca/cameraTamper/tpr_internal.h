// The static detection context and the steps of one frame, shared by the core's sources.
#ifndef TPR_INTERNAL_H
#define TPR_INTERNAL_H

#include <cstdint>

#include "tpr_detect.h"

struct TprHandle {
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t gridRows;
    int32_t gridCols;
    int32_t edgeThreshold;
    int32_t blockThreshold;
    int32_t changeRatio;
    uint8_t* maskBuffer;  // ends each frame as the 0/255 flat mask
    uint8_t* binBuffer;   // the binary threshold result
    TprDetectInformation info;
};

extern TprHandle g_handle;
extern int g_onece;
// Logarithmic grey mapping: entry x = round(255 ln(1 + x) / ln 256), halves up.
extern const uint8_t g_table[256];

// Filter, block statistics and decision of one frame: 1, 0 or negative.
int tpr_filter_detect_vex(TprHandle* handle, uint8_t* frame);

// Block statistics of the flat mask and the decision: 1 or 0.
int tpr_block_statistics(TprHandle* handle);

// Widths (pixels) of the block columns and heights of the block rows of the open context.
void tpr_calc_vex_block(const TprHandle* handle, int32_t widths[TPR_MAX_GRID],
                        int32_t heights[TPR_MAX_GRID]);

#endif
