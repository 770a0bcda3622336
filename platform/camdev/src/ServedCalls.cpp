// The calls the simulator serves for the interposed entry points: each one is only its own
// logic, with RecordedCall taking the lock, finding the open file and logging the outcome.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "CallerMemory.h"
#include "Interposition.h"
#include "RealCalls.h"
#include "SimulatorState.h"

namespace camdev::detail {

namespace {

using State = Simulator::State;

// One served call under the simulator's lock. Made for a descriptor, it finds the open file
// behind it (ours() is false and nothing is recorded when there is none); made for a node, it
// is always ours. The call is recorded, with the result and errno given to finish(), when it
// goes out of scope, still under the lock.
class RecordedCall {
public:
    RecordedCall(Operation operation, int fd, bool adopt)
        : state_(Simulator::instance().state()), lock_(state_.mutex) {
        call_.operation = operation;
        call_.fd = fd;
        file_ = state_.descriptors.lookup(fd, adopt, state_.devices);
        if (file_) {
            call_.device = file_->device();
            device_ = state_.findDevice(call_.device);
        }
    }
    RecordedCall(Operation operation, const DeviceId& node)
        : state_(Simulator::instance().state()), lock_(state_.mutex), node_(true) {
        call_.operation = operation;
        call_.device = node;
        device_ = state_.findDevice(node);
    }
    ~RecordedCall() {
        if (ours()) {
            state_.log.record(std::move(call_));
        }
    }
    RecordedCall(const RecordedCall&) = delete;
    RecordedCall& operator=(const RecordedCall&) = delete;

    bool ours() const { return node_ || file_ != nullptr; }
    State& state() { return state_; }
    CallRecord& call() { return call_; }
    OpenFile& file() { return *file_; }
    // The device of the descriptor or node; nullptr for a node that does not exist.
    Device* device() { return device_; }

    // The failure a test injected for this call, if any.
    std::optional<int> injected(unsigned long request = 0) {
        return state_.takeFailure(call_.operation, request, call_.device);
    }
    // Records a result (>= 0) or a negative errno as the caller will see it; returns it.
    long finish(long result) {
        call_.result = result >= 0 ? result : -1;
        call_.error = result >= 0 ? 0 : static_cast<int>(-result);
        return result;
    }

private:
    State& state_;
    std::lock_guard<std::recursive_mutex> lock_;
    bool node_ = false;
    std::shared_ptr<OpenFile> file_;
    Device* device_ = nullptr;
    CallRecord call_;
};

long openDevicetree(State& state, int flags) {
    if (!state.devicetree) {
        return -ENOENT;
    }
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC)) {
        return -EACCES;
    }
    if ((flags & O_CREAT) && (flags & O_EXCL)) {
        return -EEXIST;
    }
    if (flags & O_DIRECTORY) {
        return -ENOTDIR;
    }
    int content = memfd_create("camdev-devicetree", MFD_CLOEXEC);
    if (content < 0) {
        return -errno;
    }
    const auto& bytes = *state.devicetree;
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = real::write(content, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            int error = n < 0 ? errno : EIO;
            real::close(content);
            return -error;
        }
        written += static_cast<size_t>(n);
    }
    // A read-only open file of its own: reads start at 0 and writes fail like on the real node.
    const std::string path = "/proc/self/fd/" + std::to_string(content);
    int fd = real::open(path.c_str(), O_RDONLY | (flags & (O_CLOEXEC | O_NONBLOCK)));
    int error = errno;
    real::close(content);
    return fd < 0 ? -error : fd;
}

long openDevice(RecordedCall& served, int flags) {
    Device* device = served.device();
    if (device == nullptr) {
        return -ENOENT;
    }
    if ((flags & O_CREAT) && (flags & O_EXCL)) {
        return -EEXIST;
    }
    if (flags & O_DIRECTORY) {
        return -ENOTDIR;
    }
    // A new open file of the device memory: mmap on it is real shared memory, and close, dup
    // and fcntl behave as on any descriptor.
    const std::string path = "/proc/self/fd/" + std::to_string(device->memoryFd());
    int fd = real::open(path.c_str(), (flags & O_ACCMODE) | (flags & (O_CLOEXEC | O_NONBLOCK)));
    if (fd < 0) {
        return -errno;
    }
    served.state().descriptors.add(fd, std::make_shared<OpenFile>(device->id(), flags));
    return fd;
}

