// One frame: clear the work images, filter the frame into the flat mask, then the statistics.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tpr_internal.h"
#include "vex_sub.h"

namespace {

typedef uint8_t Bytes16 __attribute__((vector_size(16)));

// Zeros over `bytes` bytes of a work buffer (from vexa_malloc: 16-byte aligned, a multiple of 16
// long). A plain vector loop rather than memset: glibc clears large blocks with a string
// instruction that instruction-level profilers count once per byte, which hides the cost of
// the rest of the frame in such measurements.
void clearWorkBuffer(uint8_t* buffer, size_t bytes) {
    const Bytes16 zero = {};
    size_t i = 0;
    for (; i + 128 <= bytes; i += 128) {
        std::memcpy(buffer + i, &zero, 16);
        std::memcpy(buffer + i + 16, &zero, 16);
        std::memcpy(buffer + i + 32, &zero, 16);
        std::memcpy(buffer + i + 48, &zero, 16);
        std::memcpy(buffer + i + 64, &zero, 16);
        std::memcpy(buffer + i + 80, &zero, 16);
        std::memcpy(buffer + i + 96, &zero, 16);
        std::memcpy(buffer + i + 112, &zero, 16);
        __asm__ volatile("" : : "r"(buffer + i) : "memory");  // keeps it a loop, not a memset call
    }
    for (; i < bytes; ++i) {
        buffer[i] = 0;
    }
}

}  // namespace

int tpr_filter_detect_vex(TprHandle* handle, uint8_t* frame) {
    const size_t bytes = static_cast<size_t>(handle->height) * static_cast<size_t>(handle->stride);
    clearWorkBuffer(handle->maskBuffer, bytes);
    clearWorkBuffer(handle->binBuffer, bytes);
    if (vex_filter(handle, frame) < 0) {
        return -1;
    }
    return tpr_block_statistics(handle);
}
