// The simulated driver's state: nodes, descriptors, mappings, injected failures, the call log,
// and the dispatch of requests to their handlers.
#include "camdev/Simulator.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "EnvironmentConfig.h"
#include "Interposition.h"
#include "RealCalls.h"

namespace camdev {

namespace detail {
std::atomic<int> trackedDescriptors{0};
std::atomic<int> trackedMappings{0};
std::atomic<int> presentDevices{0};
std::atomic<bool> copyThroughPipe{false};
}  // namespace detail

namespace {

std::string hex(const std::vector<uint8_t>& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0xF];
    }
    return text;
}

// A pipe that caller memory is copied through where process_vm_readv/writev are missing (qemu
// user emulation, seccomp filters): the kernel (or the emulator) checks the caller's address on
// write and read and answers EFAULT instead of crashing. One per process, used under the
// simulator's lock.
class CopyPipe {
public:
    bool fromCaller(uintptr_t address, std::vector<uint8_t>& bytes) {
        if (!ready()) {
            return false;
        }
        ssize_t written =
            real::write(fds_[1], reinterpret_cast<const void*>(address), bytes.size());
        if (written != static_cast<ssize_t>(bytes.size())) {
            drain(written > 0 ? static_cast<size_t>(written) : 0);
            return false;
        }
        return readAll(bytes.data(), bytes.size());
    }

    bool toCaller(uintptr_t address, const std::vector<uint8_t>& bytes) {
        if (!ready()) {
            return false;
        }
        if (real::write(fds_[1], bytes.data(), bytes.size()) !=
            static_cast<ssize_t>(bytes.size())) {
            return false;
        }
        ssize_t copied = real::read(fds_[0], reinterpret_cast<void*>(address), bytes.size());
        if (copied != static_cast<ssize_t>(bytes.size())) {
            drain(bytes.size() - (copied > 0 ? static_cast<size_t>(copied) : 0));
            return false;
        }
        return true;
    }

private:
    bool ready() {
        if (owner_ == getpid()) {
            return true;
        }
        // A forked child gets a pipe of its own.
        if (pipe2(fds_, O_CLOEXEC) != 0) {
            return false;
        }
        fcntl(fds_[1], F_SETPIPE_SZ, 1 << 16);
        owner_ = getpid();
        return true;
    }
    bool readAll(uint8_t* data, size_t length) {
        while (length > 0) {
            ssize_t n = real::read(fds_[0], data, length);
            if (n <= 0) {
                return false;
            }
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }
    void drain(size_t length) {
        uint8_t scratch[256];
        while (length > 0) {
            ssize_t n = real::read(fds_[0], scratch, std::min(length, sizeof(scratch)));
            if (n <= 0) {
                return;
            }
            length -= static_cast<size_t>(n);
        }
    }

    int fds_[2] = {-1, -1};
    pid_t owner_ = 0;
};

CopyPipe& copyPipe() {
    static CopyPipe* pipe = new CopyPipe;
    return *pipe;
}

bool vmCopyMissing(ssize_t copied) {
    return copied < 0 && (errno == ENOSYS || errno == EPERM);
}

// Copies between the caller's memory and the driver like copy_from_user/copy_to_user: an
// address the caller cannot access gives EFAULT instead of a crash.
bool copyFromCaller(uintptr_t address, std::vector<uint8_t>& bytes) {
    if (detail::copyThroughPipe) {
        return copyPipe().fromCaller(address, bytes);
    }
    struct iovec local {
        bytes.data(), bytes.size()
    };
    struct iovec remote {
        reinterpret_cast<void*>(address), bytes.size()
    };
    ssize_t copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (copied == static_cast<ssize_t>(bytes.size())) {
        return true;
    }
    return vmCopyMissing(copied) && copyPipe().fromCaller(address, bytes);
}

bool copyToCaller(uintptr_t address, const std::vector<uint8_t>& bytes) {
    if (detail::copyThroughPipe) {
        return copyPipe().toCaller(address, bytes);
    }
    struct iovec local {
        const_cast<uint8_t*>(bytes.data()), bytes.size()
    };
    struct iovec remote {
        reinterpret_cast<void*>(address), bytes.size()
    };
    ssize_t copied = process_vm_writev(getpid(), &local, 1, &remote, 1, 0);
    if (copied == static_cast<ssize_t>(bytes.size())) {
        return true;
    }
    return vmCopyMissing(copied) && copyPipe().toCaller(address, bytes);
}

}  // namespace

