// The simulated camera kernel driver as a test sees it: which nodes exist, the devicetree value,
// injected errors, device memory, the log of every call and hooks on requests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camdev/Device.h"
#include "camdev/Request.h"
#include "camdev/Types.h"

namespace camdev {

// An error the driver answers instead of doing the work.
struct InjectedFailure {
    Operation operation = Operation::ioctl;
    unsigned long request = 0;  // ioctl only
    int error = 0;              // errno value
    Repeat repeat = Repeat::once;
    std::optional<DeviceId> device;  // any device when empty
};

struct Config {
    std::vector<int> cams;  // present /dev/camN
    std::vector<int> ods;   // present /dev/odN
    // Content of the devicetree GPU heap size file; absent file when empty.
    std::optional<std::vector<uint8_t>> devicetreeGpuHeapSize;
    uint64_t memorySize = 64ull << 20;  // per device, sparse
    size_t callLogLimit = 4096;         // oldest records are dropped beyond it
    std::string callLogFile;            // every record is also appended here as a line
    // Memory of a device created by another process (see Device), by device.
    std::map<DeviceId, std::string> sharedMemory;
    // The inherited descriptor another process wakes this process's polls on a device through
    // (Device::adoptWake), by device.
    std::map<DeviceId, int> sharedWake;
    std::vector<InjectedFailure> failures;

    // Sets the devicetree file to the 4-byte big-endian value.
    Config& gpuHeapSize(uint32_t bytes);
};

struct CallRecord {
    uint64_t sequence = 0;
    Operation operation = Operation::open;
    DeviceId device;
    int fd = -1;
    unsigned long request = 0;    // ioctl
    uintptr_t argument = 0;       // ioctl: raw argument; mmap: mapped address
    uint64_t offset = 0;          // mmap
    uint64_t length = 0;          // mmap, munmap, read, write
    std::vector<uint8_t> input;   // record as the caller passed it (pointer requests)
    std::vector<uint8_t> output;  // record as handed back (pointer requests that succeeded)
    long result = 0;
    int error = 0;     // errno when the call failed
    std::string name;  // handler name of a known request

    std::string toString() const;
};

struct Mapping {
    DeviceId device;
    uintptr_t address = 0;
    uint64_t length = 0;
    uint64_t offset = 0;
};

class Simulator {
public:
    // The one simulator of the process. Configured from the environment (CAMDEV_*) when first
    // used; tests reconfigure it with reset().
    static Simulator& instance();

    // Forgets every device, descriptor, mapping record, failure, hook and call record, then
    // applies the configuration. Descriptors still open stay valid files but are no longer
    // served (their requests fail with ENOTTY).
    void reset(const Config& config);
    void resetFromEnvironment();

    // nullptr when the node does not exist.
    Device* device(DeviceKind kind, int number);
    // Throws std::out_of_range when the node does not exist.
    Device& cam(int number);
    Device& od(int number);
    // Makes a node exist (or disappear) from now on.
    Device& addDevice(DeviceKind kind, int number);
    void removeDevice(DeviceKind kind, int number);

    void setDevicetreeGpuHeapSize(std::optional<uint32_t> bytes);
    void setDevicetreeContent(std::optional<std::vector<uint8_t>> bytes);

    void fail(const InjectedFailure& failure);
    // Shorthand: the ioctl `request` fails with `error`.
    void failRequest(unsigned long request, int error, Repeat repeat = Repeat::once,
                     std::optional<DeviceId> device = {});
    void clearFailures();

    std::vector<CallRecord> calls() const;
    // Only the ioctl records of one request number.
    std::vector<CallRecord> requests(unsigned long request) const;
    void clearCalls();

    std::vector<Mapping> mappings() const;
    // Open descriptors of a device in this process.
    int openDescriptors(const DeviceId& device) const;

    // Called after every call record is made, under the simulator's lock: may change device
    // memory "as the driver would" (mark a submitted buffer done, fill the next one, ...).
    using Observer = std::function<void(const CallRecord&)>;
    int addObserver(Observer observer);
    void removeObserver(int id);

    // Replaces (or adds) the handler of one request until the returned guard is destroyed or
    // reset() runs.
    class Override {
    public:
        Override() = default;
        Override(Override&& other) noexcept;
        Override& operator=(Override&& other) noexcept;
        ~Override();

    private:
        friend class Simulator;
        Override(DeviceKind kind, unsigned long number, uint64_t generation);
        DeviceKind kind_ = DeviceKind::cam;
        unsigned long number_ = 0;
        uint64_t generation_ = 0;
        bool active_ = false;
    };
    [[nodiscard]] Override overrideRequest(RequestEntry entry);

    // Environment entries ("NAME=value") that configure a preloaded child the same way: nodes
    // present, devicetree content, memory size, each device's memory shared by path, and the
    // descriptor each device wakes the child's polls through (inherited: start the child
    // after this call, with its descriptors left open across exec).
    std::vector<std::string> childEnvironment();

    // Hold while a test thread changes driver state that handlers also use.
    std::recursive_mutex& mutex();

    struct State;
    // Used by the interposed libc entry points.
    State& state() { return *state_; }

private:
    Simulator();
    std::unique_ptr<State> state_;
};

// A test fixture member: configures the simulator for one test and resets it to "nothing
// present" when the test ends.
class TestDriver {
public:
    explicit TestDriver(const Config& config = {}) { Simulator::instance().reset(config); }
    ~TestDriver() { Simulator::instance().reset(Config{}); }
    TestDriver(const TestDriver&) = delete;
    TestDriver& operator=(const TestDriver&) = delete;
    Simulator* operator->() { return &Simulator::instance(); }
    Simulator& operator*() { return Simulator::instance(); }
};

}  // namespace camdev
