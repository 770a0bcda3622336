/* The camera's vector GPU library, as far as the overlay library uses it: a context, buffers,
 * paths of move/line opcodes, matrices, filling, scissor, and the overlay generator's frame and
 * compression buffers with their decompression ports. Every call takes the caller's context first
 * and answers VG_LITE_OK (0) or an error number. */
#ifndef VG_LITE_H
#define VG_LITE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum vg_lite_error {
    VG_LITE_OK = 0,
    VG_LITE_BAD_ARGUMENT = 1,    /* null pointer, size out of range, unknown option */
    VG_LITE_HEAP_EXHAUSTED = 2,  /* the GPU heap cannot hold the allocation */
    VG_LITE_NOT_OPEN = 3,        /* the context is not the one currently open */
    VG_LITE_UNKNOWN_FORMAT = 4,  /* a buffer format the GPU does not have */
    VG_LITE_DOUBLE_FREE = 5,     /* the buffer's handle is not (or no longer) allocated */
    VG_LITE_OUT_OF_BUFFER = 6,   /* path data or a rectangle reaching outside its buffer */
    VG_LITE_NOT_INITIALISED = 7, /* opened, but neither init nor reinit has run */
    VG_LITE_ALREADY_OPEN = 8,    /* open while open (the context is filled in), init twice */
    VG_LITE_FORMAT_MISMATCH = 9, /* the buffer's format is not the one the caller named */
    VG_LITE_BAD_PATH = 10,       /* unknown opcode or coordinate format, truncated segment */
    VG_LITE_PORT_BUSY = 11       /* the decompression port serves another frame buffer */
} vg_lite_error_t;

/* Pixel formats. */
enum {
    VG_LITE_RGBA8888 = 0, /* one 32-bit word per pixel: alpha, red, green, blue from the top */
    VG_LITE_A4 = 9,       /* 4-bit alpha, two pixels a byte, the left one in the low nibble */
    VG_LITE_A8 = 10       /* 8-bit alpha */
};

/* Path opcodes (int32 each, followed by int32 x and y except for the end). */
enum { VG_LITE_PATH_END = 0, VG_LITE_PATH_MOVE = 2, VG_LITE_PATH_LINE = 4 };
/* Coordinate format of path data: signed 32-bit. */
enum { VG_LITE_S32 = 2 };
/* Rendering quality: 0 high (anti-aliased on the camera), 3 low. */
enum { VG_LITE_HIGH = 0, VG_LITE_LOW = 3 };
enum { VG_LITE_FILL_NON_ZERO = 0, VG_LITE_FILL_EVEN_ODD = 1 };
/* Source replaces destination. */
enum { VG_LITE_BLEND_NONE = 0 };
/* Decompression ports of the overlay generator. */
enum { VG_LITE_DECOMPRESSION_PORTS = 16 };

typedef struct vg_lite_context {
    uint32_t id; /* filled in by vg_lite_open */
} vg_lite_context_t;

/* The caller sets width, height and format before vg_lite_allocate; the library fills the rest. */
typedef struct vg_lite_buffer {
    int32_t width;
    int32_t height;
    int32_t stride; /* bytes per row */
    int32_t format;
    uint32_t handle; /* the GPU's id of the memory, 0 when nothing is allocated */
    void* memory;    /* the same memory as the CPU sees it */
} vg_lite_buffer_t;

/* Row-major 3x3; points are column vectors (x' = m[0][0] x + m[0][1] y + m[0][2]). */
typedef struct vg_lite_matrix {
    float m[3][3];
} vg_lite_matrix_t;

typedef struct vg_lite_rectangle {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} vg_lite_rectangle_t;

typedef struct vg_lite_path {
    int32_t bounding_box[4]; /* min x, min y, max x, max y of the points; drawing stays inside */
    int32_t quality;
    int32_t format;       /* coordinate format */
    uint32_t path_length; /* bytes of path data */
    void* path;           /* the opcodes, usually inside a buffer of this library */
    uint8_t path_changed; /* set by the caller whenever the data changed */
} vg_lite_path_t;

vg_lite_error_t vg_lite_open(vg_lite_context_t* context);
vg_lite_error_t vg_lite_init(vg_lite_context_t* context, int32_t tess_width, int32_t tess_height);
vg_lite_error_t vg_lite_reinit(vg_lite_context_t* context, int32_t tess_width, int32_t tess_height);
vg_lite_error_t vg_lite_close(vg_lite_context_t* context);
vg_lite_error_t vg_lite_reset(vg_lite_context_t* context);