std::string CallRecord::toString() const {
    char head[256];
    std::snprintf(head, sizeof(head),
                  "%llu %s %s fd=%d request=0x%08lx argument=0x%llx offset=%llu length=%llu "
                  "result=%ld errno=%d",
                  static_cast<unsigned long long>(sequence), operationName(operation),
                  device.name().c_str(), fd, request, static_cast<unsigned long long>(argument),
                  static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length),
                  result, error);
    std::string text = head;
    if (!name.empty()) {
        text += " name=" + name;
    }
    if (!input.empty()) {
        text += " in=" + hex(input);
    }
    if (!output.empty()) {
        text += " out=" + hex(output);
    }
    return text;
}

struct Simulator::State {
    std::recursive_mutex mutex;
    Config config;
    std::map<DeviceId, std::unique_ptr<Device>> devices;
    std::optional<std::vector<uint8_t>> devicetree;
    std::unordered_map<int, std::shared_ptr<OpenFile>> descriptors;
    std::vector<Mapping> mappings;
    std::vector<InjectedFailure> failures;
    std::deque<CallRecord> calls;
    uint64_t nextSequence = 1;
    int logFd = -1;
    std::map<int, Observer> observers;
    int nextObserver = 1;
    std::map<std::pair<DeviceKind, unsigned long>, RequestEntry> overrides;
    uint64_t overrideGeneration = 1;

    void publishCounts() {
        detail::trackedDescriptors.store(static_cast<int>(descriptors.size()));
        detail::trackedMappings.store(static_cast<int>(mappings.size()));
        detail::presentDevices.store(static_cast<int>(devices.size()));
    }

    Device* findDevice(const DeviceId& id) {
        auto found = devices.find(id);
        return found == devices.end() ? nullptr : found->second.get();
    }

    Device& createDevice(const DeviceId& id) {
        if (Device* existing = findDevice(id)) {
            return *existing;
        }
        std::string shared;
        if (auto found = config.sharedMemory.find(id); found != config.sharedMemory.end()) {
            shared = found->second;
        }
        auto device = std::make_unique<Device>(id, config.memorySize, shared);
        Device& result = *device;
        devices.emplace(id, std::move(device));
        publishCounts();
        return result;
    }

    std::optional<int> takeFailure(Operation operation, unsigned long request,
                                   const DeviceId& device) {
        for (auto it = failures.begin(); it != failures.end(); ++it) {
            if (it->operation != operation ||
                (operation == Operation::ioctl && it->request != request) ||
                (it->device && *it->device != device)) {
                continue;
            }
            int error = it->error;
            if (it->repeat == Repeat::once) {
                failures.erase(it);
            }
            return error;
        }
        return std::nullopt;
    }

    void record(CallRecord call) {
        int savedErrno = errno;
        call.sequence = nextSequence++;
        if (logFd >= 0) {
            std::string line = call.toString() + "\n";
            // One write per line keeps lines whole when processes share the file (O_APPEND).
            ssize_t ignored = real::write(logFd, line.data(), line.size());
            (void)ignored;
        }
        calls.push_back(call);
        while (config.callLogLimit != 0 && calls.size() > config.callLogLimit) {
            calls.pop_front();
        }
        auto observersNow = observers;  // an observer may remove itself
        for (auto& [id, observer] : observersNow) {
            observer(call);
        }
        errno = savedErrno;
    }

    // The open file behind a descriptor: a tracked one whose memory still matches, or (adopt)
    // a descriptor that reached the process another way (SCM_RIGHTS, a raw dup syscall).
    std::shared_ptr<OpenFile> lookup(int fd, bool adopt) {
        if (fd < 0) {
            return nullptr;
        }
        auto found = descriptors.find(fd);
        if (found == descriptors.end() && !adopt) {
            return nullptr;  // ordinary files cost no extra system call
        }
        struct stat info {};
        const bool statted = fstat(fd, &info) == 0;
        if (found != descriptors.end()) {
            Device* device = findDevice(found->second->device());
            if (statted && device && device->isMemoryOf(info.st_dev, info.st_ino)) {
                return found->second;
            }
            // Closed behind our back (close_range, a raw syscall) and maybe reused.
            descriptors.erase(found);
            publishCounts();
        }
        if (!adopt || !statted) {
            return nullptr;
        }
        for (auto& [id, device] : devices) {
            if (device->isMemoryOf(info.st_dev, info.st_ino)) {
                int flags = fcntl(fd, F_GETFL);
                auto file = std::make_shared<OpenFile>(id, flags < 0 ? O_RDWR : flags);
                descriptors[fd] = file;
                publishCounts();
                return file;
            }
        }
        return nullptr;
    }

