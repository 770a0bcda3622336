// Device memory and its region allocator.
#include "camdev/Device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "RealCalls.h"

namespace camdev {

namespace {

// Reads errno only when the exception is built, so callers that call real::close first save errno
// and restore it just before calling this.
[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Adds one to the eventfd's counter, which makes it readable and wakes any poll waiting on it for
// POLLIN.
void signalEventFd(int fd) {
    uint64_t one = 1;
    // Non-blocking and never near the counter's limit: the write cannot fail here.
    [[maybe_unused]] ssize_t done = real::write(fd, &one, sizeof(one));
}

}  // namespace

// Polls waiting on the device in this process, and the descriptor shared with a child.
// The waiter slots are atomics rather than a list under a mutex: polls register from inside the
// C library's poll, where a sanitizer's interceptor of it does not see the locks taken.
struct Device::Wake {
    // At most 64 polls can be registered at once; addWaiter reports false when every slot is
    // taken.
    static constexpr size_t MAX_WAITERS = 64;
    // Each slot holds a registered eventfd, or -1 when the slot is free.
    std::array<std::atomic<int>, MAX_WAITERS> waiters;
    // Stays -1 until shareWake creates an eventfd or adoptWake takes over an inherited one.
    int sharedFd = -1;
    bool adopted = false;  // a child: the parent writes sharedFd, the relay reads it
    // Created only by adoptWake; the destructor signals it to end the relay thread.
    int stopFd = -1;
    std::thread relay;

    // Marks every slot free before any poll can register.
    Wake() {
        for (auto& slot : waiters) {
            slot.store(-1, std::memory_order_relaxed);
        }
    }

    // The acquire load pairs with the acq_rel exchange in addWaiter. Each slot holding an eventfd
    // gets one increment.
    void wakeWaiters() {
        for (auto& slot : waiters) {
            int fd = slot.load(std::memory_order_acquire);
            if (fd >= 0) {
                signalEventFd(fd);
            }
        }
    }

