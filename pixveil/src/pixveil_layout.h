/* The records libpixveil exchanges with the overlay driver of "/dev/cam<N>" (ioctl type '6'), and
 * the mask record's own layout, each checked field by field. */
#ifndef PIXVEIL_LAYOUT_H
#define PIXVEIL_LAYOUT_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#include "pixveil.h"

#define PIXVEIL_OVL_CREATE 0x40583601u
#define PIXVEIL_OVL_MODIFY 0x40583602u
#define PIXVEIL_OVL_GET 0x80583603u
#define PIXVEIL_OVL_SUBMIT_BUFFER 0x400C3604u
#define PIXVEIL_OVL_GET_BUFFER 0xC0183605u
#define PIXVEIL_OVL_REMOVE 0x40043606u /* the overlay id is the argument */
#define PIXVEIL_OVL_ADD_TO_SOURCE 0x40183607u
#define PIXVEIL_OVL_FIND 0x80043609u           /* the key is the argument, the id the result */
#define PIXVEIL_OVL_SET_PIXELATION 0x4004360Bu /* the size is the argument */
#define PIXVEIL_OVL_SUPPLY_BUFFER 0x4014360Cu

/* Overlay formats as the driver knows them. */
#define PIXVEIL_OVERLAY_HALF_WIDTH_FORMAT 1
#define PIXVEIL_OVERLAY_TRUE_COLOR_FORMAT 6
#define PIXVEIL_OVERLAY_PALETTE_FORMAT 7
/* The source blending mode that OVL_ADD_TO_SOURCE asks for. */
#define PIXVEIL_OVERLAY_SOURCE_MODE 0x8000000Au

/* Create, modify and get. Zeroed before use; on modify the bytes not set keep what get gave. */
struct pixveil_overlay_record {
    int32_t id;   /* written by the driver on create */
    uint32_t key; /* (slice + 1) | source << 24 */
    int32_t x;    /* the slice's horizontal offset */
    uint8_t reserved_12[4];
    int32_t width;
    int32_t height;
    int32_t format;
    uint8_t reserved_28[4];
    int32_t enable; /* 1 on create */
    uint8_t reserved_36;
    uint8_t visible; /* 1 on create */
    uint8_t reserved_38;
    uint8_t vertical_half; /* modify: the buffer holds every other row */
    uint8_t reserved_40[24];
    int32_t color_table;
    uint8_t reserved_68[20];
};

struct pixveil_submit_record {
    int32_t id;
    uint32_t handle; /* buffer handles travel as 32 bits */
    int32_t zero;
};

struct pixveil_get_buffer_record {
    int32_t id;
    int32_t one;
    int32_t zero;
    int32_t user_word0;
    int32_t user_word1;
    uint32_t handle; /* out: the buffer to draw into */
};

struct pixveil_add_to_source_record {
    int32_t zero;
    int32_t id;
    uint32_t mode;
    int32_t zeros[3];
};

struct pixveil_supply_record {
    int32_t id;
    int32_t one;
    uint32_t size; /* bytes */
    uint32_t handle;
    uint8_t port; /* decompression port + 1, 0 without compression */
    uint8_t reserved[3];
};

static_assert(sizeof(struct pixveil_overlay_record) == 88, "overlay record");
static_assert(offsetof(struct pixveil_overlay_record, key) == 4, "key");
static_assert(offsetof(struct pixveil_overlay_record, x) == 8, "x");
static_assert(offsetof(struct pixveil_overlay_record, width) == 16, "width");
static_assert(offsetof(struct pixveil_overlay_record, height) == 20, "height");
static_assert(offsetof(struct pixveil_overlay_record, format) == 24, "format");
static_assert(offsetof(struct pixveil_overlay_record, enable) == 32, "enable");
static_assert(offsetof(struct pixveil_overlay_record, visible) == 37, "visible");
static_assert(offsetof(struct pixveil_overlay_record, vertical_half) == 39, "vertical half");
static_assert(offsetof(struct pixveil_overlay_record, color_table) == 64, "colour table");
static_assert(sizeof(struct pixveil_submit_record) == 12, "submit record");
static_assert(offsetof(struct pixveil_submit_record, handle) == 4, "submitted handle");
static_assert(sizeof(struct pixveil_get_buffer_record) == 24, "get-buffer record");
static_assert(offsetof(struct pixveil_get_buffer_record, user_word0) == 12, "user word 0");
static_assert(offsetof(struct pixveil_get_buffer_record, user_word1) == 16, "user word 1");
static_assert(offsetof(struct pixveil_get_buffer_record, handle) == 20, "handed-out handle");
static_assert(sizeof(struct pixveil_add_to_source_record) == 24, "add-to-source record");
static_assert(offsetof(struct pixveil_add_to_source_record, id) == 4, "added id");
static_assert(offsetof(struct pixveil_add_to_source_record, mode) == 8, "source mode");
static_assert(sizeof(struct pixveil_supply_record) == 20, "supply record");
static_assert(offsetof(struct pixveil_supply_record, size) == 8, "supplied size");
static_assert(offsetof(struct pixveil_supply_record, handle) == 12, "supplied handle");
static_assert(offsetof(struct pixveil_supply_record, port) == 16, "decompression port");

/* The request numbers encode the record sizes. */
static_assert(((PIXVEIL_OVL_CREATE >> 16) & 0x3FFF) == sizeof(struct pixveil_overlay_record), "");
static_assert(((PIXVEIL_OVL_SUBMIT_BUFFER >> 16) & 0x3FFF) == sizeof(struct pixveil_submit_record),
              "");
static_assert(((PIXVEIL_OVL_GET_BUFFER >> 16) & 0x3FFF) == sizeof(struct pixveil_get_buffer_record),
              "");
static_assert(((PIXVEIL_OVL_ADD_TO_SOURCE >> 16) & 0x3FFF) ==
                  sizeof(struct pixveil_add_to_source_record),
              "");
static_assert(((PIXVEIL_OVL_SUPPLY_BUFFER >> 16) & 0x3FFF) == sizeof(struct pixveil_supply_record),
              "");

/* The mask record: the same on the camera and here, the vertices on a 32-byte boundary. */
static_assert(offsetof(pixveil_mask, nbr_masks) == 8, "");
static_assert(offsetof(pixveil_mask, nbr_verts_total) == 12, "");
static_assert(offsetof(pixveil_mask, nbr_verts) == 16, "");
static_assert(offsetof(pixveil_mask, alpha) == 272, "");
static_assert(offsetof(pixveil_mask, colors) == 336, "");
static_assert(offsetof(pixveil_mask, vertices) == 544, "vertices after padding to 32 bytes");
static_assert(offsetof(pixveil_mask, vertices) % 32 == 0, "");
static_assert(offsetof(pixveil_mask, user_word0) == 544 + 8 * 1056, "");
static_assert(offsetof(pixveil_mask, ptz_moving) == 9000, "");
static_assert(offsetof(pixveil_mask, source) == 9004, "");
static_assert(sizeof(pixveil_mask) == 9024, "rounded up to the 32-byte alignment");

#endif /* PIXVEIL_LAYOUT_H */