    bool findHandler(DeviceKind kind, unsigned long number, RequestEntry& entry) {
        auto found = overrides.find(std::make_pair(kind, number));
        if (found != overrides.end()) {
            entry = found->second;
            return true;
        }
        return requestTable().find(kind, number, entry);
    }

    void applyConfig(const Config& newConfig) {
        config = newConfig;
        devices.clear();
        descriptors.clear();
        mappings.clear();
        overrides.clear();
        ++overrideGeneration;
        observers.clear();
        calls.clear();
        failures = config.failures;
        devicetree = config.devicetreeGpuHeapSize;
        if (logFd >= 0) {
            real::close(logFd);
            logFd = -1;
        }
        if (!config.callLogFile.empty()) {
            logFd = real::open(config.callLogFile.c_str(),
                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (logFd < 0) {
                std::fprintf(stderr, "camdev: cannot write the call log %s: %s\n",
                             config.callLogFile.c_str(), std::strerror(errno));
            }
        }
        publishCounts();
        for (int number : config.cams) {
            createDevice({DeviceKind::cam, number});
        }
        for (int number : config.ods) {
            createDevice({DeviceKind::od, number});
        }
    }
};

Simulator::Simulator() : state_(std::make_unique<State>()) {}

Simulator& Simulator::instance() {
    // Never destroyed: calls keep arriving from other libraries while the process exits.
    static Simulator* simulator = [] {
        auto* created = new Simulator;
        created->resetFromEnvironment();
        return created;
    }();
    return *simulator;
}

void Simulator::reset(const Config& config) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    state_->applyConfig(config);
}

void Simulator::resetFromEnvironment() {
    std::vector<std::string> warnings;
    Config config = detail::configFromEnvironment(
        [](const char* name) -> const char* { return std::getenv(name); }, warnings);
    for (const auto& warning : warnings) {
        std::fprintf(stderr, "camdev: %s\n", warning.c_str());
    }
    try {
        reset(config);
    } catch (const std::exception& error) {
        // A preloaded process must not die of a bad setting: it runs without simulated nodes.
        std::fprintf(stderr, "camdev: cannot set up the simulated devices: %s\n", error.what());
        reset(Config{});
    }
}

Device* Simulator::device(DeviceKind kind, int number) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    return state_->findDevice({kind, number});
}

Device& Simulator::cam(int number) {
    if (Device* found = device(DeviceKind::cam, number)) {
        return *found;
    }
    throw std::out_of_range("no /dev/cam" + std::to_string(number));
}

Device& Simulator::od(int number) {
    if (Device* found = device(DeviceKind::od, number)) {
        return *found;
    }
    throw std::out_of_range("no /dev/od" + std::to_string(number));
}

Device& Simulator::addDevice(DeviceKind kind, int number) {
    if (kind == DeviceKind::devicetree || number < 0) {
        throw std::invalid_argument("only /dev/camN and /dev/odN are devices");
    }
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    return state_->createDevice({kind, number});
}

void Simulator::removeDevice(DeviceKind kind, int number) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    state_->devices.erase({kind, number});
    state_->publishCounts();
}

void Simulator::setDevicetreeGpuHeapSize(std::optional<uint32_t> bytes) {
    if (!bytes) {
        setDevicetreeContent(std::nullopt);
        return;
    }
    Config config;
    config.gpuHeapSize(*bytes);
    setDevicetreeContent(config.devicetreeGpuHeapSize);
}

void Simulator::setDevicetreeContent(std::optional<std::vector<uint8_t>> bytes) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    state_->devicetree = std::move(bytes);
}

