/* The run record and the command list: the first pass whole, every later pass as the detector
 * tags whose fields differ from the pass before it. */
#include <endian.h>
#include <stdio.h>
#include <string.h>

#include "hogscan_internal.h"

/* Tag 16: t16_hi above bit 11, t16_lo in bits 0-10. Shifted as unsigned: t16_hi may be negative. */
static uint32_t pack16(const struct od_run_params* p) {
    /* Only the low 21 bits of t16_hi survive the shift, and bits of t16_lo above bit 10 are
       dropped; t16_hi -1 with t16_lo 5 gives 0xFFFFF805. */
    return ((uint32_t)p->t16_hi << 11) | ((uint32_t)p->t16_lo & 0x7FFu);
}

/* Tag 20: x in bits 0-10, y in 11-21, a in 22-24, b in 25-27. */
static uint32_t pack20(const struct od_run_params* p) {
    /* Each field is masked before its shift, so an out-of-range value wraps inside its own bits
       and bits 28-31 stay zero; x 640, y 480 gives 640 + (480 << 11) = 983680. */
    return ((uint32_t)p->t20_x & 0x7FFu) | (((uint32_t)p->t20_y & 0x7FFu) << 11) |
           (((uint32_t)p->t20_a & 0x7u) << 22) | (((uint32_t)p->t20_b & 0x7u) << 25);
}

static uint32_t t9_tag(uint32_t kind) {
    /* Any non-zero kind picks tag 10; od_run refuses kinds above 1 before building commands. */
    return kind != 0 ? OD_TAG_10 : OD_TAG_9;
}

static uint32_t end_tag(const struct od_run_params* p) {
    return p->t60_last != 0 ? OD_TAG_END_LAST : OD_TAG_END;
}

/* Appends {tag, value, 0} when list is not NULL; counts either way. */
struct writer {
    /* NULL turns the writer into a counting pass that only advances written. */
    struct od_command* list;
    size_t written;
    /* The counting pass keeps this 0, so a run prints its trace lines once. */
    int trace;
};

/* The list needs room for as many commands as hogscan_command_count reports for the same passes. */
static void put(struct writer* w, uint32_t tag, uint32_t value) {
    if (w->list != NULL) {
        struct od_command command = {htole32(tag), htole32(value), 0};
        memcpy(&w->list[w->written], &command, sizeof(command));
    }
    ++w->written;
}

/* One pass after the first, compared with the one before it, in the detector's tag order. */
static void put_differences(struct writer* w, const struct od_run_params* before,
                            const struct od_run_params* p) {
    if (p->t4_value != before->t4_value) {
        put(w, OD_TAG_4, p->t4_value);
    }
    /* A change of kind or of value sends one command, under the tag the new kind selects. */
    if (p->t9_kind != before->t9_kind || p->t9_value != before->t9_value) {
        put(w, t9_tag(p->t9_kind), (uint32_t)p->t9_value);
    }
    if (p->t16_lo != before->t16_lo || p->t16_hi != before->t16_hi) {
        put(w, OD_TAG_16, pack16(p));
    }
    if (p->t20_x != before->t20_x || p->t20_y != before->t20_y || p->t20_a != before->t20_a ||
        p->t20_b != before->t20_b) {
        put(w, OD_TAG_20, pack20(p));
    }
    if (p->t25_value != before->t25_value) {
        put(w, OD_TAG_25, p->t25_value);
    }
    if (p->t29_value != before->t29_value) {
        put(w, OD_TAG_29, p->t29_value);
    }
    if (p->t32_value != before->t32_value) {
        put(w, OD_TAG_32, p->t32_value);
    }
    if (p->hog_vmem != before->hog_vmem) {
        put(w, OD_TAG_HOG_VMEM, p->hog_vmem);
        if (w->trace) {
            fprintf(stderr, "OD_TAG_HOG_VMEM : 0x%08x\n", (unsigned)p->hog_vmem);
        }
    }
    if (p->hog_mask != before->hog_mask) {
        put(w, OD_TAG_HOG_MASK, p->hog_mask);
        if (w->trace) {
            fprintf(stderr, "OD_TAG_HOG_MASK : 0x%08x\n", (unsigned)p->hog_mask);
        }
    }
    if (p->t45_value != before->t45_value) {
        put(w, OD_TAG_45, p->t45_value);
    }
    if (p->t56_value != before->t56_value) {
        put(w, OD_TAG_56, p->t56_value);
    }
    if (p->t48_value != before->t48_value) {
        /* Sign-extended: -1 goes out as 0xFFFFFFFF. */
        put(w, OD_TAG_48, (uint32_t)(int32_t)p->t48_value);
    }
    /* Every later pass ends with its end tag even when nothing changed, so an unchanged pass still
       costs one command. */
    put(w, end_tag(p), 0);
}