// Runs the handler on the copied-in record (or the value) and copies back what it changed.
long dispatch(RecordedCall& served, const RequestEntry& entry) {
    CallRecord& call = served.call();
    call.name = entry.name;
    const size_t size = entry.recordSize();
    std::vector<uint8_t> bytes(size);
    if (size != 0 && !CallerMemory::read(call.argument, bytes.data(), size)) {
        return -EFAULT;
    }
    call.input = bytes;
    Request request(*served.device(), served.file(), call.request, call.argument,
                    size != 0 ? &bytes : nullptr);
    long result;
    try {
        result = entry.handler(request);
    } catch (const CallerFault&) {
        result = -EFAULT;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "camdev: handler %s (0x%08lx) failed: %s\n", entry.name.c_str(),
                     call.request, error.what());
        result = -EIO;
    } catch (...) {
        std::fprintf(stderr, "camdev: handler %s (0x%08lx) failed\n", entry.name.c_str(),
                     call.request);
        result = -EIO;
    }
    if (result >= 0 && size != 0) {
        // Only changed records are written back: the caller may pass read-only memory for a
        // record the driver only reads.
        if (bytes != call.input && !CallerMemory::write(call.argument, bytes.data(), size)) {
            return -EFAULT;
        }
        call.output = bytes;
    }
    return result;
}

}  // namespace

long openNode(const DeviceId& node, int flags) {
    RecordedCall served(Operation::open, node);
    served.call().argument = static_cast<uintptr_t>(static_cast<unsigned>(flags));
    long result;
    if (auto injected = served.injected()) {
        result = -*injected;
    } else if (node.kind == DeviceKind::devicetree) {
        result = openDevicetree(served.state(), flags);
    } else {
        result = openDevice(served, flags);
    }
    served.call().fd = result >= 0 ? static_cast<int>(result) : -1;
    return served.finish(result);
}

Served ioctlFd(int fd, unsigned long request, uintptr_t argument) {
    RecordedCall served(Operation::ioctl, fd, true);
    if (!served.ours()) {
        return {};
    }
    // The kernel takes the request as 32 bits: a number with bit 31 set that the caller held in
    // an int arrives sign-extended on a 64-bit system and means the same request.
    request = static_cast<uint32_t>(request);
    served.call().request = request;
    served.call().argument = argument;
    long result;
    RequestEntry entry;
    if (auto injected = served.injected(request)) {
        result = -*injected;
    } else if (!served.state().findHandler(served.call().device.kind, request, entry)) {
        result = -ENOTTY;
    } else {
        result = std::min<long>(dispatch(served, entry), INT_MAX);
    }
    return {true, served.finish(result)};
}

Served readOrWriteFd(int fd, size_t length, Operation operation) {
    RecordedCall served(operation, fd, false);
    if (!served.ours()) {
        return {};
    }
    served.call().length = length;
    return {true, served.finish(-EINVAL)};  // the driver has no read or write operation
}

Served fsyncFd(int fd) {
    RecordedCall served(Operation::fsync, fd, false);
    if (!served.ours()) {
        return {};
    }
    auto injected = served.injected();
    return {true, served.finish(injected ? -*injected : 0)};
}

ServedMapping mmapFd(void* address, size_t length, int protection, int flags, int fd,
                     int64_t offset) {
    RecordedCall served(Operation::mmap, fd, true);
    if (!served.ours()) {
        return {};
    }
    served.call().offset = static_cast<uint64_t>(offset);
    served.call().length = length;
    ServedMapping mapping{true, MAP_FAILED, 0};
    if (auto injected = served.injected()) {
        mapping.error = *injected;
    } else if (offset < 0 || length == 0 ||
               !served.device()->contains(static_cast<uint64_t>(offset), length)) {
        mapping.error = EINVAL;  // outside what the driver handed out
    } else {
        void* mapped = real::mmap(address, length, protection, flags, fd, offset);
        if (mapped == MAP_FAILED) {
            mapping.error = errno;
        } else {
            mapping.address = mapped;
            served.state().descriptors.addMapping({served.call().device,
                                                   reinterpret_cast<uintptr_t>(mapped), length,
                                                   static_cast<uint64_t>(offset)});
        }
    }
    served.call().argument = reinterpret_cast<uintptr_t>(mapping.address);
    served.finish(-mapping.error);
    return mapping;
}

namespace {

// Wake eventfds of threads that ended, for the next thread that polls a device. They are never
// closed: a wake racing with a thread's end must not write into a reused descriptor number.
// Atomics, as the pool is used from inside poll (see Device's waiter slots).
struct SpareWakeFds {
    std::array<std::atomic<int>, 64> slots;
    SpareWakeFds() {
        for (auto& slot : slots) {
            slot.store(-1, std::memory_order_relaxed);
        }
    }
} spareWakeFds;

// The eventfd the calling thread's polls are woken through, made on first use.
class ThreadWakeFd {
public:
    ~ThreadWakeFd() {
        for (auto& slot : spareWakeFds.slots) {
            int free = -1;
            if (fd_ < 0 || slot.compare_exchange_strong(free, fd_)) {
                return;
            }
        }
    }
    int get() {
        for (auto& slot : spareWakeFds.slots) {
            if (fd_ >= 0) {
                break;
            }
            fd_ = slot.exchange(-1);
        }
        if (fd_ < 0) {
            fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        }
        return fd_;
    }

private:
    int fd_ = -1;
};

thread_local ThreadWakeFd threadWakeFd;

void drainEventFd(int fd) {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t done = real::read(fd, &count, sizeof(count));
}

}  // namespace