    // Passes the parent's wakes on to the waiters here until stopFd is signalled.
    void relayWakes() {
        // Entry 0 is the parent's wake and entry 1 is this process's stop signal.
        struct pollfd fds[2] = {{sharedFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        for (;;) {
            // Waits with no time-out. An interrupted poll is retried, and any other poll error
            // ends the relay.
            if (real::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // A stop, or a hang-up, error or invalid shared descriptor, ends the thread. This is
            // tested before reading, so a stop wins over a wake that is still pending.
            if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return;
            }
            uint64_t count = 0;
            // The read takes the whole counter, so several wakes from the parent become one
            // wakeWaiters call. A failed or short read, such as EAGAIN on this non-blocking
            // eventfd, wakes nobody.
            if (real::read(sharedFd, &count, sizeof(count)) == sizeof(count)) {
                wakeWaiters();
            }
        }
    }

    // Only adoptWake starts the relay. The thread is joined before stopFd and sharedFd are closed,
    // so it never polls a closed descriptor.
    ~Wake() {
        if (relay.joinable()) {
            signalEventFd(stopFd);
            relay.join();
        }
        if (stopFd >= 0) {
            real::close(stopFd);
        }
        if (sharedFd >= 0) {
            real::close(sharedFd);
        }
    }
};

// The memory is either a fresh memfd of memorySize bytes or the file at sharedPath, which another
// process already sized. In both cases the size used afterwards is the one fstat reports.
Device::Device(DeviceId id, uint64_t memorySize, const std::string& sharedPath)
    : id_(id), wake_(std::make_unique<Wake>()) {
    // If sysconf fails, page_ keeps the value it already holds.
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0) {
        page_ = static_cast<uint64_t>(page);
    }
    if (sharedPath.empty()) {
        fd_ = memfd_create(("camdev-" + id_.name()).c_str(), MFD_CLOEXEC);
        if (fd_ < 0) {
            throwErrno("memfd_create");
        }
        // Rounds up to whole pages. For example, 5000 bytes with 4096-byte pages becomes 8192.
        size_ = (memorySize + page_ - 1) / page_ * page_;
        if (ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
            // close may overwrite errno, so the ftruncate error is saved and put back for
            // throwErrno.
            int error = errno;
            real::close(fd_);
            errno = error;
            throwErrno("ftruncate");
        }
    } else {
        fd_ = real::open(sharedPath.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            throwErrno("open " + sharedPath);
        }
    }
    struct stat info {};
    if (fstat(fd_, &info) != 0) {
        int error = errno;
        real::close(fd_);
        errno = error;
        throwErrno("fstat");
    }
    // Records which file backs the memory, by device and inode number.
    st_dev_ = info.st_dev;
    st_ino_ = info.st_ino;
    // For a shared path this is the other process's size; for the memfd it is the page-rounded
    // size set by ftruncate.
    size_ = static_cast<uint64_t>(info.st_size);
    // An empty file cannot be mapped, and a size above SIZE_MAX would not fit the size_t that mmap
    // takes on a 32-bit build.
    if (size_ == 0 || size_ > SIZE_MAX) {
        real::close(fd_);
        throw std::system_error(EINVAL, std::generic_category(), "device memory size");
    }
    // MAP_SHARED makes writes go to the file, so every process that maps the same file sees them.
    void* base =
        real::mmap(nullptr, static_cast<size_t>(size_), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (base == MAP_FAILED) {
        int error = errno;
        real::close(fd_);
        errno = error;
        throwErrno("mmap device memory");
    }
    base_ = static_cast<uint8_t*>(base);
}

Device::~Device() {
    real::munmap(base_, static_cast<size_t>(size_));
    real::close(fd_);
}

// Only becoming readable wakes pollers; clearing the flag wakes nobody.
void Device::setReadable(bool readable) {
    readable_ = readable;
    if (readable) {
        wake();
    }
}

// Wakes this process's waiters. A process that shared its wake also signals the child through
// sharedFd. An adopted device never signals back, so wakes travel only from parent to child.
void Device::wake() {
    wake_->wakeWaiters();
    if (wake_->sharedFd >= 0 && !wake_->adopted) {
        signalEventFd(wake_->sharedFd);
    }
}

// Claims the first free slot by exchanging -1 for eventFd. `free` is reset on each pass because a
// failed exchange writes the slot's current value into it.
bool Device::addWaiter(int eventFd) {
    for (auto& slot : wake_->waiters) {
        int free = -1;
        if (slot.compare_exchange_strong(free, eventFd, std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

// Frees only the first slot holding eventFd; if no slot holds it, nothing happens.
void Device::removeWaiter(int eventFd) {
    for (auto& slot : wake_->waiters) {
        int expected = eventFd;
        if (slot.compare_exchange_strong(expected, -1, std::memory_order_acq_rel)) {
            return;
        }
    }
}

// Creates the eventfd on the first call; later calls return the same descriptor.
int Device::shareWake() {
    if (wake_->sharedFd < 0) {
        // Inherited by the child across exec, so without close-on-exec.
        wake_->sharedFd = eventfd(0, EFD_NONBLOCK);
        if (wake_->sharedFd < 0) {
            throwErrno("eventfd");
        }
    }
    return wake_->sharedFd;
}

// A device either shares its wake or adopts one, never both, and adopts at most once.
void Device::adoptWake(int eventFd) {
    if (wake_->sharedFd >= 0) {
        throw std::system_error(EBUSY, std::generic_category(), "device wake already shared");
    }
    wake_->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_->stopFd < 0) {
        throwErrno("eventfd");
    }
    // Not passed on to this process's own children (the raw call: fcntl is interposed).
    syscall(SYS_fcntl, eventFd, F_SETFD, FD_CLOEXEC);
    wake_->sharedFd = eventFd;
    wake_->adopted = true;
    // The thread keeps a raw pointer to Wake; ~Wake joins the thread before the pointer can
    // dangle.
    wake_->relay = std::thread([wake = wake_.get()] { wake->relayWakes(); });
}

// Written as a subtraction so that offset + length cannot overflow. An empty range at offset ==
// size_ is accepted.
bool Device::contains(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
}

uint8_t* Device::at(uint64_t offset, uint64_t length) {
    if (!contains(offset, length)) {
        throw std::out_of_range(id_.name() + ": memory access outside the device memory");
    }
    return base_ + offset;
}

// Requires 4-byte alignment for the atomic access. The acquire load pairs with the release store
// in storeWord.
uint32_t Device::loadWord(uint64_t offset) {
    if (offset % 4 != 0) {
        throw std::out_of_range(id_.name() + ": unaligned state word");
    }
    return __atomic_load_n(reinterpret_cast<uint32_t*>(at(offset, 4)), __ATOMIC_ACQUIRE);
}

void Device::storeWord(uint64_t offset, uint32_t value) {
    if (offset % 4 != 0) {
        throw std::out_of_range(id_.name() + ": unaligned state word");
    }
    __atomic_store_n(reinterpret_cast<uint32_t*>(at(offset, 4)), value, __ATOMIC_RELEASE);
}

// Finds the first gap of `rounded` bytes between regions, stepping candidate past each region's
// page-rounded end. For example, with 4096-byte pages, regions {4096: 100, 8192: 5000} and a
// request of 3000 bytes, candidate goes 4096 → 8192 → 16384, which is returned if it fits in
// size_.
uint64_t Device::allocate(uint64_t length) {
    // Capping length at size_ (at most SIZE_MAX) also keeps the rounding below from overflowing.
    if (length == 0 || length > size_) {
        throw std::bad_alloc();
    }
    const uint64_t rounded = (length + page_ - 1) / page_ * page_;
    uint64_t candidate = page_;  // offset 0 stays unused
    for (const auto& [offset, used] : regions_) {
        if (offset >= candidate && offset - candidate >= rounded) {
            break;
        }
        const uint64_t end = offset + (used + page_ - 1) / page_ * page_;
        if (end > candidate) {
            candidate = end;
        }
    }
    if (candidate > size_ || size_ - candidate < rounded) {
        throw std::bad_alloc();
    }
    // Stores the requested length, not the rounded one; allocatedLength returns it and the loop
    // above rounds it again.
    regions_.emplace(candidate, length);
    return candidate;
}

// Only the exact start offset that allocate returned frees a region.
bool Device::release(uint64_t offset) {
    return regions_.erase(offset) == 1;
}

// Because allocate refuses zero lengths, 0 here always means no region starts at offset.
uint64_t Device::allocatedLength(uint64_t offset) const {
    auto found = regions_.find(offset);
    return found == regions_.end() ? 0 : found->second;
}

// Another process can open this path (for example through CAMDEV_MEMORY_CAM0) and reach the same
// file while this process keeps fd_ open, e.g. "/proc/1234/fd/7".
std::string Device::sharedPath() const {
    return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_);
}

}  // namespace camdev