void Simulator::fail(const InjectedFailure& failure) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    state_->failures.push_back(failure);
}

void Simulator::failRequest(unsigned long request, int error, Repeat repeat,
                            std::optional<DeviceId> device) {
    fail(InjectedFailure{Operation::ioctl, request, error, repeat, device});
}

void Simulator::clearFailures() {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    state_->failures.clear();
}

std::vector<CallRecord> Simulator::calls() const {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    return {state_->calls.begin(), state_->calls.end()};
}

std::vector<CallRecord> Simulator::requests(unsigned long request) const {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    std::vector<CallRecord> found;
    for (const auto& call : state_->calls) {
        if (call.operation == Operation::ioctl && call.request == request) {
            found.push_back(call);
        }
    }
    return found;
}

void Simulator::clearCalls() {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    state_->calls.clear();
}

std::vector<Mapping> Simulator::mappings() const {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    return state_->mappings;
}

int Simulator::openDescriptors(const DeviceId& device) const {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    return static_cast<int>(
        std::count_if(state_->descriptors.begin(), state_->descriptors.end(),
                      [&](const auto& entry) { return entry.second->device() == device; }));
}

int Simulator::addObserver(Observer observer) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    int id = state_->nextObserver++;
    state_->observers.emplace(id, std::move(observer));
    return id;
}

void Simulator::removeObserver(int id) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    state_->observers.erase(id);
}

Simulator::Override::Override(DeviceKind kind, unsigned long number, uint64_t generation)
    : kind_(kind), number_(number), generation_(generation), active_(true) {}

Simulator::Override::Override(Override&& other) noexcept {
    *this = std::move(other);
}

Simulator::Override& Simulator::Override::operator=(Override&& other) noexcept {
    if (this != &other) {
        this->~Override();
        kind_ = other.kind_;
        number_ = other.number_;
        generation_ = other.generation_;
        active_ = other.active_;
        other.active_ = false;
    }
    return *this;
}

Simulator::Override::~Override() {
    if (!active_) {
        return;
    }
    active_ = false;
    State& state = Simulator::instance().state();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    if (state.overrideGeneration == generation_) {
        state.overrides.erase(std::make_pair(kind_, number_));
    }
}

Simulator::Override Simulator::overrideRequest(RequestEntry entry) {
    if (!entry.handler) {
        throw std::invalid_argument("request override without a handler");
    }
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    auto key = std::make_pair(entry.kind, entry.number);
    state_->overrides[key] = std::move(entry);
    return Override(key.first, key.second, state_->overrideGeneration);
}

std::vector<std::string> Simulator::childEnvironment() {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    Config config;
    config.memorySize = state_->config.memorySize;
    config.devicetreeGpuHeapSize = state_->devicetree;
    for (const auto& [id, device] : state_->devices) {
        (id.kind == DeviceKind::cam ? config.cams : config.ods).push_back(id.number);
        config.sharedMemory[id] = device->sharedPath();
    }
    return detail::environmentFor(config);
}

std::recursive_mutex& Simulator::mutex() {
    return state_->mutex;
}

// ---- the hooks of the interposed entry points ----

