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
    // The frame is worked in bands of bandRows inner rows, each band through every step before
    // the next one starts, so that a band's rows stay in cache between the steps. Chosen at
    // open; any value from 1 to the inner height gives the same results.
    int32_t bandRows;
    uint8_t* maskBuffer;  // the current band's rows of the 0/255 flat mask, from its first row
    uint8_t* binBuffer;   // the current band's rows of the binary threshold result
    uint32_t flatCount[TPR_MAX_GRID * TPR_MAX_GRID];  // flat pixels of each block so far
    TprDetectInformation info;
};

extern TprHandle g_handle;
extern int g_onece;
// Logarithmic grey mapping: entry x = round(255 ln(1 + x) / ln 256), halves up.
extern const uint8_t g_table[256];

// Filter, block statistics and decision of one frame: 1, 0 or negative.
int tpr_filter_detect_vex(TprHandle* handle, uint8_t* frame);

// Inner rows a band holds for a frame of `stride` bytes a row: a band's frame, mask and binary
// rows fit a second-level cache; at least 8.
int32_t tpr_band_rows(int32_t stride);

// Gives the context work buffers for bands of `rows` inner rows (1 .. inner height; other
// values are brought into that range), cleared; 0, or -1 with the buffers unchanged when
// memory is short. tpr_open uses tpr_band_rows(stride).
int tpr_set_band_rows(TprHandle* handle, int32_t rows);

// Adds the flat pixels of inner rows first .. first + rows - 1 of the grid (held in the mask
// from its first row) to the blocks' counts.
void tpr_count_band(TprHandle* handle, int32_t first, int32_t rows, const int32_t* widths,
                    const int32_t* heights);

// The blocks' percentages from their counts, and the decision: 1 or 0.
int tpr_block_decision(TprHandle* handle, const int32_t* widths, const int32_t* heights);

// Widths (pixels) of the block columns and heights of the block rows of the open context.
void tpr_calc_vex_block(const TprHandle* handle, int32_t widths[TPR_MAX_GRID],
                        int32_t heights[TPR_MAX_GRID]);

#endif
