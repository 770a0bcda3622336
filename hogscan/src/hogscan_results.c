/* Result lists: two halves of equal length, walked up to an empty slot or a last-entry flag. */
#include <string.h>

#include "hogscan_internal.h"

/* Walks entries [first, end) of the list; returns the number visited, *stop when visit asked. */
static int walk_half(const unsigned char* list, size_t first, size_t end, hogscan_visit_fn visit,
                     void* user, int* stop) {
    /* Stops in order: an empty slot ends the half without being counted. A visitor's non-zero
       answer counts the entry and ends the whole walk. A last flag counts and visits the entry,
       then ends only this half. */
    int visited = 0;
    for (size_t i = first; i < end; ++i) {
        const unsigned char* entry = list + i * sizeof(struct od_result);
        uint8_t flags;
        memcpy(&flags, entry + offsetof(struct od_result, flags), sizeof(flags));
        /* For example, 0xC4 is an empty slot, while 0xE0 has top bits 111. So 0xE0 is not empty:
           it is visited and then ends the half as a last entry. */
        if ((flags & OD_RESULT_EMPTY_MASK) == OD_RESULT_EMPTY) {
            break;
        }
        ++visited;
        /* With a null visitor the walk only counts entries. */
        if (visit != NULL && visit((const struct od_result*)(const void*)entry, user) != 0) {
            *stop = 1;
            break;
        }
        if (flags & OD_RESULT_LAST) {
            break;
        }
    }
    return visited;
}

int hogscan_walk_results(const void* results, size_t length, int count, unsigned int flags,
                         hogscan_visit_fn visit, void* user) {
    if (results == NULL || count <= 0) {
        return 0;
    }
    const unsigned char* list = results;
    const size_t half = (size_t)count;
    /* Only whole entries count, so a trailing partial entry is never read. For example, length 200
       gives 25 entries. */
    const size_t available = length / sizeof(struct od_result);
    int visited = 0;
    int stop = 0;
    if (flags & OD_RESULTS_FIRST_HALF) {
        /* The first half is entries [0, count), clipped to what is available. With count 16 and 25
           available entries, it is entries 0-15. */
        visited += walk_half(list, 0, half < available ? half : available, visit, user, &stop);
    }
    /* The second half is skipped when a visitor already stopped the walk, or when no entry past
       the first half fits. */
    if ((flags & OD_RESULTS_SECOND_HALF) && !stop && half < available) {
        /* This avoids computing 2 x half when it could overflow. With 25 available and half 16, 9
           < 16, so the end is 25 and entries 16-24 are walked. With 40 available, 24 >= 16, so the
           end is 32. */
        const size_t end = available - half < half ? available : 2 * half;
        visited += walk_half(list, half, end, visit, user, &stop);
    }
    return visited;
}

struct forward {
    od_result_fn fn;
    void* user;
};

/* Always answering 0 means the public iteration never ends early; a null callback only counts. */
static int forward_entry(const struct od_result* entry, void* user) {
    const struct forward* target = user;
    if (target->fn != NULL) {
        target->fn(entry, target->user);
    }
    return 0;
}

/* The caller vouches for 2 x count entries; a length past the address space stays SIZE_MAX. */
static size_t whole_list(int count) {
    if (count <= 0) {
        return 0;
    }
    /* 2 x count x 8 can exceed a 32-bit size_t for large counts. SIZE_MAX is then passed, and the
       walk divides it down to the entries it can address. */
    if ((size_t)count > SIZE_MAX / (2 * sizeof(struct od_result))) {
        return SIZE_MAX;
    }
    return 2 * (size_t)count * sizeof(struct od_result);
}

OD_EXPORT int od_result_iterate(const struct od_result* results, int count, unsigned int flags,
                                od_result_fn fn, void* user) {
    struct forward target = {fn, user};
    /* The length comes from count alone, so nothing bounds the walk but the caller's 2 x count
       entries. */
    return hogscan_walk_results(results, whole_list(count), count, flags, forward_entry, &target);
}

struct copy_target {
    unsigned char* dst;
    size_t room;
    size_t copied;
};

static int copy_entry(const struct od_result* entry, void* user) {
    struct copy_target* target = user;
    memcpy(target->dst + target->copied * sizeof(struct od_result), entry,
           sizeof(struct od_result));
    ++target->copied;
    /* Answering non-zero once `room` entries are copied ends the walk, so dst never takes more
       than dst_count entries. The room is at least 1, so this equality is reached before any
       overflow. */
    return target->copied == target->room;
}

OD_EXPORT int od_combine_results(struct od_result* dst, int dst_count, const struct od_result* src,
                                 int src_count) {
    /* No source entry is read when there is no room. */
    if (dst == NULL || dst_count <= 0) {
        return 0;
    }
    struct copy_target target = {(unsigned char*)dst, (size_t)dst_count, 0};
    /* Both halves are copied in order. A null src or a src_count <= 0 copies nothing and returns
       0. */
    hogscan_walk_results(src, whole_list(src_count), src_count,
                         OD_RESULTS_FIRST_HALF | OD_RESULTS_SECOND_HALF, copy_entry, &target);
    return (int)target.copied;
}
