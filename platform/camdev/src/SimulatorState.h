// The simulator's state behind its one lock, shared by the public API (Simulator.cpp) and the
// served calls (ServedCalls.cpp).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "CallLog.h"
#include "DescriptorTable.h"
#include "camdev/Simulator.h"

namespace camdev {

struct Simulator::State {
    std::recursive_mutex mutex;
    Config config;
    detail::DeviceMap devices;
    std::optional<std::vector<uint8_t>> devicetree;
    detail::DescriptorTable descriptors;
    std::vector<InjectedFailure> failures;
    detail::CallLog log;
    std::map<std::pair<DeviceKind, unsigned long>, RequestEntry> overrides;
    uint64_t overrideGeneration = 1;

    Device* findDevice(const DeviceId& id);
    Device& createDevice(const DeviceId& id);
    void removeDevice(const DeviceId& id);
    // The injected failure of this call, if one matches (a `once` failure is used up).
    std::optional<int> takeFailure(Operation operation, unsigned long request,
                                   const DeviceId& device);
    // An override first, then the request table.
    bool findHandler(DeviceKind kind, unsigned long number, RequestEntry& entry);
    void applyConfig(const Config& newConfig);
};

}  // namespace camdev
