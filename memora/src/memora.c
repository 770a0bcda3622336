/* The shared-memory cache: creation, attachment and the locked table operations. */
#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "memora.h"
#include "memora_layout.h"

#define MEMORA_EXPORT __attribute__((visibility("default")))

/* Everything the library keeps per process: the one mapping of the object, or none. */
struct memora_process_state {
    _Atomic(struct memora_table*) table;
};

static struct memora_process_state memora_state;

static struct memora_table* current_table(void) {
    return atomic_load_explicit(&memora_state.table, memory_order_acquire);
}

static void publish_table(struct memora_table* table) {
    atomic_store_explicit(&memora_state.table, table, memory_order_release);
}

/* Drops this process's mapping, if any, so that a repeated init or open never leaks one. */
static void drop_mapping(void) {
    struct memora_table* old = atomic_exchange(&memora_state.table, NULL);
    if (old != NULL) {
        munmap(old, MEMORA_OBJECT_SIZE);
    }
}

static struct memora_table* map_object(int fd) {
    void* addr = mmap(NULL, MEMORA_OBJECT_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return addr == MAP_FAILED ? NULL : (struct memora_table*)addr;
}

static void clear_entries(struct memora_table* table) {
    memset(table->entries, 0, sizeof table->entries);
}

/* Maps an object that already exists. An object shorter than the table (left behind by a creator
 * that died before sizing it) is refused: touching its pages would raise SIGBUS. */
static int attach_existing(bool clear) {
    int fd = shm_open(MEMORA_OBJECT_NAME, O_RDWR, 0);
    if (fd < 0) {
        return MEMORA_NO_MAPPING;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || (size_t)st.st_size < MEMORA_OBJECT_SIZE) {
        close(fd);
        return MEMORA_NO_MAPPING;
    }
    struct memora_table* table = map_object(fd);
    close(fd);
    if (table == NULL) {
        return MEMORA_NO_MAPPING;
    }
    if (clear) {
        clear_entries(table);
    }
    publish_table(table);
    return MEMORA_OK;
}

static int lookup_group(const char* name, gid_t* gid) {
    long size = sysconf(_SC_GETGR_R_SIZE_MAX);
    size_t buffer_size = size > 0 ? (size_t)size : 16384;
    for (;;) {
        char* buffer = malloc(buffer_size);
        if (buffer == NULL) {
            return -1;
        }
        struct group entry;
        struct group* found = NULL;
        int rc = getgrnam_r(name, &entry, buffer, buffer_size, &found);
        if (found != NULL) {
            *gid = found->gr_gid;
        }
        free(buffer);
        if (rc == ERANGE && buffer_size < (1u << 20)) {
            buffer_size *= 2;
            continue;
        }
        return found != NULL ? 0 : -1;
    }
}

/* Sets up a freshly created, still empty object. On failure the caller removes the object. */
static int set_up_new_object(int fd, const char* group, struct memora_table** mapped) {
    /* shm_open's mode passes through the umask; the group must be able to write. */
    if (fchmod(fd, MEMORA_OBJECT_MODE) != 0 || ftruncate(fd, (off_t)MEMORA_OBJECT_SIZE) != 0) {
        return MEMORA_NO_MAPPING;
    }
    struct memora_table* table = map_object(fd);
    if (table == NULL) {
        return MEMORA_NO_MAPPING;
    }

    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        munmap(table, MEMORA_OBJECT_SIZE);
        return MEMORA_LOCK_FAILED;
    }
    if (pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) != 0 ||
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) != 0 ||
        pthread_mutex_init(&table->mutex, &attr) != 0) {
        pthread_mutexattr_destroy(&attr);
        munmap(table, MEMORA_OBJECT_SIZE);
        return MEMORA_LOCK_FAILED;
    }

    if (group != NULL) {
        gid_t gid;
        if (lookup_group(group, &gid) != 0 || fchown(fd, getuid(), gid) != 0) {
            pthread_mutex_destroy(&table->mutex);
            pthread_mutexattr_destroy(&attr);
            munmap(table, MEMORA_OBJECT_SIZE);
            return MEMORA_GROUP_FAILED;
        }
    }
    pthread_mutexattr_destroy(&attr);

    clear_entries(table);
    *mapped = table;
    return MEMORA_OK;
}

