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

bool vex_frame(const TprHandle* handle, uint8_t* frame, VexFrame* out) {
    if (frame == nullptr) {
        return false;  // the table lookup would refuse it as well
    }
    const int unit = g_vex_alignment;
    const int width = handle->width;
    const int height = handle->height;
    const int stride = handle->stride;
    out->origin = frame;
    out->lutWidth = width;
    out->sobelSource = frame + stride + unit;
    out->mappedRows = 0;
    if (vexa_validate_buffer(frame, stride, width, height) == 0) {
        // A misaligned frame: work from the next 16-byte boundary on, one unit narrower, and
        // take the gradient from that boundary without the usual column offset.
        out->origin = frame + (16 - reinterpret_cast<uintptr_t>(frame) % 16);
        vexa_validate_buffer(out->origin, stride, width, height);
        out->lutWidth = width - unit;
        out->sobelSource = out->origin + stride;
    }
    return true;
}

int vex_filter_band(TprHandle* handle, VexFrame* frame, int first, int rows) {
    const int unit = g_vex_alignment;
    const int stride = handle->stride;
    // Inner row y is frame row y + 1; its gradient reads frame rows y .. y + 2.
    const int mapEnd = first + rows + 2 < handle->height ? first + rows + 2 : handle->height;
    if (mapEnd > frame->mappedRows) {
        if (vexa_pixop_lut_u8(frame->origin + static_cast<ptrdiff_t>(frame->mappedRows) * stride,
                              stride, frame->lutWidth, mapEnd - frame->mappedRows, g_table) < 0) {
            return -1;
        }
        frame->mappedRows = mapEnd;
    }
    // Mask pixel (x, y) stands for frame pixel (x + unit, y + 1): the outer row at top and
    // bottom and one unit of columns at each side take no part.
    uint8_t* magnitude = handle->maskBuffer + unit;
    const int innerWidth = handle->width - 2 * unit;
    const uint8_t* source = frame->sobelSource + static_cast<ptrdiff_t>(first) * stride;
    if (vexa_filter_sobel_3x3_magn_u8(magnitude, stride, source, stride, innerWidth, rows) < 0) {
        return -1;
    }
    if (vexa_thresh_lt_u8(handle->binBuffer, stride, magnitude, stride, vexa_align(innerWidth),
                          rows, handle->edgeThreshold) < 0) {
        return -1;
    }
    if (vexa_type_bin_to_u8(handle->maskBuffer, stride, handle->binBuffer, stride, innerWidth,
                            rows) < 0) {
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
