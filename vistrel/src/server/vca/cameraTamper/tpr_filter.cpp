// One frame: clear the work images, filter the frame into the flat mask, then the statistics.
#include <cstddef>
#include <cstring>

#include "tpr_internal.h"
#include "vex_sub.h"

int tpr_filter_detect_vex(TprHandle* handle, uint8_t* frame) {
    const size_t bytes = static_cast<size_t>(handle->height) * static_cast<size_t>(handle->stride);
    std::memset(handle->maskBuffer, 0, bytes);
    std::memset(handle->binBuffer, 0, bytes);
    if (vex_filter(handle, frame) < 0) {
        return -1;
    }
    return tpr_block_statistics(handle);
}
