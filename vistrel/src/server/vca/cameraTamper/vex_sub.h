// The thin layer over the raster library that the core uses.
#ifndef VEX_SUB_H
#define VEX_SUB_H

#include <cstdint>

struct TprHandle;

// The library's alignment unit, copied at open time.
extern int g_vex_alignment;

// Initialises the raster library and keeps its alignment in g_vex_alignment.
int vex_initialize();

// height x stride bytes from the library, or null when stride is not the aligned width.
uint8_t* vex_malloc(int width, int height, int stride);

// Where the steps of one frame read and write: the part of the frame the lookup maps and the
// point the gradient is taken from (they move when the frame is misaligned).
struct VexFrame {
    uint8_t* origin;
    int lutWidth;
    const uint8_t* sobelSource;
    int mappedRows;  // frame rows mapped so far
};

// The geometry of `frame`; false for a null frame.
bool vex_frame(const TprHandle* handle, uint8_t* frame, VexFrame* out);

// The filter chain over inner rows first .. first + rows - 1: maps the frame rows they read that
// are not mapped yet, then the Sobel magnitude, the threshold and the expansion to 0/255 of
// those rows, leaving them in the context's maskBuffer from its first row. Negative when a
// library operation refuses.
int vex_filter_band(TprHandle* handle, VexFrame* frame, int first, int rows);

// Splits `units` alignment units (or pixels, with unit 1) over `count` blocks, the extra ones
// going to the middle blocks; sizes[i] = block size in pixels.
void vex_calc_block(uint32_t units, int32_t count, int32_t unit, int32_t* sizes);

#endif
