// The detection context's life cycle and the per-frame entry of the tampering core.

#include <cstddef>
#include <cstring>

#include <vexa.h>

#include "tpr_detect.h"
#include "tpr_internal.h"
#include "vex_sub.h"

// The one detection context: every successful tpr_open returns this address, so only one context
// can be open at a time.
TprHandle g_handle;
// 1 while the context is open. tpr_open refuses while it is 1 and sets it last; tpr_close puts it
// back to 0.
int g_onece = 0;

// Dark levels spread apart, bright levels pressed together, before the gradient is taken.
// clang-format off
const uint8_t g_table[256] = {
      0,  32,  51,  64,  74,  82,  89,  96, 101, 106, 110, 114, 118, 121, 125, 128,
    130, 133, 135, 138, 140, 142, 144, 146, 148, 150, 152, 153, 155, 156, 158, 159,
    161, 162, 163, 165, 166, 167, 168, 170, 171, 172, 173, 174, 175, 176, 177, 178,
    179, 180, 181, 182, 183, 183, 184, 185, 186, 187, 188, 188, 189, 190, 191, 191,
    192, 193, 193, 194, 195, 195, 196, 197, 197, 198, 199, 199, 200, 200, 201, 202,
    202, 203, 203, 204, 204, 205, 205, 206, 206, 207, 207, 208, 208, 209, 209, 210,
    210, 211, 211, 212, 212, 213, 213, 214, 214, 214, 215, 215, 216, 216, 217, 217,
    217, 218, 218, 219, 219, 219, 220, 220, 221, 221, 221, 222, 222, 222, 223, 223,
    223, 224, 224, 225, 225, 225, 226, 226, 226, 227, 227, 227, 228, 228, 228, 229,
    229, 229, 229, 230, 230, 230, 231, 231, 231, 232, 232, 232, 233, 233, 233, 233,
    234, 234, 234, 235, 235, 235, 235, 236, 236, 236, 236, 237, 237, 237, 238, 238,
    238, 238, 239, 239, 239, 239, 240, 240, 240, 240, 241, 241, 241, 241, 242, 242,
    242, 242, 242, 243, 243, 243, 243, 244, 244, 244, 244, 245, 245, 245, 245, 245,
    246, 246, 246, 246, 247, 247, 247, 247, 247, 248, 248, 248, 248, 248, 249, 249,
    249, 249, 249, 250, 250, 250, 250, 250, 251, 251, 251, 251, 251, 252, 252, 252,
    252, 252, 253, 253, 253, 253, 253, 254, 254, 254, 254, 254, 254, 255, 255, 255
};
// clang-format on

namespace {

// A handle counts only if it is the static context's address and that context is open, so a
// pointer kept after tpr_close is refused.
bool isOpenContext(const TprHandle* handle) {
    return handle == &g_handle && g_onece == 1;
}

// Whether every block of the grid gets at least one alignment unit of width and one row:
// without this a narrow frame gives blocks of width 0 (a division by zero) or leaves blocks
// outside the measured area.
bool gridFitsFrame(int32_t width, int32_t height, int32_t rows, int32_t cols) {
    // Reads the alignment that vex_initialize stored. With an alignment of 16 and a width of 100,
    // the 68 inner pixels align up to 80, giving five units, so at most five block columns; a
    // height of 12 allows at most ten block rows.
    const int32_t unit = g_vex_alignment;
    const int32_t innerWidth = width - 2 * unit;
    const int32_t units = innerWidth > 0 ? vexa_align(innerWidth) / unit : 0;
    return units >= cols && height - 2 >= rows;
}

// The pointers are nulled so that no later free or band step sees freed memory.
void releaseBuffers() {
    vexa_free(g_handle.maskBuffer);
    vexa_free(g_handle.binBuffer);
    g_handle.maskBuffer = nullptr;
    g_handle.binBuffer = nullptr;
}

}  // namespace

