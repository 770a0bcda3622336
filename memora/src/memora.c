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
#include <time.h>
#include <unistd.h>

#include "memora.h"
#include "memora_layout.h"

#define MEMORA_EXPORT __attribute__((visibility("default")))

/* Everything the library keeps per process. `table` is what the table operations use (NULL when
 * nothing is open). `mapping` is this process's mapping of the object it opened last. A thread may
 * still be inside a table operation on a mapping when another thread re-opens, so a re-open never
 * unmaps one: the same object keeps its mapping, and the mapping of an object that was replaced
 * (unlinked and created anew) is retired, kept mapped until vsc_release_memory. `lifecycle`
 * orders init, open and release calls of several threads; the table operations never take it. */
struct memora_process_state {
    _Atomic(struct memora_table*) table;
    struct memora_table* mapping;
    dev_t device;
    ino_t inode;
    struct memora_table** retired;
    size_t retired_count;
    pthread_mutex_t lifecycle;
};

static struct memora_process_state memora_state = {.lifecycle = PTHREAD_MUTEX_INITIALIZER};

/* How long an opener waits for an object that is still being set up (mode 0) before it takes it
 * for the leftover of a creator that died. */
#define MEMORA_CREATION_WAIT_MS 1000
#define MEMORA_CREATION_POLL_MS 5

#ifdef MEMORA_PAUSE_POINTS
/* Test builds only: called after each step of a creation, so that a test can kill the creator
 * there. */
void (*memora_creation_step)(int step) = NULL;
#define CREATION_STEP(n)             \
    do {                             \
        if (memora_creation_step) {  \
            memora_creation_step(n); \
        }                            \
    } while (0)
#else
#define CREATION_STEP(n) ((void)0)
#endif

static struct memora_table* current_table(void) {
    return atomic_load_explicit(&memora_state.table, memory_order_acquire);
}

static void publish_table(struct memora_table* table) {
    atomic_store_explicit(&memora_state.table, table, memory_order_release);
}

static struct memora_table* map_object(int fd) {
    void* addr = mmap(NULL, MEMORA_OBJECT_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return addr == MAP_FAILED ? NULL : (struct memora_table*)addr;
}

/* Milliseconds on the monotonic clock: the creation wait is measured, not counted in polls, so a
 * busy machine (each poll sleeping longer than asked) does not stretch it. */
static long monotonic_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long)now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

