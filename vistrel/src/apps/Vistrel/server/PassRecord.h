// What one detection pass saw and decided, kept for snapshot.cgi and blocks.cgi: written once by
// the worker, then only read (shared, never changed).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Corvane {

class VideoBuffer;

namespace Embra {
namespace CameraTamperingDetection {

struct PassRecord {
    // A time on both clocks, microseconds: monotonic (steady) and wall (since the epoch).
    struct Time {
        int64_t monotonicUs = 0;
        int64_t wallUs = 0;
    };

    std::shared_ptr<VideoBuffer> frame;  // the grey working frame
    int32_t rows = 0;
    int32_t cols = 0;
    std::vector<int32_t> blockRatios;  // row-major, percent of flat pixels per block
    bool raw = false;                  // the frame's own answer
    bool judged = false;               // after debounce and judgement time
    int32_t edgeThreshold = 0;
    int32_t blockThreshold = 0;  // a block is covered at this ratio or more
    int32_t changeRatio = 0;     // percent of covered blocks that makes a covered view
    Time pass;
    std::optional<Time> judgedChanged;  // none until the judged state first changed

    bool blockCovered(size_t index) const { return blockRatios[index] >= blockThreshold; }
};

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
