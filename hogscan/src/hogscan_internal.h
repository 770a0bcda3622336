/* What the library's parts share inside libhogscan: its state, the length-aware model check and
 * result walk (the public calls and the fuzz targets use them), and the command-list builder. None
 * of it is exported. */
#ifndef HOGSCAN_INTERNAL_H
#define HOGSCAN_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "hogscan_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the interface's functions; everything else stays hidden (the version script then gives
 * each its node). */
#define OD_EXPORT __attribute__((visibility("default")))

/* The process-wide state: the two descriptors, -1 when closed. */
struct hogscan_state {
    int od_fd;
    int cam_fd;
};
extern struct hogscan_state hogscan_state;

/* Bytes a model's counts say it spans: the header and na + nb + 3 x nr descriptors. */
size_t hogscan_model_length(const void* model);
/* 1 when the model's descriptors lie inside `length` bytes and every part fits its root
 * (position below 2 x (root size + 1) - part size - 1), else 0. */
int hogscan_check_model(const void* model, size_t length);

/* Called for each visited result entry; a non-zero answer ends the walk after that entry. */
typedef int (*hogscan_visit_fn)(const struct od_result* entry, void* user);
/* Walks the halves selected by `flags` of a result list of 2 x count entries, reading no entry
 * that does not lie inside `length` bytes. The number of entries visited. */
int hogscan_walk_results(const void* results, size_t length, int count, unsigned int flags,
                         hogscan_visit_fn visit, void* user);

/* Command-list entries for `count` passes (count >= 1, every t9_kind 0 or 1): exact, so the list
 * can be sized before it is written. SIZE_MAX when the number does not fit a size_t. */
size_t hogscan_command_count(const struct od_run_params* params, size_t count);
/* Writes the command list (little-endian words) and returns the entries written; with `trace` the
 * hog_vmem and hog_mask changes are printed on standard error. */
size_t hogscan_write_commands(const struct od_run_params* params, size_t count,
                              struct od_command* list, int trace);
/* The run record of the first pass, without the list's length and address. */
void hogscan_fill_run_record(struct od_run_record* record, const struct od_run_params* first,
                             uint32_t result_capacity);
/* True when [address, address + length) lies below 4 GiB, where the detector can reach it. */
int hogscan_fits_32bit(uintptr_t address, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* HOGSCAN_INTERNAL_H */
