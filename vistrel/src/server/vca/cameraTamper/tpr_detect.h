/* The per-frame tampering core: block flat-pixel ratios of one grey frame and the covered/normal
 * answer, over one static detection context. Not thread-safe; one owner at a time. */
#ifndef TPR_DETECT_H
#define TPR_DETECT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TPR_MAX_GRID 10

typedef struct TprImageSize {
    int32_t width;
    int32_t height;
    int32_t stride; /* must equal the width rounded up to the raster library's alignment */
} TprImageSize;

typedef struct TprBlockGrid {
    int32_t rows; /* 1..TPR_MAX_GRID */
    int32_t cols; /* 1..TPR_MAX_GRID */
} TprBlockGrid;

typedef struct TprParam {
    int32_t edgeThreshold;  /* gradient magnitude below which a pixel is flat */
    int32_t blockThreshold; /* flat percentage at or above which a block is covered */
    int32_t changeRatio;    /* covered-block percentage at or above which the view is tampered */
} TprParam;

typedef struct TprDetectInformation {
    int32_t rows;
    int32_t cols;
    int32_t blockRatio[TPR_MAX_GRID * TPR_MAX_GRID]; /* row-major, entry r * cols + c, 0..100 */
} TprDetectInformation;

typedef struct TprHandle TprHandle;

/* The context, or null when it is already open, the sizes or grid are unusable, or the work
 * buffers cannot be had. */
TprHandle* tpr_open(const TprImageSize* imageSize, const TprBlockGrid* grid, const TprParam* param);

/* 0 when the context was open and is now closed, -1 when there was nothing to close. */
int tpr_close(TprHandle* handle);

/* 1 tampered, 0 normal, -1 error. The frame (height rows of stride bytes) is mapped through the
 * logarithmic table in place. */
int tpr_detect(TprHandle* handle, uint8_t* frame);

/* *information points into the context until the next tpr_detect or tpr_close. */
int tpr_getDetectInformation(TprHandle* handle, TprDetectInformation** information);

int tpr_setParam(TprHandle* handle, const TprParam* param);

#ifdef __cplusplus
}
#endif

#endif /* TPR_DETECT_H */
