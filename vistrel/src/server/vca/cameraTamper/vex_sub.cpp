// The thin layer over the raster library: initialisation, work buffers and the filter chain.
#include <cstddef>
#include <cstdint>

#include <vexa.h>

#include "tpr_internal.h"
#include "vex_sub.h"

int g_vex_alignment = 0;

int vex_initialize() {
    const int result = vexa_initialize();
    g_vex_alignment = vexa_alignment();
    return result;
}

uint8_t* vex_malloc(int width, int height, int stride) {
    if (vexa_align(width) != stride || height <= 0 || stride <= 0) {
        return nullptr;
    }
    return static_cast<uint8_t*>(
        vexa_malloc(static_cast<size_t>(height) * static_cast<size_t>(stride), 0));
}

int vex_filter(TprHandle* handle, uint8_t* frame) {
    if (frame == nullptr) {
        return -1;  // the table lookup would refuse it as well
    }
    const int unit = g_vex_alignment;
    const int width = handle->width;
    const int height = handle->height;
    const int stride = handle->stride;

    uint8_t* origin = frame;
    int lutWidth = width;
    const uint8_t* sobelSource = frame + stride + unit;
    if (vexa_validate_buffer(frame, stride, width, height) == 0) {
        // A misaligned frame: work from the next 16-byte boundary on, one unit narrower, and
        // take the gradient from that boundary without the usual column offset.
        origin = frame + (16 - reinterpret_cast<uintptr_t>(frame) % 16);
        vexa_validate_buffer(origin, stride, width, height);
        lutWidth = width - unit;
        sobelSource = origin + stride;
    }

    if (vexa_pixop_lut_u8(origin, stride, lutWidth, height, g_table) < 0) {
        return -1;
    }
    // Mask pixel (x, y) stands for frame pixel (x + unit, y + 1): the outer row at top and
    // bottom and one unit of columns at each side take no part.
    uint8_t* magnitude = handle->maskBuffer + unit;
    const int innerWidth = width - 2 * unit;
    const int innerHeight = height - 2;
    if (vexa_filter_sobel_3x3_magn_u8(magnitude, stride, sobelSource, stride, innerWidth,
                                      innerHeight) < 0) {
        return -1;
    }
    if (vexa_thresh_lt_u8(handle->binBuffer, stride, magnitude, stride, vexa_align(innerWidth),
                          innerHeight, handle->edgeThreshold) < 0) {
        return -1;
    }
    if (vexa_type_bin_to_u8(handle->maskBuffer, stride, handle->binBuffer, stride, innerWidth,
                            innerHeight) < 0) {
        return -1;
    }
    return 0;
}

void vex_calc_block(uint32_t units, int32_t count, int32_t unit, int32_t* sizes) {
    const uint32_t base = units / static_cast<uint32_t>(count);
    const uint32_t extra = units % static_cast<uint32_t>(count);
    const uint32_t firstWide = (static_cast<uint32_t>(count) - extra + 1) / 2;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t index = static_cast<uint32_t>(i);
        const bool wide = index >= firstWide && index < firstWide + extra;
        sizes[i] = static_cast<int32_t>((wide ? base + 1 : base) * static_cast<uint32_t>(unit));
    }
}
