/* The byte layouts libhogscan shares with the detector and its driver: filter models, result
 * entries, run parameters, the load and run records and the command list. Each is described once
 * here with static_asserts on its size and offsets; fields of models and results are read with
 * memcpy, because models and result lists sit at any byte in vmem and an unaligned LDRD faults on
 * the camera. */
#ifndef HOGSCAN_LAYOUT_H
#define HOGSCAN_LAYOUT_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#include "hogscan.h"

/* Device requests. */
#define OD_REQ_DETECTOR_NUMBER 0x00002E0Bul /* camera: the n of "/dev/od%i" */
#define OD_REQ_VMEM_ALLOC 0x80042E08ul      /* camera: {size, pool} -> offset, 0 when none */
#define OD_REQ_VMEM_FREE 0x00002B23ul       /* camera: the offset itself */
#define OD_REQ_LOAD_MODEL 0x40142410ul      /* detector: the model's load record */
#define OD_REQ_LOAD_SECOND 0x40142411ul     /* detector: the second block's load record */
#define OD_REQ_LOAD_BOTH 0x40282412ul       /* detector: both load records */
#define OD_REQ_RUN 0x40482420ul             /* detector: the run record */

/* Head of a filter model: the descriptor counts. */
struct od_model_header {
    uint8_t na;
    uint8_t nb;
    uint8_t nr_bits; /* bits 0-6 nr, bit 7 not interpreted */
    uint8_t unused;
};
#define OD_MODEL_NR_MASK 0x7Fu

/* One filter descriptor. Only the first 16-bit word and byte 6 mean anything to the library; the
 * other bits are the detector's. */
struct od_filter_desc {
    uint16_t shape; /* little-endian; bits 7-10 group, bits 11-14 size */
    uint8_t detector0[4];
    uint8_t position_bits; /* bits 2-6 position */
    uint8_t detector1[5];
};
#define OD_FILTER_GROUP(shape) (((shape) >> 7) & 0xFu)
#define OD_FILTER_SIZE(shape) (((shape) >> 11) & 0xFu)
#define OD_FILTER_POSITION(bits) (((bits) >> 2) & 0x1Fu)
/* Descriptors start right after the header. */
#define OD_MODEL_DESC_OFFSET sizeof(struct od_model_header)

/* Result entries: bit 7 of the flags ends a list; flags 0xC0-0xDF (top bits 110) is an empty
 * slot. */
#define OD_RESULT_LAST 0x80u
#define OD_RESULT_EMPTY_MASK 0xE0u
#define OD_RESULT_EMPTY 0xC0u

/* The record of a load request: {caller word, length, 0, vmem offset, 0}. */
struct od_load_record {
    uint32_t word;
    uint32_t length;
    uint32_t zero0;
    uint32_t offset;
    uint32_t zero1;
};

/* The record of the run request: 18 little-endian 32-bit words on every architecture, so the
 * command list's address is a 32-bit word as well. */
struct od_run_record {
    uint32_t unused0;
    uint32_t t4_value;
    uint32_t t9_value; /* 0 when the first pass's t9_kind is 1 */
    uint32_t zero12;
    uint32_t t16;
    uint32_t t20;
    uint32_t t25_value;
    uint32_t t29_value;
    uint32_t t32_value;
    uint32_t hog_vmem;
    uint32_t hog_mask;
    uint32_t t45_value;
    uint32_t t48_value; /* sign-extended */
    uint32_t result_capacity;
    uint32_t t56_value;
    uint32_t unused60;
    uint32_t list_length; /* bytes written to the command list */
    uint32_t list_address;
};

/* One entry of the command list. */
struct od_command {
    uint32_t tag;
    uint32_t value;
    uint32_t zero;
};

/* Detector tags. */
enum {
    OD_TAG_4 = 4,
    OD_TAG_9 = 9,
    OD_TAG_10 = 10,
    OD_TAG_16 = 16,
    OD_TAG_20 = 20,
    OD_TAG_25 = 25,
    OD_TAG_29 = 29,
    OD_TAG_32 = 32,
    OD_TAG_HOG_VMEM = 37,
    OD_TAG_HOG_MASK = 40,
    OD_TAG_45 = 45,
    OD_TAG_48 = 48,
    OD_TAG_56 = 56,
    OD_TAG_END = 60,
    OD_TAG_END_LAST = 61,
};

