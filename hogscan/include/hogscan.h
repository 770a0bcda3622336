/* libhogscan: the user-space side of the HOG object-detection accelerator.
 *
 * The library opens the camera device "/dev/cam%i" and the detector device "/dev/od%i", lends out
 * device memory (vmem), checks and loads filter models into the detector, turns a list of per-pass
 * run parameters into the detector's command list, walks the result lists the detector writes, and
 * offers the pyramid arithmetic a caller needs to size buffers and map detections back to image
 * coordinates. Its only state is the two descriptors; it has no threads and no locks, so callers
 * serialise od_init*, od_exit and the calls between them.
 *
 * Errors are negative errno values (-22 invalid argument or refused model, -12 out of memory) or
 * the driver's own negative result; od_init_cam, od_init and od_exit answer 1 for success and 0 for
 * failure. Nothing is logged except the two tag traces of od_run on standard error.
 *
 * Calling order: od_init or od_init_cam; od_vmem_alloc and od_vmem_mmap; the model written into
 * vmem; od_load; any number of od_run calls with od_result_iterate in between; od_exit.
 */
#ifndef HOGSCAN_H
#define HOGSCAN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One pass of the detector (60 bytes). od_run sends the first record whole and every later one as
 * the detector tags whose fields differ from the record before it. */
struct od_run_params {
    int32_t t9_value;    /* tag 9 or 10 */
    uint32_t t9_kind;    /* 0 selects tag 9, 1 selects tag 10; any other value is refused */
    int32_t t20_x;       /* tag 20, bits 0-10 */
    int32_t t20_y;       /* tag 20, bits 11-21 */
    int32_t t16_hi;      /* tag 16, shifted left by 11 */
    int32_t t16_lo;      /* tag 16, bits 0-10 */
    uint16_t t4_value;   /* tag 4 */
    int8_t t20_a;        /* tag 20, bits 0-2 at bits 22-24 */
    int8_t t20_b;        /* tag 20, bits 0-2 at bits 25-27 */
    int8_t t48_value;    /* tag 48, sign-extended */
    uint8_t t60_last;    /* non-zero ends the record with tag 61, zero with tag 60 */
    uint8_t reserved[2]; /* not read */
    uint32_t t25_value;  /* tag 25 */
    uint32_t t29_value;  /* tag 29 */
    uint32_t t32_value;  /* tag 32 */
    uint32_t t45_value;  /* tag 45 */
    uint32_t t56_value;  /* tag 56 */
    uint32_t hog_vmem;   /* tag 37 */
    uint32_t hog_mask;   /* tag 40 */
};

/* One entry of a result list (8 bytes) as the detector writes it. The payload belongs to the
 * driver; `flags` bit 7 marks the last entry of a list, and a flags byte of 0xC0-0xDF marks an
 * empty slot. Read entries with memcpy: lists need not be aligned. */
struct od_result {
    uint32_t value;
    uint8_t data[3];
    uint8_t flags;
};

/* od_nfilters flags: which descriptor counts to add. */
#define OD_FILTERS_B 0x1u     /* nb */
#define OD_FILTERS_A 0x2u     /* na */
#define OD_FILTERS_ROOTS 0x4u /* nr */
#define OD_FILTERS_PARTS 0x8u /* 2 x nr */

/* od_result_iterate flags: which half of a result list to walk. */
#define OD_RESULTS_FIRST_HALF 0x1u
#define OD_RESULTS_SECOND_HALF 0x2u

/* Called for every entry a walk visits. */
typedef void (*od_result_fn)(const struct od_result* entry, void* user);

/* Opens "/dev/cam<cam>", asks it for the detector number n and opens "/dev/od<n>". 1 on success;
 * 0 when either open fails (the camera descriptor is closed again, errno is the failed open's). */
int od_init_cam(int cam);
/* od_init_cam(0). */
int od_init(void);
/* Closes both descriptors; 1 when both closes succeeded, else 0. */
int od_exit(void);

/* Allocates size bytes of vmem from the pool of `type` (pool 1 for types 0, 3 and 9, pool 2 for
 * the others up to 9). The vmem offset; -22 for a type above 9, -12 when the driver had no room,
 * or the driver's negative result. */
