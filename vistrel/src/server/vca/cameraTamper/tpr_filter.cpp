// One frame: filter the frame into the flat mask, then the block statistics.
#include "tpr_internal.h"
#include "vex_sub.h"

// The work buffers are cleared once, at open, not at every frame: every byte a frame's filter
// chain writes is written again by the next frame before anything reads it, and the bytes it
// never writes (the row ends beyond the inner width, the two last rows) stay zero. A clear per
// frame would therefore change no result, and it is the largest memory write of a frame.
int tpr_filter_detect_vex(TprHandle* handle, uint8_t* frame) {
    if (vex_filter(handle, frame) < 0) {
        return -1;
    }
    return tpr_block_statistics(handle);
}