vg_lite_error_t vg_lite_allocate(vg_lite_context_t* context, vg_lite_buffer_t* buffer);
vg_lite_error_t vg_lite_free(vg_lite_context_t* context, vg_lite_buffer_t* buffer);

/* Fills the rectangle (the whole buffer when null) with the colour in the buffer's format. */
vg_lite_error_t vg_lite_clear(vg_lite_context_t* context, vg_lite_buffer_t* target,
                              const vg_lite_rectangle_t* rectangle, uint32_t color);
vg_lite_error_t vg_lite_draw(vg_lite_context_t* context, vg_lite_buffer_t* target,
                             vg_lite_path_t* path, int32_t fill_rule,
                             const vg_lite_matrix_t* matrix, int32_t blend, uint32_t color);
vg_lite_error_t vg_lite_finish(vg_lite_context_t* context);

vg_lite_error_t vg_lite_identity(vg_lite_context_t* context, vg_lite_matrix_t* matrix);
/* Both apply before the matrix: translate(x, y) makes it M x T(x, y). */
vg_lite_error_t vg_lite_translate(vg_lite_context_t* context, float x, float y,
                                  vg_lite_matrix_t* matrix);
vg_lite_error_t vg_lite_scale(vg_lite_context_t* context, float x, float y,
                              vg_lite_matrix_t* matrix);

vg_lite_error_t vg_lite_enable_scissor(vg_lite_context_t* context);
vg_lite_error_t vg_lite_disable_scissor(vg_lite_context_t* context);
vg_lite_error_t vg_lite_scissor_enabled(vg_lite_context_t* context, int32_t* enabled);
vg_lite_error_t vg_lite_set_scissor(vg_lite_context_t* context, int32_t x, int32_t y, int32_t width,
                                    int32_t height);
/* The pixels that the box {min x, min y, max x, max y} (both ends included) covers once
 * transformed: the corners' extent rounded outward, saturated to int32. */
vg_lite_error_t vg_lite_transform_bounding_box(vg_lite_context_t* context,
                                               const vg_lite_matrix_t* matrix, const int32_t box[4],
                                               vg_lite_rectangle_t* out);

/* Overlay generator. A frame buffer keeps at least one byte per pixel, so it can be switched
 * between its own format and the 4- and 8-bit ones (and to RGBA8888 when it was made so). */
vg_lite_error_t vg_lite_ovlgen_alloc_frame_buffer(vg_lite_context_t* context,
                                                  vg_lite_buffer_t* buffer, int32_t width,
                                                  int32_t height, int32_t format);
/* A compression buffer: one state per 16x16 tile of a frame buffer of that size. */
vg_lite_error_t vg_lite_ovlgen_alloc_compression_buffer(vg_lite_context_t* context,
                                                        vg_lite_buffer_t* buffer, int32_t width,
                                                        int32_t height, int32_t format);
vg_lite_error_t vg_lite_ovlgen_get_allocated_compression_buffer_size(vg_lite_context_t* context,
                                                                     const vg_lite_buffer_t* buffer,
                                                                     uint32_t* size);
/* Attaches the compression buffer to the frame buffer (enable 1) and resets every tile to the
 * clear value, so the frame reads as cleared without a GPU clear; tiles are filled when first
 * drawn into. `config` receives the compression configuration the decompressor needs. */
vg_lite_error_t vg_lite_ovlgen_update(vg_lite_context_t* context, vg_lite_buffer_t* frame,
                                      vg_lite_buffer_t* compression, int32_t enable, int32_t flags,
                                      uint32_t clear_value, uint8_t* config);
/* Binds a decompression port (0-15) to the frame buffer: the overlay reads the frame through it,
 * untouched tiles as `clear_value`. A port serves one live frame buffer at a time. */
vg_lite_error_t vg_lite_ovlgen_cfg_decompr(vg_lite_context_t* context, vg_lite_buffer_t* frame,
                                           vg_lite_buffer_t* compression, int32_t enable,
                                           int32_t port, uint8_t config, uint32_t clear_value);
/* Switches a frame buffer from `current_format` (which it must have) to `format`. */
vg_lite_error_t vg_lite_ovlgen_reconf_frame_buffer(vg_lite_context_t* context,
                                                   vg_lite_buffer_t* buffer, int32_t format,
                                                   int32_t current_format);

/* The overlay colour table that serves palette `id`, negative when there is none. */
int palette_get_color_index(int id);

#ifdef __cplusplus
}
#endif

#endif /* VG_LITE_H */
