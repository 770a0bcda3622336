/* The byte layout of the shared-memory object "/memora", shared by every process that maps it. */
#ifndef MEMORA_LAYOUT_H
#define MEMORA_LAYOUT_H

#include <assert.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "memora.h"

/* Name of the POSIX shared-memory object. */
#define MEMORA_OBJECT_NAME "/memora"
/* Permissions of the object; set explicitly after creation so the creator's umask cannot cut them.
 */
#define MEMORA_OBJECT_MODE 0664

/* One table entry; key 0 marks a free entry. */
struct memora_entry {
    int32_t key;
    int32_t bytecount;
};

/* The whole object: the robust process-shared mutex, then the entries right after it. */
struct memora_table {
    pthread_mutex_t mutex;
    struct memora_entry entries[MEMORA_ENTRY_COUNT];
};

#define MEMORA_ENTRIES_OFFSET sizeof(pthread_mutex_t)
#define MEMORA_OBJECT_SIZE \
    (sizeof(pthread_mutex_t) + sizeof(struct memora_entry) * MEMORA_ENTRY_COUNT)

static_assert(sizeof(struct memora_entry) == 8, "an entry is two int32");
static_assert(offsetof(struct memora_entry, key) == 0, "key first");
static_assert(offsetof(struct memora_entry, bytecount) == 4, "byte count second");
static_assert(offsetof(struct memora_table, mutex) == 0, "the mutex heads the object");
static_assert(offsetof(struct memora_table, entries) == MEMORA_ENTRIES_OFFSET,
              "the entries start right after the mutex, never inside it");
static_assert(sizeof(struct memora_table) == MEMORA_OBJECT_SIZE, "no padding after the entries");

#if defined(__arm__)
static_assert(sizeof(pthread_mutex_t) == 24, "the camera's 32-bit ARM mutex is 24 bytes");
static_assert(MEMORA_OBJECT_SIZE == 824, "the camera's object is 824 bytes");
#elif defined(__x86_64__)
static_assert(sizeof(pthread_mutex_t) == 40, "the x86-64 mutex is 40 bytes");
static_assert(MEMORA_OBJECT_SIZE == 840, "the object is 840 bytes on x86-64");
#endif

#endif /* MEMORA_LAYOUT_H */
