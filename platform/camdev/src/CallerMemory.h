// Copies between the caller's memory and the driver like copy_from_user/copy_to_user: an address
// the caller cannot access gives a failed copy (the call answers EFAULT) instead of a crash.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace camdev::detail {

class CallerMemory {
public:
    // Copies [address, address + length) of the caller into data; false when any of it cannot
    // be read.
    static bool read(uintptr_t address, void* data, size_t length);
    // Copies data to [address, address + length) of the caller; false when any of it cannot be
    // written (part of it may have been written already, as with copy_to_user).
    static bool write(uintptr_t address, const void* data, size_t length);
};

// Copies through a pipe even where process_vm_readv/writev work (for tests of the fallback
// that qemu user emulation needs).
extern std::atomic<bool> copyThroughPipe;

}  // namespace camdev::detail
