// The simulated driver as a test sees it: configuration, devices, injected failures, the call
// log, mappings and request overrides, each taken under the simulator's lock.
#include "camdev/Simulator.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "EnvironmentConfig.h"
#include "Interposition.h"
#include "SimulatorState.h"

namespace camdev {

namespace detail {
std::atomic<int> trackedDescriptors{0};
std::atomic<int> trackedMappings{0};
// Kept equal to the size of the device map: each create, remove and reconfiguration below stores
// the new count, so it can be read without the simulator's lock.
std::atomic<int> presentDevices{0};
}  // namespace detail

// Only looks the id up and never creates a device. The map keeps ownership, so the pointer is
// valid until the device is removed or the simulator is reset.
Device* Simulator::State::findDevice(const DeviceId& id) {
    auto found = devices.find(id);
    return found == devices.end() ? nullptr : found->second.get();
}

// Calling this again with the same id returns the existing device unchanged. The configured shared
// memory path and wake are therefore only applied when the device is first created.
Device& Simulator::State::createDevice(const DeviceId& id) {
    if (Device* existing = findDevice(id)) {
        return *existing;
    }
    std::string shared;
    if (auto found = config.sharedMemory.find(id); found != config.sharedMemory.end()) {
        shared = found->second;
    }
    // The shared path stays empty when the configuration names none for this id.
    auto device = std::make_unique<Device>(id, config.memorySize, shared);
    if (auto found = config.sharedWake.find(id); found != config.sharedWake.end()) {
        device->adoptWake(found->second);
    }
    // The reference is taken before the move. Moving a unique_ptr keeps the object's address, so
    // the reference stays valid after the emplace.
    Device& result = *device;
    devices.emplace(id, std::move(device));
    detail::presentDevices.store(static_cast<int>(devices.size()));
    return result;
}

// Removing an id that is not present does nothing. Otherwise the device is destroyed with its
// unique_ptr, and any Device& handed out earlier for it no longer refers to a live object.
void Simulator::State::removeDevice(const DeviceId& id) {
    devices.erase(id);
    detail::presentDevices.store(static_cast<int>(devices.size()));
}

// The first matching failure in insertion order wins. The request number is only compared for
// ioctl, and a failure without a device matches every device. Example: a `once` EIO and then a
// repeating EBUSY on the same request: the first call gets EIO and removes it, and later calls get
// EBUSY.
std::optional<int> Simulator::State::takeFailure(Operation operation, unsigned long request,
                                                 const DeviceId& device) {
    for (auto it = failures.begin(); it != failures.end(); ++it) {
        if (it->operation != operation ||
            (operation == Operation::ioctl && it->request != request) ||
            (it->device && *it->device != device)) {
            continue;
        }
        int error = it->error;
        if (it->repeat == Repeat::once) {
            // Erasing invalidates the iterator, which is harmless only because the function
            // returns right after.
            failures.erase(it);
        }
        return error;
    }
    return std::nullopt;
}

// An override shadows the request-table entry of the same kind and number. The entry is copied
// out, so the caller's copy outlives later changes to the map.
bool Simulator::State::findHandler(DeviceKind kind, unsigned long number, RequestEntry& entry) {
    auto found = overrides.find(std::make_pair(kind, number));
    if (found != overrides.end()) {
        entry = found->second;
        return true;
    }
    return requestTable().find(kind, number, entry);
}

// The configuration must be replaced before the devices are created, because createDevice reads
// its memory size, shared paths and wakes. Injected failures are replaced by the configured list,
// not appended to it.
void Simulator::State::applyConfig(const Config& newConfig) {
    config = newConfig;
    devices.clear();
    detail::presentDevices.store(0);
    descriptors.clear();
    overrides.clear();
    // Handles from earlier overrides keep the old generation. Their destructors then leave the map
    // alone instead of erasing an override set up after this reset.
    ++overrideGeneration;
    log.reset(config.callLogLimit, config.callLogFile);
    failures = config.failures;
    devicetree = config.devicetreeGpuHeapSize;
    // Duplicate numbers collapse into one device, since createDevice returns an existing one.
    for (int number : config.cams) {
        createDevice({DeviceKind::cam, number});
    }
    for (int number : config.ods) {
        createDevice({DeviceKind::od, number});
    }
}

Simulator::Simulator() : state_(std::make_unique<State>()) {}

// The function-local static is initialised once, even when several threads call concurrently. The
// first call also configures the simulator from the environment.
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

// The configuration is parsed from the process environment through getenv. Each warning is printed
// to stderr prefixed with "camdev:", and parsing continues.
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
        // A default Config is known to apply, so this second reset is outside the try.
        reset(Config{});
    }
}