namespace detail {

namespace {

using State = Simulator::State;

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

}  // namespace

long openNode(const DeviceId& node, int flags) {
    State& state = Simulator::instance().state();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    CallRecord call;
    call.operation = Operation::open;
    call.device = node;
    call.argument = static_cast<uintptr_t>(static_cast<unsigned>(flags));
    long result;
    if (auto injected = state.takeFailure(Operation::open, 0, node)) {
        result = -*injected;
    } else if (node.kind == DeviceKind::devicetree) {
        result = openDevicetree(state, flags);
    } else if (Device* device = state.findDevice(node); device == nullptr) {
        result = -ENOENT;
    } else if ((flags & O_CREAT) && (flags & O_EXCL)) {
        result = -EEXIST;
    } else if (flags & O_DIRECTORY) {
        result = -ENOTDIR;
    } else {
        // A new open file of the device memory: mmap on it is real shared memory, and close,
        // dup and fcntl behave as on any descriptor.
        const std::string path = "/proc/self/fd/" + std::to_string(device->memoryFd());
        int fd = real::open(path.c_str(), (flags & O_ACCMODE) | (flags & (O_CLOEXEC | O_NONBLOCK)));
        if (fd < 0) {
            result = -errno;
        } else {
            state.descriptors[fd] = std::make_shared<OpenFile>(node, flags);
            state.publishCounts();
            result = fd;
        }
    }
    call.fd = result >= 0 ? static_cast<int>(result) : -1;
    call.result = result >= 0 ? result : -1;
    call.error = result >= 0 ? 0 : static_cast<int>(-result);
    state.record(call);
    return result;
}

Served ioctlFd(int fd, unsigned long request, uintptr_t argument) {
    State& state = Simulator::instance().state();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    auto file = state.lookup(fd, true);
    if (!file) {
        return {};
    }
    Device* device = state.findDevice(file->device());
    CallRecord call;
    call.operation = Operation::ioctl;
    call.device = file->device();
    call.fd = fd;
    call.request = request;
    call.argument = argument;
    long result;
    RequestEntry entry;
    if (auto injected = state.takeFailure(Operation::ioctl, request, file->device())) {
        result = -*injected;
    } else if (!state.findHandler(file->device().kind, request, entry)) {
        result = -ENOTTY;
    } else {
        call.name = entry.name;
        const size_t size = entry.recordSize();
        std::vector<uint8_t> bytes(size);
        if (size != 0 && !copyFromCaller(argument, bytes)) {
            result = -EFAULT;
        } else {
            call.input = bytes;
            Request handled(*device, *file, request, argument, size != 0 ? &bytes : nullptr);
            try {
                result = entry.handler(handled);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "camdev: handler %s (0x%08lx) failed: %s\n",
                             entry.name.c_str(), request, error.what());
                result = -EIO;
            } catch (...) {
                std::fprintf(stderr, "camdev: handler %s (0x%08lx) failed\n", entry.name.c_str(),
                             request);
                result = -EIO;
            }
            if (result >= 0 && size != 0) {
                // Only changed records are written back: the caller may pass read-only memory
                // for a record the driver only reads.
                if (bytes != call.input && !copyToCaller(argument, bytes)) {
                    result = -EFAULT;
                } else {
                    call.output = bytes;
                }
            }
        }
    }
    if (result > INT_MAX) {
        result = INT_MAX;
    }
    call.result = result >= 0 ? result : -1;
    call.error = result >= 0 ? 0 : static_cast<int>(-result);
    state.record(call);
    return {true, result};
}

Served readFd(int fd, size_t length, Operation operation) {
    State& state = Simulator::instance().state();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    auto file = state.lookup(fd, false);
    if (!file) {
        return {};
    }
    CallRecord call;
    call.operation = operation;
    call.device = file->device();
    call.fd = fd;
    call.length = length;
    call.result = -1;
    call.error = EINVAL;  // the driver has no read or write operation
    state.record(call);
    return {true, -EINVAL};
}

Served fsyncFd(int fd) {
    State& state = Simulator::instance().state();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    auto file = state.lookup(fd, false);
    if (!file) {
        return {};
    }
    CallRecord call;
    call.operation = Operation::fsync;
    call.device = file->device();
    call.fd = fd;
    long result = 0;
    if (auto injected = state.takeFailure(Operation::fsync, 0, call.device)) {
        result = -*injected;
    }
    call.result = result >= 0 ? result : -1;
    call.error = result >= 0 ? 0 : static_cast<int>(-result);
    state.record(call);
    return {true, result};
}

ServedMapping mmapFd(void* address, size_t length, int protection, int flags, int fd,
                     int64_t offset) {
    State& state = Simulator::instance().state();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    auto file = state.lookup(fd, true);
    if (!file) {
        return {};
    }
    Device* device = state.findDevice(file->device());
    CallRecord call;
    call.operation = Operation::mmap;
    call.device = file->device();
    call.fd = fd;
    call.offset = static_cast<uint64_t>(offset);
    call.length = length;
    ServedMapping served{true, MAP_FAILED, 0};
    if (auto injected = state.takeFailure(Operation::mmap, 0, file->device())) {
        served.error = *injected;
    } else if (offset < 0 || length == 0 ||
               !device->contains(static_cast<uint64_t>(offset), length)) {
        served.error = EINVAL;  // outside what the driver handed out
    } else {
        void* mapped = real::mmap(address, length, protection, flags, fd, offset);
        if (mapped == MAP_FAILED) {
            served.error = errno;
        } else {
            served.address = mapped;
            state.mappings.push_back({file->device(), reinterpret_cast<uintptr_t>(mapped), length,
                                      static_cast<uint64_t>(offset)});
            state.publishCounts();
        }
    }
    call.argument = reinterpret_cast<uintptr_t>(served.address);
    call.result = served.error == 0 ? 0 : -1;
    call.error = served.error;
    state.record(call);
    return served;
}

