// Small value types shared by the simulated driver, its request handlers and its tests.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

namespace camdev {

// The kinds of node the simulator serves: "/dev/cam%d", "/dev/od%d" and the one devicetree file.
enum class DeviceKind { cam, od, devicetree };

struct DeviceId {
    DeviceKind kind = DeviceKind::cam;
    int number = 0;

    // "/dev/cam0", "/dev/od1", or the devicetree file's path.
    std::string path() const;
    // "cam0", "od1", "devicetree".
    std::string name() const;

    bool operator==(const DeviceId& other) const {
        return kind == other.kind && number == other.number;
    }
    bool operator!=(const DeviceId& other) const { return !(*this == other); }
    bool operator<(const DeviceId& other) const {
        return std::tie(kind, number) < std::tie(other.kind, other.number);
    }
};

// The devicetree property that holds the overlay generator's GPU heap size.
inline constexpr const char* DEVICETREE_GPU_HEAP_SIZE_PATH =
    "/sys/firmware/devicetree/base/hbic@0/ovlgen@0/gpu_heap_size";

// The calls the simulator serves; each one leaves a record in the call log.
enum class Operation { open, close, ioctl, mmap, munmap, read, write, fsync, dup };

const char* operationName(Operation operation);

enum class Repeat { once, always };

// Request numbers use the kernel's encoding: bits 0-7 number, 8-15 type letter, 16-29 argument
// size, 30-31 direction (1 the caller writes, 2 the caller reads).
inline constexpr unsigned REQUEST_DIRECTION_WRITE = 1;
inline constexpr unsigned REQUEST_DIRECTION_READ = 2;

constexpr unsigned long makeRequest(unsigned direction, unsigned type, unsigned number,
                                    unsigned size) {
    return (static_cast<unsigned long>(direction) << 30) |
           (static_cast<unsigned long>(size & 0x3FFFu) << 16) | ((type & 0xFFu) << 8) |
           (number & 0xFFu);
}
constexpr unsigned requestDirection(unsigned long request) {
    return (request >> 30) & 0x3u;
}
constexpr unsigned requestSize(unsigned long request) {
    return (request >> 16) & 0x3FFFu;
}
constexpr unsigned requestType(unsigned long request) {
    return (request >> 8) & 0xFFu;
}
constexpr unsigned requestNumber(unsigned long request) {
    return request & 0xFFu;
}

}  // namespace camdev