static_assert(sizeof(struct od_model_header) == 4, "the model head is 4 bytes");
static_assert(sizeof(struct od_filter_desc) == 12, "a filter descriptor is 12 bytes");
static_assert(offsetof(struct od_filter_desc, shape) == 0, "group and size word first");
static_assert(offsetof(struct od_filter_desc, position_bits) == 6, "position in byte 6");

static_assert(sizeof(struct od_result) == 8, "a result entry is 8 bytes");
static_assert(offsetof(struct od_result, value) == 0, "the 32-bit word first");
static_assert(offsetof(struct od_result, data) == 4, "three bytes after it");
static_assert(offsetof(struct od_result, flags) == 7, "the flags byte last");

static_assert(sizeof(struct od_run_params) == 60, "run parameters are 60 bytes");
static_assert(offsetof(struct od_run_params, t9_value) == 0, "t9_value");
static_assert(offsetof(struct od_run_params, t9_kind) == 4, "t9_kind");
static_assert(offsetof(struct od_run_params, t20_x) == 8, "t20_x");
static_assert(offsetof(struct od_run_params, t20_y) == 12, "t20_y");
static_assert(offsetof(struct od_run_params, t16_hi) == 16, "t16_hi");
static_assert(offsetof(struct od_run_params, t16_lo) == 20, "t16_lo");
static_assert(offsetof(struct od_run_params, t4_value) == 24, "t4_value");
static_assert(offsetof(struct od_run_params, t20_a) == 26, "t20_a");
static_assert(offsetof(struct od_run_params, t20_b) == 27, "t20_b");
static_assert(offsetof(struct od_run_params, t48_value) == 28, "t48_value");
static_assert(offsetof(struct od_run_params, t60_last) == 29, "t60_last");
static_assert(offsetof(struct od_run_params, t25_value) == 32, "t25_value after 2 unread bytes");
static_assert(offsetof(struct od_run_params, t29_value) == 36, "t29_value");
static_assert(offsetof(struct od_run_params, t32_value) == 40, "t32_value");
static_assert(offsetof(struct od_run_params, t45_value) == 44, "t45_value");
static_assert(offsetof(struct od_run_params, t56_value) == 48, "t56_value");
static_assert(offsetof(struct od_run_params, hog_vmem) == 52, "hog_vmem");
static_assert(offsetof(struct od_run_params, hog_mask) == 56, "hog_mask");

static_assert(sizeof(struct od_load_record) == 20, "a load record is 20 bytes");
static_assert(offsetof(struct od_load_record, length) == 4, "length at 4");
static_assert(offsetof(struct od_load_record, offset) == 12, "vmem offset at 12");
static_assert(2 * sizeof(struct od_load_record) == ((OD_REQ_LOAD_BOTH >> 16) & 0x3FFFu),
              "load-both carries two records");
static_assert(sizeof(struct od_load_record) == ((OD_REQ_LOAD_MODEL >> 16) & 0x3FFFu),
              "the load request encodes its record size");

static_assert(sizeof(struct od_run_record) == 72, "the run record is 18 words");
static_assert(sizeof(struct od_run_record) == ((OD_REQ_RUN >> 16) & 0x3FFFu),
              "the run request encodes its record size");
static_assert(offsetof(struct od_run_record, t4_value) == 4, "t4 at 4");
static_assert(offsetof(struct od_run_record, t9_value) == 8, "t9 at 8");
static_assert(offsetof(struct od_run_record, t16) == 16, "t16 at 16");
static_assert(offsetof(struct od_run_record, t20) == 20, "t20 at 20");
static_assert(offsetof(struct od_run_record, t25_value) == 24, "t25 at 24");
static_assert(offsetof(struct od_run_record, t29_value) == 28, "t29 at 28");
static_assert(offsetof(struct od_run_record, t32_value) == 32, "t32 at 32");
static_assert(offsetof(struct od_run_record, hog_vmem) == 36, "hog_vmem at 36");
static_assert(offsetof(struct od_run_record, hog_mask) == 40, "hog_mask at 40");
static_assert(offsetof(struct od_run_record, t45_value) == 44, "t45 at 44");
static_assert(offsetof(struct od_run_record, t48_value) == 48, "t48 at 48");
static_assert(offsetof(struct od_run_record, result_capacity) == 52, "capacity at 52");
static_assert(offsetof(struct od_run_record, t56_value) == 56, "t56 at 56");
static_assert(offsetof(struct od_run_record, list_length) == 64, "list length at 64");
static_assert(offsetof(struct od_run_record, list_address) == 68, "list address at 68");

static_assert(sizeof(struct od_command) == 12, "a command is three words");

#endif /* HOGSCAN_LAYOUT_H */
