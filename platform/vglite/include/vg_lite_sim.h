/* The GPU stand-in's front door for tests and tools: what a buffer holds as the overlay reads it,
 * PNG output, injected errors, call counts and the heap. Not part of the camera's library. */
#ifndef VG_LITE_SIM_H
#define VG_LITE_SIM_H

#include <stdint.h>

#include "vg_lite.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets everything: closes the context, drops every buffer and port, injected error, call
 * count and colour-table value, and the heap size chosen with vg_lite_sim_set_heap_size. */
void vg_lite_sim_reset(void);

/* Heap size used from the next vg_lite_open on; 0 (the default) reads it from the devicetree
 * file at open, as the driver does, or takes 256 MiB when the file is absent. */
void vg_lite_sim_set_heap_size(uint64_t bytes);
uint64_t vg_lite_sim_heap_size(void);
uint64_t vg_lite_sim_heap_used(void);
/* Allocated buffers of every kind. */
int32_t vg_lite_sim_live_buffers(void);
int32_t vg_lite_sim_is_open(void);

/* The next `count` calls of the named function ("vg_lite_draw") answer `error` without doing
 * anything; count 0 removes the failure. */
void vg_lite_sim_fail(const char* function, int32_t error, int32_t count);
/* The same after `pass` more calls of the function have gone through. */
void vg_lite_sim_fail_after(const char* function, int32_t pass, int32_t error, int32_t count);
/* Calls of the named function since the last reset, failed ones included. */
int32_t vg_lite_sim_calls(const char* function);

/* Width, height, stride, format and memory of an allocated buffer; VG_LITE_DOUBLE_FREE when the
 * handle is unknown. */
vg_lite_error_t vg_lite_sim_buffer(uint32_t handle, vg_lite_buffer_t* out);
/* One pixel as the overlay reads it: through the frame's decompression port when one is bound
 * (untouched tiles read as the port's clear value), else the memory. A4 and A8 give the alpha
 * value, RGBA8888 the 32-bit word. */
vg_lite_error_t vg_lite_sim_read_pixel(uint32_t handle, int32_t x, int32_t y, uint32_t* value);
/* Writes the buffer as the overlay reads it into an RGBA PNG file. A4 and A8 values index
 * `colors` (0xAARRGGBB, `count` entries; values beyond it, or every value when `colors` is null,
 * become grey levels); RGBA8888 words are written as they are. */
vg_lite_error_t vg_lite_sim_write_png(uint32_t handle, const char* path, const uint32_t* colors,
                                      int32_t count);

/* Handles of the `count` buffers that were cleared, drawn into or reset (vg_lite_ovlgen_update)
 * most recently, oldest first; answers how many it wrote. */
int32_t vg_lite_sim_recent_targets(uint32_t* handles, int32_t count);
/* Length and bounding box of the path that the last successful vg_lite_draw filled. */
vg_lite_error_t vg_lite_sim_last_path(uint32_t* path_length, int32_t box[4]);
/* The scissor as last set, and whether it is enabled. */
vg_lite_error_t vg_lite_sim_scissor(vg_lite_rectangle_t* rectangle, int32_t* enabled);
/* What palette_get_color_index answers for `id` from now on. Unset ids 0-6 answer 16 + id,
 * others -1. */
void vg_lite_sim_set_color_index(int id, int value);

#ifdef __cplusplus
}
#endif

#endif /* VG_LITE_SIM_H */