static void put_all(struct writer* w, const struct od_run_params* params, size_t count) {
    /* The first pass travels in the run record; only a tag 10 value needs a command, since
       hogscan_fill_run_record leaves t9_value zero for kind 1. */
    if (params[0].t9_kind == 1) {
        put(w, OD_TAG_10, (uint32_t)params[0].t9_value);
    }
    put(w, end_tag(&params[0]), 0);
    /* The benchmark's 30-pass pyramid with kind 0 gives 1 command for the first pass and 3 (tags
       37, 40, end) for each of the other 29: 88 in all. */
    for (size_t i = 1; i < count; ++i) {
        put_differences(w, &params[i - 1], &params[i]);
    }
}

/* At most 14 entries a pass (12 tags, the end tag, the first pass's tag 10). */
#define OD_MAX_COMMANDS_PER_PASS 14u

size_t hogscan_command_count(const struct od_run_params* params, size_t count) {
    /* Past this count 14 x count could overflow; SIZE_MAX makes od_run's size check answer
       -ENOMEM. */
    if (count > SIZE_MAX / OD_MAX_COMMANDS_PER_PASS) {
        return SIZE_MAX;
    }
    struct writer w = {NULL, 0, 0};
    put_all(&w, params, count);
    return w.written;
}

/* Must get the passes and count that sized list, so both walks agree on the number written. */
size_t hogscan_write_commands(const struct od_run_params* params, size_t count,
                              struct od_command* list, int trace) {
    struct writer w = {list, 0, trace};
    put_all(&w, params, count);
    return w.written;
}

void hogscan_fill_run_record(struct od_run_record* record, const struct od_run_params* first,
                             uint32_t result_capacity) {
    /* Zeroing leaves the list address and length at 0 until od_run fills them. */
    memset(record, 0, sizeof(*record));
    record->t4_value = htole32(first->t4_value);
    if (first->t9_kind != 1) {
        record->t9_value = htole32((uint32_t)first->t9_value);
    }
    record->t16 = htole32(pack16(first));
    record->t20 = htole32(pack20(first));
    record->t25_value = htole32(first->t25_value);
    record->t29_value = htole32(first->t29_value);
    record->t32_value = htole32(first->t32_value);
    record->hog_vmem = htole32(first->hog_vmem);
    record->hog_mask = htole32(first->hog_mask);
    record->t45_value = htole32(first->t45_value);
    record->t48_value = htole32((uint32_t)(int32_t)first->t48_value);
    record->result_capacity = htole32(result_capacity);
    record->t56_value = htole32(first->t56_value);
}

int hogscan_fits_32bit(uintptr_t address, size_t length) {
    /* Computed in 64 bits with an exclusive end: 0xFFFFF000 plus 0x1000 ends exactly at 2^32 and
       fits, plus 0x1001 does not; end >= address catches a wrapped sum. */
    const uint64_t end = (uint64_t)address + length;
    return end >= (uint64_t)address && end <= ((uint64_t)1 << 32);
}
