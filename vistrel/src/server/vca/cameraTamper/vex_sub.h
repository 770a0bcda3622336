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

// Maps the frame in place and leaves the 0/255 flat mask in the context's maskBuffer; negative
// when a library operation refuses.
int vex_filter(TprHandle* handle, uint8_t* frame);

// Splits `units` alignment units (or pixels, with unit 1) over `count` blocks, the extra ones
// going to the middle blocks; sizes[i] = block size in pixels.
void vex_calc_block(uint32_t units, int32_t count, int32_t unit, int32_t* sizes);

#endif