// Clamps to 1 .. inner height: with a height of 1082, a request for 2000 gives 1080 and a request
// for 0 gives 1.
int tpr_set_band_rows(TprHandle* handle, int32_t rows) {
    const int32_t innerHeight = handle->height - 2;
    rows = rows > innerHeight ? innerHeight : rows;
    rows = rows < 1 ? 1 : rows;
    uint8_t* mask = vex_malloc(handle->width, rows, handle->stride);
    // The second buffer is asked for only after the first succeeds. Both new buffers exist before
    // the old ones are freed, so on failure the context keeps its old buffers.
    uint8_t* bin = mask != nullptr ? vex_malloc(handle->width, rows, handle->stride) : nullptr;
    if (bin == nullptr) {
        vexa_free(mask);
        return -1;
    }
    // The count is taken in size_t so that rows times stride cannot overflow int.
    const size_t bytes = static_cast<size_t>(rows) * static_cast<size_t>(handle->stride);
    std::memset(mask, 0, bytes);
    std::memset(bin, 0, bytes);
    vexa_free(handle->maskBuffer);
    vexa_free(handle->binBuffer);
    handle->maskBuffer = mask;
    handle->binBuffer = bin;
    handle->bandRows = rows;
    return 0;
}

extern "C" {

TprHandle* tpr_open(const TprImageSize* imageSize, const TprBlockGrid* grid,
                    const TprParam* param) {
    // A second open while one is open fails and leaves the open context untouched.
    if (g_onece == 1 || imageSize == nullptr || grid == nullptr || param == nullptr) {
        return nullptr;
    }
    // The result room and the block-size tables hold TPR_MAX_GRID entries a side.
    if (grid->rows < 0 || grid->rows > TPR_MAX_GRID || grid->cols < 0 ||
        grid->cols > TPR_MAX_GRID) {
        return nullptr;
    }
    g_handle.width = imageSize->width;
    g_handle.height = imageSize->height;
    g_handle.stride = imageSize->stride;
    g_handle.gridRows = grid->rows;
    g_handle.gridCols = grid->cols;
    // This must run before gridFitsFrame, which depends on the alignment stored here.
    vex_initialize();
    if (!gridFitsFrame(g_handle.width, g_handle.height, g_handle.gridRows, g_handle.gridCols)) {
        vexa_terminate();
        return nullptr;
    }
    // tpr_set_band_rows frees whatever buffers the context holds, so the pointers start null here.
    g_handle.maskBuffer = nullptr;
    g_handle.binBuffer = nullptr;
    // With a stride of 1920, 131072 / 5760 gives bands of 22 rows.
    if (tpr_set_band_rows(&g_handle, tpr_band_rows(g_handle.stride)) != 0) {
        vexa_terminate();
        return nullptr;
    }
    g_handle.edgeThreshold = param->edgeThreshold;
    g_handle.blockThreshold = param->blockThreshold;
    g_handle.changeRatio = param->changeRatio;
    // The context is marked open only here, so every failed path above leaves g_onece at 0.
    g_onece = 1;
    return &g_handle;
}

int tpr_close(TprHandle* handle) {
    if (!isOpenContext(handle)) {
        return -1;
    }
    // The buffers are freed before the library is terminated, because they came from it.
    releaseBuffers();
    vexa_terminate();
    g_onece = 0;
    return 0;
}

// tpr_open accepts a grid of 0 rows or columns, but detection refuses such a context here.
int tpr_detect(TprHandle* handle, uint8_t* frame) {
    // A closed context has no work buffers; a detect on it must not touch freed memory.
    if (!isOpenContext(handle) || handle->gridRows == 0 || handle->gridCols == 0) {
        return -1;
    }
    const int result = tpr_filter_detect_vex(handle, frame);
    // Any negative result from the filter chain is reported as -1; otherwise the result is the 0/1
    // decision.
    return result < 0 ? -1 : result;
}

// Hands out a pointer to the context's own record, not a copy, so the next detection overwrites
// what it shows.
int tpr_getDetectInformation(TprHandle* handle, TprDetectInformation** information) {
    if (handle == nullptr || information == nullptr) {
        return -1;
    }
    *information = &handle->info;
    return 0;
}

// New values take effect at the next tpr_detect: the band filter reads edgeThreshold, and the
// block decision reads the other two.
int tpr_setParam(TprHandle* handle, const TprParam* param) {
    if (handle == nullptr || param == nullptr) {
        return -1;
    }
    handle->edgeThreshold = param->edgeThreshold;
    handle->blockThreshold = param->blockThreshold;
    handle->changeRatio = param->changeRatio;
    return 0;
}

}  // extern "C"