MEMORA_EXPORT int vsc_init_cache_chowngroup(const char* group) {
    drop_mapping();
    int fd = shm_open(MEMORA_OBJECT_NAME, O_RDWR | O_CREAT | O_EXCL, MEMORA_OBJECT_MODE);
    if (fd < 0) {
        return errno == EEXIST ? attach_existing(true) : MEMORA_NO_MAPPING;
    }
    struct memora_table* table = NULL;
    int rc = set_up_new_object(fd, group, &table);
    if (rc != MEMORA_OK) {
        /* This call created the object and could not finish it: remove it, so that the next
         * initialisation creates it anew instead of attaching to a table with no usable mutex. */
        shm_unlink(MEMORA_OBJECT_NAME);
        close(fd);
        return rc;
    }
    close(fd);
    publish_table(table);
    return MEMORA_OK;
}

MEMORA_EXPORT int vsc_init_cache(void) {
    return vsc_init_cache_chowngroup("video");
}

MEMORA_EXPORT int vsc_open_cache(void) {
    drop_mapping();
    return attach_existing(false);
}

MEMORA_EXPORT int vsc_release_memory(void) {
    struct memora_table* old = atomic_exchange(&memora_state.table, NULL);
    if (old == NULL) {
        return MEMORA_NO_MAPPING;
    }
    munmap(old, MEMORA_OBJECT_SIZE);
    return MEMORA_OK;
}

/* Takes the table's mutex. A dead previous owner is recovered by making the mutex consistent;
 * any other failure answers MEMORA_LOCK_FAILED, so no caller is told success without the lock. */
static int lock_table(struct memora_table* table, bool wait) {
    int rc = wait ? pthread_mutex_lock(&table->mutex) : pthread_mutex_trylock(&table->mutex);
    if (rc == 0) {
        return MEMORA_OK;
    }
    if (rc == EOWNERDEAD) {
        if (pthread_mutex_consistent(&table->mutex) != 0) {
            pthread_mutex_unlock(&table->mutex);
            return MEMORA_LOCK_FAILED;
        }
        return MEMORA_OK;
    }
    if (!wait && rc == EBUSY) {
        return MEMORA_BUSY;
    }
    return MEMORA_LOCK_FAILED;
}

static void unlock_table(struct memora_table* table) {
    pthread_mutex_unlock(&table->mutex);
}

static struct memora_entry* find_entry(struct memora_table* table, int32_t key) {
    for (int i = 0; i < MEMORA_ENTRY_COUNT; ++i) {
        if (table->entries[i].key == key) {
            return &table->entries[i];
        }
    }
    return NULL;
}

MEMORA_EXPORT int vsc_create(int key, int bytecount) {
    struct memora_table* table = current_table();
    if (table == NULL) {
        return MEMORA_NO_MAPPING;
    }
    int rc = lock_table(table, true);
    if (rc != MEMORA_OK) {
        return rc;
    }
    if (find_entry(table, key) != NULL) {
        rc = MEMORA_KEY_EXISTS;
    } else {
        struct memora_entry* free_entry = find_entry(table, 0);
        if (free_entry == NULL) {
            rc = MEMORA_TABLE_FULL;
        } else {
            free_entry->key = key;
            free_entry->bytecount = bytecount;
        }
    }
    unlock_table(table);
    return rc;
}

MEMORA_EXPORT int vsc_delete(int key) {
    struct memora_table* table = current_table();
    if (table == NULL) {
        return MEMORA_NO_MAPPING;
    }
    int rc = lock_table(table, true);
    if (rc != MEMORA_OK) {
        return rc;
    }
    struct memora_entry* entry = find_entry(table, key);
    if (entry == NULL) {
        rc = MEMORA_KEY_MISSING;
    } else {
        entry->key = 0;
        entry->bytecount = 0;
    }
    unlock_table(table);
    return rc;
}

MEMORA_EXPORT int vsc_set_bytecount(int key, int bytecount) {
    struct memora_table* table = current_table();
    if (table == NULL) {
        return MEMORA_NO_MAPPING;
    }
    int rc = lock_table(table, false);
    if (rc != MEMORA_OK) {
        return rc;
    }
    struct memora_entry* entry = find_entry(table, key);
    if (entry == NULL) {
        rc = MEMORA_KEY_MISSING;
    } else {
        entry->bytecount = bytecount;
    }
    unlock_table(table);
    return rc;
}

MEMORA_EXPORT int vsc_get_bytecount(int key, int* bytecount) {
    struct memora_table* table = current_table();
    if (table == NULL) {
        return MEMORA_NO_MAPPING;
    }
    int rc = lock_table(table, true);
    if (rc != MEMORA_OK) {
        return rc;
    }
    struct memora_entry* entry = find_entry(table, key);
    if (entry == NULL) {
        rc = MEMORA_KEY_MISSING;
    } else if (bytecount != NULL) {
        *bytecount = entry->bytecount;
    }
    unlock_table(table);
    return rc;
}
