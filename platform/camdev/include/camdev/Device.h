// One simulated device node: its memory (a memfd the callers map), its region allocator and the
// driver state that request handlers keep for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>

#include "camdev/Types.h"

namespace camdev {

// Handler state keyed by its type, created on first use; lets each handler file keep its own
// struct on a device or an open descriptor without the framework knowing it.
class StateBag {
public:
    template <class T>
    T& get() {
        auto& slot = slots_[std::type_index(typeid(T))];
        if (!slot) {
            slot = std::make_shared<T>();
        }
        return *static_cast<T*>(slot.get());
    }
    void clear() { slots_.clear(); }

private:
    std::map<std::type_index, std::shared_ptr<void>> slots_;
};

class Device {
public:
    // Creates the device memory: a new memfd of memorySize bytes, or, when sharedPath is not
    // empty, the memory another process created and named by that path (a memfd seen through
    // /proc/<pid>/fd/<n>, or any file). Throws std::system_error on failure.
    Device(DeviceId id, uint64_t memorySize, const std::string& sharedPath = {});
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const DeviceId& id() const { return id_; }
    uint64_t memorySize() const { return size_; }

    // The simulator's own shared mapping of the whole memory: what callers write through their
    // mmap is visible here and the other way round.
    uint8_t* memory() { return base_; }
    // Bounds-checked pointer to [offset, offset + length); throws std::out_of_range.
    uint8_t* at(uint64_t offset, uint64_t length);
    bool contains(uint64_t offset, uint64_t length) const;

    template <class T>
    T read(uint64_t offset) {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        std::memcpy(&value, at(offset, sizeof(T)), sizeof(T));
        return value;
    }
    template <class T>
    void write(uint64_t offset, const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        std::memcpy(at(offset, sizeof(T)), &value, sizeof(T));
    }

    // 32-bit words that the driver and its callers hand buffers over with (state words): the
    // store publishes everything written before it, the load sees everything written before
    // the matching store. Offsets must be 4-byte aligned; throws std::out_of_range otherwise.
    uint32_t loadWord(uint64_t offset);
    void storeWord(uint64_t offset, uint32_t value);

    // Hands out a page-aligned region of the memory, first fit. Offset 0 is never handed out, so
    // a driver may use 0 for "nothing allocated". Throws std::bad_alloc when no room is left.
    uint64_t allocate(uint64_t length);
    // Gives a region back; false when no region starts at that offset.
    bool release(uint64_t offset);
    // Length of the allocated region starting at offset, 0 when there is none.
    uint64_t allocatedLength(uint64_t offset) const;

    // The memfd in this process, and a path another process can open to share it.
    int memoryFd() const { return fd_; }
    std::string sharedPath() const;
    // Identity of the memory's inode: every descriptor a caller holds on this device has it.
    bool isMemoryOf(uint64_t deviceNumber, uint64_t inode) const {
        return deviceNumber == st_dev_ && inode == st_ino_;
    }

    // Per-device driver state of the request handlers.
    StateBag& state() { return state_; }

    // Readiness, as poll and ppoll report it for the device's descriptors. A descriptor is
    // readable while its open file says so (OpenFile) or while the whole device is set readable
    // here; nothing is readable until something is ready. Setting it wakes waiting polls.
    void setReadable(bool readable);
    bool readable() const { return readable_.load(std::memory_order_acquire); }

    // Wakes every poll of this process that waits on a descriptor of the device, so that it
    // looks at the readiness again; and, through the shared wake descriptor, a preloaded child
    // that shares this device. Call it after changing what a readiness test reads.
    void wake();
    // A poll in progress registers an eventfd here while it waits (false when 64 polls wait on
    // the device already: that one then only sees what is ready when it starts and its time-out).
    bool addWaiter(int eventFd);
    void removeWaiter(int eventFd);
    // The eventfd a preloaded child inherits to be woken through (made on first call, not
    // close-on-exec); its number goes into the child's environment.
    int shareWake();
    // In the child: the inherited descriptor the parent wakes this device through. A thread
    // passes each wake on to this process's waiting polls. Throws std::system_error.
    void adoptWake(int eventFd);

private:
    DeviceId id_;
    int fd_ = -1;
    uint64_t size_ = 0;
    uint8_t* base_ = nullptr;
    uint64_t st_dev_ = 0;
    uint64_t st_ino_ = 0;
    uint64_t page_ = 4096;
    std::map<uint64_t, uint64_t> regions_;  // offset -> length
    std::atomic<bool> readable_{false};
    StateBag state_;
    struct Wake;
    std::unique_ptr<Wake> wake_;
};

// What one open() of a device created: shared by dup'd descriptors, gone when the last of them
// is closed.
class OpenFile {
public:
    OpenFile(DeviceId device, int flags) : device_(device), flags_(flags) {}
    const DeviceId& device() const { return device_; }
    int flags() const { return flags_; }
    // Per-open driver state of the request handlers.
    StateBag& state() { return state_; }

    // Readiness of this open file alone, as a driver keeps it per open file: set by a handler or
    // the test-side driver (then Device::wake), cleared when the caller consumed what was ready.
    void setReadable(bool readable) { readable_.store(readable, std::memory_order_release); }
    // Or a test run under the simulator's lock each time a poll looks (it may note what it
    // reported, so that the same event is not reported again).
    using ReadinessTest = std::function<bool(Device&, OpenFile&)>;
    void setReadinessTest(ReadinessTest test) { readinessTest_ = std::move(test); }
    bool readable(Device& device) {
        return readable_.load(std::memory_order_acquire) || device.readable() ||
               (readinessTest_ && readinessTest_(device, *this));
    }

private:
    DeviceId device_;
    int flags_;
    StateBag state_;
    std::atomic<bool> readable_{false};
    ReadinessTest readinessTest_;
};

}  // namespace camdev