static void sleep_ms(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

/* Keeps a replaced mapping until vsc_release_memory; if even the list cannot grow, the mapping
 * stays mapped for the life of the process, which is still safe. */
static void retire_mapping(struct memora_table* table) {
    struct memora_table** grown =
        realloc(memora_state.retired, (memora_state.retired_count + 1) * sizeof *grown);
    if (grown != NULL) {
        memora_state.retired = grown;
        memora_state.retired[memora_state.retired_count++] = table;
    }
}

/* Makes the object behind `fd` this process's table. `fresh` is a mapping of it the caller
 * already made (or NULL); it is used or unmapped here. When the object is the one mapped already,
 * its mapping is kept as it is. */
static int install_object(int fd, const struct stat* st, struct memora_table* fresh) {
    struct memora_table* table = memora_state.mapping;
    if (table != NULL && st->st_dev == memora_state.device && st->st_ino == memora_state.inode) {
        if (fresh != NULL) {
            munmap(fresh, MEMORA_OBJECT_SIZE);
        }
    } else {
        struct memora_table* mapped = fresh != NULL ? fresh : map_object(fd);
        if (mapped == NULL) {
            return MEMORA_NO_MAPPING;
        }
        if (table != NULL) {
            retire_mapping(table);
        }
        table = mapped;
    }
    memora_state.mapping = table;
    memora_state.device = st->st_dev;
    memora_state.inode = st->st_ino;
    publish_table(table);
    return MEMORA_OK;
}

static void clear_entries(struct memora_table* table) {
    memset(table->entries, 0, sizeof table->entries);
}

/* What an opener found under the object's name. */
enum existing_state {
    EXISTING_READY,    /* set up; `fd` and `st` describe it */
    EXISTING_MISSING,  /* no object */
    EXISTING_UNUSABLE, /* cannot be opened, or shorter than the table */
    EXISTING_ABANDONED /* still mode 0 after the wait: its creator died half-way */
};

/* Opens the existing object. A creator gives the object its mode as the last step of its set-up,
 * so mode 0 (or no permission to open it) means the set-up is still running: wait for it a
 * while. An object shorter than the table (left by an older creator that died before sizing it)
 * is refused: touching its pages would raise SIGBUS. */
static enum existing_state open_existing(int* fd_out, struct stat* st) {
    const long deadline = monotonic_ms() + MEMORA_CREATION_WAIT_MS;
    for (;;) {
        int fd = shm_open(MEMORA_OBJECT_NAME, O_RDWR, 0);
        if (fd < 0 && errno == ENOENT) {
            return EXISTING_MISSING;
        }
        bool settingUp =
            fd < 0 ? errno == EACCES : fstat(fd, st) == 0 && (st->st_mode & 07777) == 0;
        if (fd >= 0 && !settingUp) {
            if (fstat(fd, st) != 0 || (size_t)st->st_size < MEMORA_OBJECT_SIZE) {
                close(fd);
                return EXISTING_UNUSABLE;
            }
            *fd_out = fd;
            return EXISTING_READY;
        }
        if (fd >= 0) {
            close(fd);
        }
        if (!settingUp) {
            return EXISTING_UNUSABLE;
        }
        if (monotonic_ms() >= deadline) {
            /* Not being root, the owner cannot open a mode-0 object either; an object of 0664
             * is never refused to its owner, so this is the same leftover. */
            return EXISTING_ABANDONED;
        }
        sleep_ms(MEMORA_CREATION_POLL_MS);
    }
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

/* Sets up a freshly created object of mode 0, in a mapping of its own. Every opener waits while
 * the mode is 0, so the mode is given last, once the mutex and the table are ready. On failure
 * the caller removes the object. */
static int set_up_new_object(int fd, const char* group, struct memora_table** mapped) {
    if (ftruncate(fd, (off_t)MEMORA_OBJECT_SIZE) != 0) {
        return MEMORA_NO_MAPPING;
    }
    CREATION_STEP(2);
    struct memora_table* table = map_object(fd);
    if (table == NULL) {
        return MEMORA_NO_MAPPING;
    }
    CREATION_STEP(3);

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
    pthread_mutexattr_destroy(&attr);
    CREATION_STEP(4);

    if (group != NULL) {
        gid_t gid;
        if (lookup_group(group, &gid) != 0 || fchown(fd, getuid(), gid) != 0) {
            pthread_mutex_destroy(&table->mutex);
            munmap(table, MEMORA_OBJECT_SIZE);
            return MEMORA_GROUP_FAILED;
        }
    }
    CREATION_STEP(5);

    clear_entries(table);
    CREATION_STEP(6);
    /* shm_open's mode passes through the umask; the group must be able to write. */
    if (fchmod(fd, MEMORA_OBJECT_MODE) != 0) {
        pthread_mutex_destroy(&table->mutex);
        munmap(table, MEMORA_OBJECT_SIZE);
        return MEMORA_NO_MAPPING;
    }
    CREATION_STEP(7);
    *mapped = table;
    return MEMORA_OK;
}

/* Creates and sets up the object; MEMORA_KEY_EXISTS (internal) when it exists already. */
static int create_object(const char* group) {
    int fd = shm_open(MEMORA_OBJECT_NAME, O_RDWR | O_CREAT | O_EXCL, 0);
    if (fd < 0) {
        return errno == EEXIST ? MEMORA_KEY_EXISTS : MEMORA_NO_MAPPING;
    }
    CREATION_STEP(1);
    struct memora_table* table = NULL;
    struct stat st;
    int rc = set_up_new_object(fd, group, &table);
    if (rc == MEMORA_OK && fstat(fd, &st) != 0) {
        munmap(table, MEMORA_OBJECT_SIZE);
        rc = MEMORA_NO_MAPPING;
    }
    if (rc != MEMORA_OK) {
        /* This call created the object and could not finish it: remove it, so that the next
         * initialisation creates it anew instead of attaching to a table with no usable mutex. */
        shm_unlink(MEMORA_OBJECT_NAME);
        close(fd);
        return rc;
    }
    rc = install_object(fd, &st, table);
    close(fd);
    return rc;
}

/* Maps the existing object (emptying its table when `clear`); on a failure nothing is published,
 * while an earlier mapping stays reserved for the threads that may still use it. */
static int attach(int fd, const struct stat* st, bool clear) {
    int rc = install_object(fd, st, NULL);
    close(fd);
    if (rc == MEMORA_OK && clear) {
        clear_entries(current_table());
    }
    return rc;
}

static int init_locked(const char* group) {
    /* Two rounds at most: the second one after removing the leftover of a dead creator. */
    for (int round = 0; round < 2; ++round) {
        int rc = create_object(group);
        if (rc != MEMORA_KEY_EXISTS) {
            return rc;
        }
        int fd;
        struct stat st;
        switch (open_existing(&fd, &st)) {
            case EXISTING_READY:
                return attach(fd, &st, true);
            case EXISTING_MISSING:
                continue; /* removed meanwhile: create it */
            case EXISTING_ABANDONED:
                /* Only the owner (or root) may remove it; anyone else gets 2. */
                if (shm_unlink(MEMORA_OBJECT_NAME) != 0 && errno != ENOENT) {
                    return MEMORA_NO_MAPPING;
                }
                continue;
            case EXISTING_UNUSABLE:
                return MEMORA_NO_MAPPING;
        }
    }
    return MEMORA_NO_MAPPING;
}

MEMORA_EXPORT int vsc_init_cache_chowngroup(const char* group) {
    pthread_mutex_lock(&memora_state.lifecycle);
    int rc = init_locked(group);
    if (rc != MEMORA_OK) {
        publish_table(NULL);
    }
    pthread_mutex_unlock(&memora_state.lifecycle);
    return rc;
}

MEMORA_EXPORT int vsc_init_cache(void) {
    return vsc_init_cache_chowngroup("video");
}

MEMORA_EXPORT int vsc_open_cache(void) {
    pthread_mutex_lock(&memora_state.lifecycle);
    int fd;
    struct stat st;
    int rc = open_existing(&fd, &st) == EXISTING_READY ? attach(fd, &st, false) : MEMORA_NO_MAPPING;
    if (rc != MEMORA_OK) {
        publish_table(NULL);
    }
    pthread_mutex_unlock(&memora_state.lifecycle);
    return rc;
}

MEMORA_EXPORT int vsc_release_memory(void) {
    pthread_mutex_lock(&memora_state.lifecycle);
    struct memora_table* published = atomic_exchange(&memora_state.table, NULL);
    if (memora_state.mapping != NULL) {
        munmap(memora_state.mapping, MEMORA_OBJECT_SIZE);
        memora_state.mapping = NULL;
    }
    for (size_t i = 0; i < memora_state.retired_count; ++i) {
        munmap(memora_state.retired[i], MEMORA_OBJECT_SIZE);
    }
    free(memora_state.retired);
    memora_state.retired = NULL;
    memora_state.retired_count = 0;
    pthread_mutex_unlock(&memora_state.lifecycle);
    return published != NULL ? MEMORA_OK : MEMORA_NO_MAPPING;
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

/* The arguments of one table operation. */
struct table_call {
    int key;
    int bytecount;      /* the byte count to store */
    int* bytecount_out; /* where vsc_get_bytecount answers; may be NULL */
};

/* One table operation's own work, run under the table's mutex; `entry` is the key's entry, NULL
 * when the key is missing. Answers the operation's result. */
typedef int (*table_work)(struct memora_table* table, struct memora_entry* entry,
                          const struct table_call* call);

/* Every table operation: take the published table's mutex (waiting for it, or not), find the key's
 * entry, do the work, unlock. */
static int run_locked(bool wait, table_work work, const struct table_call* call) {
    struct memora_table* table = current_table();
    if (table == NULL) {
        return MEMORA_NO_MAPPING;
    }
    int rc = lock_table(table, wait);
    if (rc != MEMORA_OK) {
        return rc;
    }
    rc = work(table, find_entry(table, call->key), call);
    unlock_table(table);
    return rc;
}

static int create_entry(struct memora_table* table, struct memora_entry* entry,
                        const struct table_call* call) {
    if (entry != NULL) {
        return MEMORA_KEY_EXISTS;
    }
    struct memora_entry* free_entry = find_entry(table, 0);
    if (free_entry == NULL) {
        return MEMORA_TABLE_FULL;
    }
    free_entry->key = call->key;
    free_entry->bytecount = call->bytecount;
    return MEMORA_OK;
}

static int delete_entry(struct memora_table* table, struct memora_entry* entry,
                        const struct table_call* call) {
    (void)table;
    (void)call;
    if (entry == NULL) {
        return MEMORA_KEY_MISSING;
    }
    entry->key = 0;
    entry->bytecount = 0;
    return MEMORA_OK;
}

static int store_bytecount(struct memora_table* table, struct memora_entry* entry,
                           const struct table_call* call) {
    (void)table;
    if (entry == NULL) {
        return MEMORA_KEY_MISSING;
    }
    entry->bytecount = call->bytecount;
    return MEMORA_OK;
}

static int read_bytecount(struct memora_table* table, struct memora_entry* entry,
                          const struct table_call* call) {
    (void)table;
    if (entry == NULL) {
        return MEMORA_KEY_MISSING;
    }
    if (call->bytecount_out != NULL) {
        *call->bytecount_out = entry->bytecount;
    }
    return MEMORA_OK;
}

MEMORA_EXPORT int vsc_create(int key, int bytecount) {
    return run_locked(true, create_entry, &(struct table_call){.key = key, .bytecount = bytecount});
}

MEMORA_EXPORT int vsc_delete(int key) {
    return run_locked(true, delete_entry, &(struct table_call){.key = key});
}

/* Never waits: a holder of the lock answers MEMORA_BUSY. */
MEMORA_EXPORT int vsc_set_bytecount(int key, int bytecount) {
    return run_locked(false, store_bytecount,
                      &(struct table_call){.key = key, .bytecount = bytecount});
}

MEMORA_EXPORT int vsc_get_bytecount(int key, int* bytecount) {
    return run_locked(true, read_bytecount,
                      &(struct table_call){.key = key, .bytecount_out = bytecount});
}