bool isDeviceDescriptor(int fd) {
    State& state = Simulator::instance().state();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    auto file = state.descriptors.lookup(fd, false, state.devices);
    return file && state.findDevice(file->device()) != nullptr;
}

DevicePoll::DevicePoll(const struct pollfd* fds, size_t count) : count_(count) {
    State& state = Simulator::instance().state();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    for (size_t i = 0; i < count; ++i) {
        if (auto file = state.descriptors.lookup(fds[i].fd, false, state.devices);
            file && state.findDevice(file->device())) {
            entries_.push_back({i, std::move(file)});
        }
    }
    if (!entries_.empty()) {
        wakeFd_ = threadWakeFd.get();
        array_.assign(fds, fds + count);
        array_.push_back({wakeFd_, POLLIN, 0});
    }
}

DevicePoll::~DevicePoll() {
    unregister();
}

void DevicePoll::unregister() {
    if (registered_.empty()) {
        return;
    }
    State& state = Simulator::instance().state();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    for (const DeviceId& id : registered_) {
        if (Device* device = state.findDevice(id)) {
            device->removeWaiter(wakeFd_);
        }
    }
    registered_.clear();
}

std::vector<struct pollfd>& DevicePoll::prepare() {
    State& state = Simulator::instance().state();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    bool anyReady = false;
    // Registered before looking, so a wake between the look and the wait is not lost.
    for (Entry& entry : entries_) {
        Device* device = state.findDevice(entry.file->device());
        if (device != nullptr &&
            std::find(registered_.begin(), registered_.end(), device->id()) == registered_.end()) {
            device->addWaiter(wakeFd_);
            registered_.push_back(device->id());
        }
    }
    for (Entry& entry : entries_) {
        Device* device = state.findDevice(entry.file->device());
        short wanted = array_[entry.index].events & (POLLIN | POLLRDNORM);
        entry.ready = device != nullptr && wanted != 0 && entry.file->readable(*device);
        anyReady = anyReady || entry.ready;
        array_[entry.index].fd = -1;  // the real poll skips it
    }
    if (wakeFd_ < 0) {
        errno = ENOMEM;
    } else if (anyReady) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t done = real::write(wakeFd_, &one, sizeof(one));
    }
    return array_;
}

int DevicePoll::answer(struct pollfd* fds) {
    if (array_.back().revents != 0) {
        // Woken: what the driver changed may have made a device entry ready.
        State& state = Simulator::instance().state();
        std::lock_guard<std::recursive_mutex> lock(state.mutex);
        for (Entry& entry : entries_) {
            Device* device = state.findDevice(entry.file->device());
            short wanted = fds[entry.index].events & (POLLIN | POLLRDNORM);
            entry.ready =
                entry.ready || (device != nullptr && wanted != 0 && entry.file->readable(*device));
        }
    }
    unregister();
    drainEventFd(wakeFd_);
    int answered = 0;
    for (size_t i = 0; i < count_; ++i) {
        fds[i].revents = array_[i].revents;
    }
    for (const Entry& entry : entries_) {
        fds[entry.index].revents =
            entry.ready ? static_cast<short>(fds[entry.index].events & (POLLIN | POLLRDNORM)) : 0;
    }
    for (size_t i = 0; i < count_; ++i) {
        answered += fds[i].revents != 0 ? 1 : 0;
    }
    return answered;
}

int closeFd(int fd, int (*realClose)(int)) {
    RecordedCall served(Operation::close, fd, false);
    if (!served.ours()) {
        return realClose(fd);
    }
    int error = 0;
    if (auto injected = served.injected()) {
        // Like a driver's release failing: the descriptor is gone all the same.
        realClose(fd);
        error = *injected;
    } else if (realClose(fd) < 0) {
        error = errno;
    }
    served.state().descriptors.remove(fd);
    served.finish(-error);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

int munmapRange(void* address, size_t length, int (*realMunmap)(void*, size_t)) {
    State& state = Simulator::instance().state();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    int result = realMunmap(address, length);
    if (result != 0) {
        return result;
    }
    const int savedErrno = errno;
    for (const auto& device :
         state.descriptors.unmap(reinterpret_cast<uintptr_t>(address), length)) {
        RecordedCall served(Operation::munmap, device);
        served.call().argument = reinterpret_cast<uintptr_t>(address);
        served.call().length = length;
    }
    errno = savedErrno;
    return result;
}

void noteDuplicate(int oldFd, int newFd) {
    if (oldFd == newFd) {
        return;
    }
    State& state = Simulator::instance().state();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    if (auto file = state.descriptors.duplicate(oldFd, newFd)) {
        RecordedCall served(Operation::dup, file->device());
        served.call().fd = newFd;
        served.call().argument = static_cast<uintptr_t>(oldFd);
        served.finish(newFd);
    }
}

}  // namespace camdev::detail