// Returns null when the device is absent. The pointer is released from the lock and is only valid
// until the device is removed or the simulator is reset.
Device* Simulator::device(DeviceKind kind, int number) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    return state_->findDevice({kind, number});
}

// A missing device is an error here. For example, cam(3) without that device throws out_of_range
// with "no /dev/cam3".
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

// The arguments are checked before the lock is taken. An existing device with this kind and number
// is returned as it is.
Device& Simulator::addDevice(DeviceKind kind, int number) {
    if (kind == DeviceKind::devicetree || number < 0) {
        throw std::invalid_argument("only /dev/camN and /dev/odN are devices");
    }
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    return state_->createDevice({kind, number});
}

void Simulator::removeDevice(DeviceKind kind, int number) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    state_->removeDevice({kind, number});
}

// The size goes through a scratch Config's gpuHeapSize, so the bytes are encoded exactly as with
// environment configuration. An empty optional removes the content.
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

// Appended at the end, so an earlier failure matching the same call takes precedence.
void Simulator::fail(const InjectedFailure& failure) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    state_->failures.push_back(failure);
}

// With no device, the failure applies to this request on every device.
void Simulator::failRequest(unsigned long request, int error, Repeat repeat,
                            std::optional<DeviceId> device) {
    fail(InjectedFailure{Operation::ioctl, request, error, repeat, device});
}

void Simulator::clearFailures() {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    state_->failures.clear();
}

// Returns a copy of the records, so it can be read after the lock is released.
std::vector<CallRecord> Simulator::calls() const {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    return state_->log.all();
}

std::vector<CallRecord> Simulator::requests(unsigned long request) const {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    return state_->log.requests(request);
}

void Simulator::clearCalls() {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    state_->log.clear();
}

std::vector<Mapping> Simulator::mappings() const {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    return state_->descriptors.mappings();
}

int Simulator::openDescriptors(const DeviceId& device) const {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    return state_->descriptors.countOf(device);
}

// The returned id is the key that removeObserver takes.
int Simulator::addObserver(Observer observer) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    return state_->log.addObserver(std::move(observer));
}

void Simulator::removeObserver(int id) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    state_->log.removeObserver(id);
}

Simulator::Override::Override(DeviceKind kind, unsigned long number, uint64_t generation)
    : kind_(kind), number_(number), generation_(generation), active_(true) {}

Simulator::Override::Override(Override&& other) noexcept {
    *this = std::move(other);
}

// The destructor body first drops the override this handle held. Then the handle takes over the
// other's key and generation, and the source is deactivated so that only one handle erases the
// entry.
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

// The state is reached through instance(), as the handle stores no pointer to it. Example: a
// handle made at generation 1 is destroyed after a reset raised it to 2; 2 differs from 1, so the
// map is left untouched.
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

// A second override of the same kind and number replaces the first. Destroying either handle then
// removes whichever entry is installed, since both carry the same generation.
Simulator::Override Simulator::overrideRequest(RequestEntry entry) {
    if (!entry.handler) {
        throw std::invalid_argument("request override without a handler");
    }
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    auto key = std::make_pair(entry.kind, entry.number);
    state_->overrides[key] = std::move(entry);
    return Override(key.first, key.second, state_->overrideGeneration);
}

// Only the memory size, the devicetree content and the present devices with their shared paths and
// wakes are carried over. Failures, overrides and call-log settings stay at their Config defaults.
std::vector<std::string> Simulator::childEnvironment() {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    Config config;
    config.memorySize = state_->config.memorySize;
    config.devicetreeGpuHeapSize = state_->devicetree;
    for (const auto& [id, device] : state_->devices) {
        (id.kind == DeviceKind::cam ? config.cams : config.ods).push_back(id.number);
        config.sharedMemory[id] = device->sharedPath();
        config.sharedWake[id] = device->shareWake();
    }
    return detail::environmentFor(config);
}

// Callers such as PipelineDriver hold this lock across several steps. Because the mutex is
// recursive, simulator calls made while it is held do not deadlock.
std::recursive_mutex& Simulator::mutex() {
    return state_->mutex;
}

}  // namespace camdev
