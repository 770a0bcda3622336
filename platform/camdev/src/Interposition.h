// What the interposed libc entry points ask the simulator. Each hook either serves the call
// (the descriptor or path is a simulated node) or says it is not ours, and the entry point
// forwards the call to the C library unchanged.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "camdev/Device.h"
#include "camdev/Types.h"

namespace camdev::detail {

// Constant-initialised, so the entry points can test them at any time, even before the
// simulator exists or while the process exits: calls on ordinary files never touch the
// simulator while no simulated descriptor or mapping exists.
extern std::atomic<int> trackedDescriptors;
extern std::atomic<int> trackedMappings;
extern std::atomic<int> presentDevices;

inline bool mayServeDescriptor() {
    return trackedDescriptors.load(std::memory_order_relaxed) != 0 ||
           presentDevices.load(std::memory_order_relaxed) != 0;
}

// Results are a value >= 0 or a negative errno.
long openNode(const DeviceId& node, int flags);

struct Served {
    bool ours = false;
    long result = 0;
};

Served ioctlFd(int fd, unsigned long request, uintptr_t argument);
// read and write (as `operation`) on a device descriptor.
Served readOrWriteFd(int fd, size_t length, Operation operation);
Served fsyncFd(int fd);

struct ServedMapping {
    bool ours = false;
    void* address = nullptr;
    int error = 0;
};
ServedMapping mmapFd(void* address, size_t length, int protection, int flags, int fd,
                     int64_t offset);

// A poll over descriptors some of which are simulated devices'. A device descriptor is
// readable when the driver says so (OpenFile::readable), not as its memfd would be; the real poll
// waits on the other descriptors and on an eventfd of this thread that the devices wake.
class DevicePoll {
public:
    DevicePoll(const struct pollfd* fds, size_t count);
    ~DevicePoll();
    DevicePoll(const DevicePoll&) = delete;
    DevicePoll& operator=(const DevicePoll&) = delete;

    bool involvesDevices() const { return !entries_.empty(); }
    // Registers for the devices' wakes, then looks at their readiness, and builds the array the
    // real poll waits on: device entries disabled, the wake eventfd appended and already
    // signalled when a device entry is ready (so the real poll does not block).
    std::vector<struct pollfd>& prepare();
    // After the real poll answered: the caller's revents (device entries from their readiness);
    // stops waiting on the devices. The number of entries with events.
    int answer(struct pollfd* fds);

private:
    struct Entry {
        size_t index;
        std::shared_ptr<OpenFile> file;
        bool ready = false;
    };
    void unregister();

    size_t count_;
    std::vector<Entry> entries_;
    std::vector<struct pollfd> array_;
    std::vector<DeviceId> registered_;
    int wakeFd_ = -1;
};

// True when fd is a simulated device's descriptor in this process.
bool isDeviceDescriptor(int fd);

// Closes through realClose and forgets the descriptor; keeps realClose's errno.
int closeFd(int fd, int (*realClose)(int));
// Unmaps through realMunmap and forgets the simulated mappings in the range.
int munmapRange(void* address, size_t length, int (*realMunmap)(void*, size_t));
// After a successful dup/dup2/dup3/F_DUPFD: newFd refers to what oldFd refers to.
void noteDuplicate(int oldFd, int newFd);

}  // namespace camdev::detail