bool substitutePollFds(const struct pollfd* fds, size_t count, std::vector<struct pollfd>& out) {
    State& state = Simulator::instance().state();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    bool substituted = false;
    for (size_t i = 0; i < count; ++i) {
        auto file = state.lookup(fds[i].fd, false);
        Device* device = file ? state.findDevice(file->device()) : nullptr;
        if (device == nullptr || !device->readinessModelled()) {
            continue;
        }
        if (!substituted) {
            out.assign(fds, fds + count);
            substituted = true;
        }
        out[i].fd = device->readyFd();
        out[i].events = static_cast<short>(fds[i].events & (POLLIN | POLLRDNORM));
    }
    return substituted;
}

int closeFd(int fd, int (*realClose)(int)) {
    State& state = Simulator::instance().state();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    auto file = state.lookup(fd, false);
    if (!file) {
        return realClose(fd);
    }
    CallRecord call;
    call.operation = Operation::close;
    call.device = file->device();
    call.fd = fd;
    int result;
    int error = 0;
    if (auto injected = state.takeFailure(Operation::close, 0, call.device)) {
        // Like a driver's release failing: the descriptor is gone all the same.
        realClose(fd);
        result = -1;
        error = *injected;
    } else {
        result = realClose(fd);
        error = result < 0 ? errno : 0;
    }
    state.descriptors.erase(fd);
    state.publishCounts();
    call.result = result;
    call.error = error;
    state.record(call);
    errno = error != 0 ? error : errno;
    return result;
}

int munmapRange(void* address, size_t length, int (*realMunmap)(void*, size_t)) {
    State& state = Simulator::instance().state();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    int result = realMunmap(address, length);
    if (result != 0) {
        return result;
    }
    int savedErrno = errno;
    long page = sysconf(_SC_PAGESIZE);
    const uint64_t pageSize = page > 0 ? static_cast<uint64_t>(page) : 4096;
    const uint64_t start = reinterpret_cast<uintptr_t>(address);
    const uint64_t end =
        start + (static_cast<uint64_t>(length) + pageSize - 1) / pageSize * pageSize;
    std::vector<Mapping> kept;
    std::vector<DeviceId> touched;
    for (const auto& mapping : state.mappings) {
        const uint64_t mapStart = mapping.address;
        const uint64_t mapEnd = mapping.address + mapping.length;
        if (mapEnd <= start || mapStart >= end) {
            kept.push_back(mapping);
            continue;
        }
        if (std::find(touched.begin(), touched.end(), mapping.device) == touched.end()) {
            touched.push_back(mapping.device);
        }
        if (mapStart < start) {
            kept.push_back({mapping.device, mapping.address, start - mapStart, mapping.offset});
        }
        if (mapEnd > end) {
            kept.push_back({mapping.device, static_cast<uintptr_t>(end), mapEnd - end,
                            mapping.offset + (end - mapStart)});
        }
    }
    state.mappings = std::move(kept);
    state.publishCounts();
    for (const auto& device : touched) {
        CallRecord call;
        call.operation = Operation::munmap;
        call.device = device;
        call.argument = reinterpret_cast<uintptr_t>(address);
        call.length = length;
        state.record(call);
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
    state.descriptors.erase(newFd);  // dup2 over a device descriptor closed it
    auto found = state.descriptors.find(oldFd);
    if (found != state.descriptors.end()) {
        state.descriptors[newFd] = found->second;
        CallRecord call;
        call.operation = Operation::dup;
        call.device = found->second->device();
        call.fd = newFd;
        call.argument = static_cast<uintptr_t>(oldFd);
        call.result = newFd;
        state.record(call);
    }
    state.publishCounts();
}

}  // namespace detail

}  // namespace camdev
