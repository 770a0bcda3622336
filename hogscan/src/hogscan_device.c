/* The two devices: opening and closing them, vmem, loading models and running the detector. */
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "hogscan_internal.h"

struct hogscan_state hogscan_state = {-1, -1};

/* The driver's answer to a request: its result, or -errno when it failed. */
static int driver_result(int result) {
    return result < 0 ? -errno : result;
}

static int open_node(const char* format, int number) {
    char path[32];
    snprintf(path, sizeof(path), format, number);
    return open(path, O_RDWR | O_CLOEXEC);
}

OD_EXPORT int od_init_cam(int cam) {
    const int cam_fd = open_node("/dev/cam%i", cam);
    if (cam_fd < 0) {
        return 0;
    }
    const int detector = ioctl(cam_fd, OD_REQ_DETECTOR_NUMBER);
    const int od_fd = detector < 0 ? -1 : open_node("/dev/od%i", detector);
    if (od_fd < 0) {
        const int saved = errno;
        close(cam_fd);
        errno = saved;
        return 0;
    }
    hogscan_state.cam_fd = cam_fd;
    hogscan_state.od_fd = od_fd;
    return 1;
}

OD_EXPORT int od_init(void) {
    return od_init_cam(0);
}

OD_EXPORT int od_exit(void) {
    const int od_closed = close(hogscan_state.od_fd) == 0;
    const int cam_closed = close(hogscan_state.cam_fd) == 0;
    hogscan_state.od_fd = -1;
    hogscan_state.cam_fd = -1;
    return od_closed && cam_closed;
}

OD_EXPORT int od_vmem_alloc(uint32_t size, unsigned int type) {
    if (type > 9) {
        return -EINVAL;
    }
    const uint32_t pool = (type == 0 || type == 3 || type == 9) ? 1 : 2;
    uint32_t record[2] = {size, pool};
    const int result = driver_result(ioctl(hogscan_state.cam_fd, OD_REQ_VMEM_ALLOC, record));
    return result == 0 ? -ENOMEM : result;
}

OD_EXPORT int od_vmem_free(uint32_t offset) {
    return driver_result(ioctl(hogscan_state.cam_fd, OD_REQ_VMEM_FREE, (unsigned long)offset));
}

OD_EXPORT void* od_vmem_mmap(uint32_t offset, size_t len) {
    void* address =
        mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_SHARED, hogscan_state.cam_fd, (off_t)offset);
    return address == MAP_FAILED ? NULL : address;
}

OD_EXPORT int od_vmem_munmap(void* addr, size_t len) {
    return munmap(addr, len) == 0 ? 0 : -errno;
}

/* A request to the detector; a success is made durable with fsync as the driver expects. */
static int detector_request(unsigned long request, void* record) {
    const int result = driver_result(ioctl(hogscan_state.od_fd, request, record));
    if (result >= 0) {
        fsync(hogscan_state.od_fd);
    }
    return result;
}

/* Maps exactly the model's `length` bytes (from the page below an unaligned offset) and checks
 * it there: 1 acceptable, 0 refused, -errno when it cannot be mapped. */
static int check_model_in_vmem(uint32_t offset, uint32_t length) {
    const uint32_t page = (uint32_t)sysconf(_SC_PAGESIZE);
    const uint32_t lead = offset % page;
    const size_t span = (size_t)lead + length;
    if (length == 0) {
        return 0;
    }
    unsigned char* base = od_vmem_mmap(offset - lead, span);
    if (base == NULL) {
        return -errno;
    }
    const int verdict = hogscan_check_model(base + lead, length);
    munmap(base, span);
    return verdict;
}

OD_EXPORT int od_load(uint32_t model_offset, uint32_t model_word, uint32_t model_length,
                      uint32_t second_offset, uint32_t second_word, uint32_t second_length) {
    struct od_load_record records[2] = {
        {htole32(model_word), htole32(model_length), 0, htole32(model_offset), 0},
        {htole32(second_word), htole32(second_length), 0, htole32(second_offset), 0},
    };
    if (model_offset != 0) {
        const int verdict = check_model_in_vmem(model_offset, model_length);
        if (verdict <= 0) {
            return verdict < 0 ? verdict : -EINVAL;
        }
        if (second_offset != 0) {
            return detector_request(OD_REQ_LOAD_BOTH, records);
        }
        return detector_request(OD_REQ_LOAD_MODEL, &records[0]);
    }
    if (second_offset != 0) {
        return detector_request(OD_REQ_LOAD_SECOND, &records[1]);
    }
    return -EINVAL;
}

/* Command-list memory the detector can address with the record's 32-bit word. On x86-64 a
 * position-independent program's heap lies above 4 GiB, so the list is mapped below 2 GiB there;
 * elsewhere a list that still lands above 4 GiB is refused (-EINVAL). */
static int map_command_list(size_t bytes, struct od_command** list) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(__x86_64__) && defined(MAP_32BIT)
    flags |= MAP_32BIT;
#endif
    void* address = mmap(NULL, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (address == MAP_FAILED) {
        return -ENOMEM;
    }
    if (!hogscan_fits_32bit((uintptr_t)address, bytes)) {
        munmap(address, bytes);
        return -EINVAL;
    }
    *list = address;
    return 0;
}

OD_EXPORT int od_run(const struct od_run_params* params, int count, int result_capacity) {
    if (params == NULL || count < 1) {
        return -EINVAL;
    }
    /* Result buffers are whole 128-byte blocks of 8-byte entries. */
    if (result_capacity < 0 || result_capacity % 16 != 0) {
        return -EINVAL;
    }
    for (int i = 0; i < count; ++i) {
        if (params[i].t9_kind > 1) {
            return -EINVAL;
        }
    }
    const size_t entries = hogscan_command_count(params, (size_t)count);
    if (entries > SIZE_MAX / sizeof(struct od_command)) {
        return -ENOMEM;
    }
    const size_t bytes = entries * sizeof(struct od_command);
    struct od_command* list = NULL;
    const int mapped = map_command_list(bytes, &list);
    if (mapped < 0) {
        return mapped;
    }
    struct od_run_record record;
    hogscan_fill_run_record(&record, &params[0], (uint32_t)result_capacity);
    const size_t written = hogscan_write_commands(params, (size_t)count, list, 1);
    record.list_length = htole32((uint32_t)(written * sizeof(struct od_command)));
    record.list_address = htole32((uint32_t)(uintptr_t)list);
    const int result = detector_request(OD_REQ_RUN, &record);
    munmap(list, bytes);
    return result;
}
