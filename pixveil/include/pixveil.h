/* libpixveil: privacy masks (filled polygons) drawn into GPU overlay buffers and queued on the
 * camera's overlay device "/dev/cam<source>". One process-wide state, no threads, no locking:
 * callers serialise every call. Results are 0 on success or a negative number. */
#ifndef PIXVEIL_H
#define PIXVEIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library exports these functions and nothing else. */
#define PIXVEIL_API __attribute__((visibility("default")))

#define PIXVEIL_MAX_SOURCES 4     /* image sources 0-3 */
#define PIXVEIL_MAX_MASKS 64      /* polygons per mask */
#define PIXVEIL_MAX_VERTICES 1024 /* vertices per mask, all polygons together */
#define PIXVEIL_VERTEX_SCRATCH 32 /* entries past the vertices that bounding boxes pad into */
#define PIXVEIL_MAX_BUFFERS 15    /* frame buffers per source */
#define PIXVEIL_DECOMPRESSION_PORTS 16
#define PIXVEIL_PALETTES 6   /* palettes 0-5 */
#define PIXVEIL_TRUE_COLOR 5 /* the 24-bit palette, ARGB8888 mode only */

#define PIXVEIL_ERROR (-1)    /* failed; the reason is in the system log */
#define PIXVEIL_INVALID (-2)  /* bad size, source not valid or not set up */
#define PIXVEIL_TOO_MANY (-8) /* polygon or vertex limit */

typedef struct pixveil_vertex {
    int32_t x;
    int32_t y;
} pixveil_vertex;

/* One mask, filled through the functions below; pixveil_new_mask hands out two in turn per source,
 * so the previous one may still be referenced while the next is filled. */
typedef struct pixveil_mask {
    int32_t buf_ids[2];      /* frame buffer used for each slice by the last submit */
    int32_t nbr_masks;       /* polygons, 0-64 */
    int32_t nbr_verts_total; /* vertices of all polygons */
    int32_t nbr_verts[PIXVEIL_MAX_MASKS];
    uint8_t alpha[PIXVEIL_MAX_MASKS];     /* palette modes: the colour index; true colour: alpha */
    uint8_t colors[PIXVEIL_MAX_MASKS][3]; /* red, green, blue (true colour only) */
    /* All polygons' vertices in order. 32-byte aligned for the vector bounding box, which pads
     * a run with copies of its first point into the scratch entries at the end. */
    pixveil_vertex vertices[PIXVEIL_MAX_VERTICES + PIXVEIL_VERTEX_SCRATCH]
        __attribute__((aligned(32)));
    int32_t user_word0; /* passed unchanged to the kernel with every buffer request */
    int32_t user_word1;
    uint8_t ptz_moving;
    int32_t source;
} pixveil_mask;

/* Non-zero: 32-bit ARGB buffers in two slices; 0: 4-bit palette buffers. Affects later setups. */
PIXVEIL_API int pixveil_configure_argb8888_mode(int flag);
/* Prepares a source (tearing it down first when set up): 0, -2 or -1. */
PIXVEIL_API int pixveil_setup(int source, int width, int height, int nbr_buffers, int palette);
/* The result of closing the device, the (negative) descriptor when none was open, 0 for an
 * invalid source. Safe after a failed setup and when called twice. */
PIXVEIL_API int pixveil_deinit(int source);
/* The source's other mask record, emptied; NULL for an invalid or not set up source. */
PIXVEIL_API pixveil_mask* pixveil_new_mask(int source, int32_t user_word0, int32_t user_word1);
/* Appends one polygon; rgb (3 bytes) may be NULL. -8 past 64 polygons or 1024 vertices, or for a
 * negative count; -1 for a NULL mask or vertices. */
PIXVEIL_API int pixveil_add_polygon(pixveil_mask* mask, int count, const pixveil_vertex* vertices,
                                    uint8_t alpha, const uint8_t* rgb);
/* Replaces the polygons by `count` (at most 63) of them; `vertices` holds all of them in order,
 * rgb (count x 3 bytes) may be NULL and leaves the colours as they were. On -8 the mask is left
 * as it was. */
PIXVEIL_API int pixveil_set_polygons(pixveil_mask* mask, int count, const int32_t* nbr_verts,
                                     const pixveil_vertex* vertices, const uint8_t* alpha,
                                     const uint8_t* rgb);
/* Palette 0-5, or -1 meaning 0: 0, -2 (source) or -1. */
PIXVEIL_API int pixveil_set_palette(int source, int palette);
/* 0, -2 (source, or the kernel refused the size) or -1. */
PIXVEIL_API int pixveil_set_pixelation_size(int source, int size);
PIXVEIL_API int pixveil_set_ptz_moving(pixveil_mask* mask, int flag);
/* Draws the mask and queues it on the source's overlay: 0, -2 (source) or -1. */
PIXVEIL_API int pixveil_submit_mask(pixveil_mask* mask);

PIXVEIL_API int neon_min(int a, int b);
PIXVEIL_API int neon_max(int a, int b);
/* Bounding box {min x, min y, max x, max y} of `count` {int32 x, int32 y} points, 8 at a time:
 * when count is not a multiple of 8, 8 copies of the first point are first written after the
 * last one (room for them is the caller's). Nothing is written for count <= 0. Returns 0. */
PIXVEIL_API int neon_bbx32(int32_t* out, int32_t* points, int count);
/* The same for {int16 x, int16 y} points, 16 at a time with 16 copies as padding. */
PIXVEIL_API int neon_bbx(int16_t* out, int16_t* points, int count);

#ifdef __cplusplus
}
#endif

#endif /* PIXVEIL_H */
