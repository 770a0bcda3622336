/* libmemora: a 100-entry table of {key, byte count} shared between processes in POSIX shared
 * memory.
 *
 * The table lives in the shared-memory object "/memora". Its head is a robust, process-shared
 * pthread_mutex_t; the 100 entries of {int32 key, int32 byte count} start right after it, at byte
 * offset sizeof(pthread_mutex_t). The object is sizeof(pthread_mutex_t) + 800 bytes long: 824 on
 * the camera (32-bit ARM, 24-byte mutex), 840 on x86-64 (40-byte mutex). A key of 0 marks a free
 * entry.
 *
 * Every function returns one of the MEMORA_* result codes below. The library keeps one mapping
 * per process; vsc_init_cache*, vsc_open_cache and vsc_release_memory replace or drop it and must
 * not run while another thread of the same process is inside a table operation.
 */
#ifndef MEMORA_H
#define MEMORA_H

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define MEMORA_OK 0            /* success */
#define MEMORA_NO_MAPPING 2    /* nothing mapped; or opening, sizing or mapping failed */
#define MEMORA_LOCK_FAILED 3   /* mutex set-up failed, or the lock could not be taken/recovered */
#define MEMORA_BUSY 5          /* vsc_set_bytecount only: another holder has the lock */
#define MEMORA_KEY_EXISTS 6    /* vsc_create: the key is already in the table */
#define MEMORA_KEY_MISSING 8   /* the key is not in the table */
#define MEMORA_TABLE_FULL 9    /* vsc_create: no free entry */
#define MEMORA_GROUP_FAILED 10 /* no such group, or the group could not be set */

/* Number of entries in the table. */
#define MEMORA_ENTRY_COUNT 100

/* Creates "/memora" (mode 0664, group `group` unless NULL) or, when it exists, attaches to it;
 * either way the table is emptied and the object stays mapped. 0, 2, 3 or 10. */
int vsc_init_cache_chowngroup(const char* group);

/* vsc_init_cache_chowngroup("video"). */
int vsc_init_cache(void);

/* Attaches to the existing object. 0 or 2. */
int vsc_open_cache(void);

/* Detaches. 2 when nothing is mapped, else 0. */
int vsc_release_memory(void);

/* Adds {key, bytecount}. 0, 2, 3, 6 or 9. */
int vsc_create(int key, int bytecount);

/* Frees the entry of `key`. 0, 2, 3 or 8. */
int vsc_delete(int key);

/* Replaces the byte count of `key` without waiting for the lock. 0, 2, 3, 5 or 8. */
int vsc_set_bytecount(int key, int bytecount);

/* Stores the byte count of `key` in *bytecount. 0, 2, 3 or 8. */
int vsc_get_bytecount(int key, int* bytecount);

#ifdef __cplusplus
}
#endif

#endif /* MEMORA_H */
