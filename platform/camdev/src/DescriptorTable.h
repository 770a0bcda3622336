// What the process holds of the simulated devices: descriptors with their open files, and the
// live mappings of device memory. Keeps the counts the entry points test without the lock.
#pragma once

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "camdev/Device.h"
#include "camdev/Simulator.h"

namespace camdev::detail {

using DeviceMap = std::map<DeviceId, std::unique_ptr<Device>>;

class DescriptorTable {
public:
    // The open file behind a descriptor: a tracked one whose memory still matches, or (adopt)
    // a descriptor that reached the process another way (SCM_RIGHTS, a raw dup syscall).
    std::shared_ptr<OpenFile> lookup(int fd, bool adopt, const DeviceMap& devices);

    void add(int fd, std::shared_ptr<OpenFile> file);
    void remove(int fd);
    // After a dup onto newFd: newFd refers to what oldFd refers to (nothing when oldFd is not a
    // device descriptor); whatever newFd referred to is gone. The shared open file, or nullptr.
    std::shared_ptr<OpenFile> duplicate(int oldFd, int newFd);
    int countOf(const DeviceId& device) const;

    void addMapping(const Mapping& mapping);
    // Forgets the page-rounded range [address, address + length) of every mapping (splitting
    // one that reaches past it) and returns the devices that had memory there.
    std::vector<DeviceId> unmap(uintptr_t address, size_t length);
    const std::vector<Mapping>& mappings() const { return mappings_; }

    void clear();

private:
    void publishCounts();

    std::unordered_map<int, std::shared_ptr<OpenFile>> descriptors_;
    std::vector<Mapping> mappings_;
};

}  // namespace camdev::detail