int od_vmem_alloc(uint32_t size, unsigned int type);
/* Gives vmem back; the driver's result. */
int od_vmem_free(uint32_t offset);
/* Maps len bytes of vmem at offset shared and read-write; NULL on failure. */
void* od_vmem_mmap(uint32_t offset, size_t len);
/* Unmaps what od_vmem_mmap mapped; 0 or -errno. */
int od_vmem_munmap(void* addr, size_t len);

/* Filter models: byte 0 na, byte 1 nb, byte 2 bits 0-6 nr, then na + nb + 3 x nr descriptors of
 * 12 bytes (na, nb, nr roots, 2 x nr parts; root i owns parts 2i and 2i + 1). */
/* Sum of the counts selected by OD_FILTERS_* flags; 0 for NULL. */
int od_nfilters(const void* model, unsigned int flags);
/* Address of descriptor `index`, NULL when there is none. */
const void* od_filter(const void* model, int index);
/* The group (bits 7-10 of the descriptor's first 16-bit word), -1 when there is no descriptor. */
int od_filter_group(const void* model, int index);
/* 1 when every part fits its root, 0 when one does not or model is NULL. */
int od_verify_filters(const void* model);

/* Loads a filter model (checked first; refused: -22) and/or a second block into the detector.
 * Both offsets 0: -22 without a device call. The driver's result, or -22. */
int od_load(uint32_t model_offset, uint32_t model_word, uint32_t model_length,
            uint32_t second_offset, uint32_t second_word, uint32_t second_length);

/* Runs the detector over `count` passes. result_capacity must be a multiple of 16. The driver's
 * result; -22 for NULL params, count below 1, a bad capacity or a t9_kind other than 0 or 1;
 * -12 when no memory for the command list is left. */
int od_run(const struct od_run_params* params, int count, int result_capacity);

/* Walks result lists of two halves of `count` entries each (OD_RESULTS_* flags select them),
 * calling fn (may be NULL) for every entry up to an empty slot, the last-entry flag or the end of
 * the half. The number of entries visited. */
int od_result_iterate(const struct od_result* results, int count, unsigned int flags,
                      od_result_fn fn, void* user);
/* Copies the results of both halves of src (src_count entries each) into dst, at most dst_count
 * entries. How many were copied. */
int od_combine_results(struct od_result* dst, int dst_count, const struct od_result* src,
                       int src_count);

/* Buffer sizes in bytes (non-negative; -75 when the size does not fit an int). */
int od_calc_scaler_buffer_size(int width, int height);
int od_calc_hogmap_buffer_size(int width, int height, uint32_t mask, int octaves,
                               int last_octave_scales);
int od_calc_scoremap_buffer_size(int width, int height, int octaves);

/* Pyramid geometry. An octave has up to 5 scales; octave 0 has 4-pixel cells, later octaves
 * 8-pixel cells at half the size of the one before. */
/* The bit of (octave, scale) in a hogmap mask; 0 outside the 32 bits. */
uint32_t od_hogmap_mask(int octave, int scale);
/* out = {width, height} of the HOG map of (octave, scale); {0, 0} for a negative octave or a scale
 * outside the down-scale table. Returns out. */
int32_t* od_hogmap_size(int32_t out[2], int width, int height, int octave, int scale);
/* out = {width, height} of the image at `octave`; {0, 0} for a negative octave. Returns out. */
int32_t* od_octave_size(int32_t out[2], int width, int height, int octave);
/* out = image coordinates of map cell (x, y) of (octave, scale); {0, 0} for a negative octave or a
 * scale outside the up-scale table. Returns out. */
int32_t* od_imgcoords(int32_t out[2], int octave, int scale, int x, int y);
/* The pyramid for a width x height image: octaves, scales of the last octave, the last octave's
 * size and its smallest scaled size. Each output may be NULL. Returns 1. */
int od_calc_scale_steps(int width, int height, int* octaves, int* scales, int* octave_size,
                        int* scaled_size);

#ifdef __cplusplus
}
#endif

#endif /* HOGSCAN_H */
