// Device descriptors and mappings of this process.
#include "DescriptorTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "Interposition.h"

namespace camdev::detail {

// Every change to either container ends here, so the atomic counts always match the table's sizes.
void DescriptorTable::publishCounts() {
    trackedDescriptors.store(static_cast<int>(descriptors_.size()));
    trackedMappings.store(static_cast<int>(mappings_.size()));
}

// Negative fds give nullptr. A known fd is kept only if fstat still shows the device's memory file
// (same st_dev and st_ino). With adopt, an unknown fd that is such a file is recorded with its
// current status flags, or O_RDWR if fcntl fails.
std::shared_ptr<OpenFile> DescriptorTable::lookup(int fd, bool adopt, const DeviceMap& devices) {
    if (fd < 0) {
        return nullptr;
    }
    auto found = descriptors_.find(fd);
    if (found == descriptors_.end() && !adopt) {
        return nullptr;  // ordinary files cost no extra system call
    }
    struct stat info {};
    const bool statted = fstat(fd, &info) == 0;
    if (found != descriptors_.end()) {
        auto device = devices.find(found->second->device());
        if (statted && device != devices.end() &&
            device->second->isMemoryOf(info.st_dev, info.st_ino)) {
            return found->second;
        }
        // Closed behind our back (close_range, a raw syscall) and maybe reused.
        remove(fd);
    }
    // The stale entry was removed above, so a reused fd can still be adopted below as whichever
    // device it now belongs to.
    if (!adopt || !statted) {
        return nullptr;
    }
    // The first device whose memory matches wins.
    for (auto& [id, device] : devices) {
        if (device->isMemoryOf(info.st_dev, info.st_ino)) {
            int flags = fcntl(fd, F_GETFL);
            auto file = std::make_shared<OpenFile>(id, flags < 0 ? O_RDWR : flags);
            add(fd, file);
            return file;
        }
    }
    return nullptr;
}

// Replaces any earlier entry for the same fd.
void DescriptorTable::add(int fd, std::shared_ptr<OpenFile> file) {
    descriptors_[fd] = std::move(file);
    publishCounts();
}

void DescriptorTable::remove(int fd) {
    descriptors_.erase(fd);
    publishCounts();
}

// newFd is always forgotten first. Both fds then share one OpenFile, and a non-device oldFd
// returns nullptr and leaves newFd untracked.
std::shared_ptr<OpenFile> DescriptorTable::duplicate(int oldFd, int newFd) {
    descriptors_.erase(newFd);  // dup2 over a device descriptor closed it
    std::shared_ptr<OpenFile> file;
    auto found = descriptors_.find(oldFd);
    if (found != descriptors_.end()) {
        file = found->second;
        descriptors_[newFd] = file;
    }
    publishCounts();
    return file;
}

// Each duplicate counts separately, since every fd has its own entry.
int DescriptorTable::countOf(const DeviceId& device) const {
    return static_cast<int>(
        std::count_if(descriptors_.begin(), descriptors_.end(),
                      [&](const auto& entry) { return entry.second->device() == device; }));
}

void DescriptorTable::addMapping(const Mapping& mapping) {
    mappings_.push_back(mapping);
    publishCounts();
}

// The end is rounded up to whole pages but the start is not. With 4096-byte pages, a mapping at
// 0x10000 of 0x3000 bytes at offset 0, unmapped at 0x11000 for 1 byte (end 0x12000), leaves
// {0x10000, 0x1000, offset 0} and {0x12000, 0x1000, offset 0x2000}. Each device touched is
// returned once, in the order first met.
std::vector<DeviceId> DescriptorTable::unmap(uintptr_t address, size_t length) {
    long page = sysconf(_SC_PAGESIZE);
    const uint64_t pageSize = page > 0 ? static_cast<uint64_t>(page) : 4096;
    const uint64_t start = address;
    const uint64_t end =
        start + (static_cast<uint64_t>(length) + pageSize - 1) / pageSize * pageSize;
    std::vector<Mapping> kept;
    std::vector<DeviceId> touched;
    for (const auto& mapping : mappings_) {
        const uint64_t mapStart = mapping.address;
        const uint64_t mapEnd = mapping.address + mapping.length;
        // The ranges are half-open, so a mapping that only touches the edge is kept whole.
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
    mappings_ = std::move(kept);
    publishCounts();
    return touched;
}

// Drops every descriptor and mapping record without closing anything.
void DescriptorTable::clear() {
    descriptors_.clear();
    mappings_.clear();
    publishCounts();
}

}  // namespace camdev::detail
