// The rings of shared buffers the driver allocates for a channel: mapping them from the device,
// choosing a user-owned buffer, and the hand-over protocol through each buffer's state word.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "SharedMemoryLayout.h"

namespace Pevola7 {

class SharedBufferHandler {
public:
    using Filter = std::function<bool(const SharedBufferInfo&)>;

    // Copies the description and maps every buffer read-write and shared from the device.
    // Throws std::runtime_error "Invalid number of buffers <n>", "Shared buffer already mapped"
    // or "Failed to map buffer" (also for a buffer too short for its header).
    SharedBufferHandler(int fd, const SharedMapInfo& map);
    virtual ~SharedBufferHandler();  // unmaps the buffers
    SharedBufferHandler(const SharedBufferHandler&) = delete;
    SharedBufferHandler& operator=(const SharedBufferHandler&) = delete;

    // A user-owned buffer the filter (when given) accepts: the first in index order, or with
    // pick_latest the newest by time stamp (the earlier one on a tie), every losing candidate
    // being given back to the driver. nullptr when there is none.
    SharedBufferInfo* get_free_buffer_set_state(bool pick_latest, const Filter& filter);

    size_t buffer_count() const { return map_.buffer_count; }
    uint32_t buffer_length() const { return map_.buffer_length; }
    SharedBufferInfo* buffer(size_t index) const { return buffers_.at(index); }
    const SharedMapInfo& map_info() const { return map_; }

    // The state word: an acquire load, so the payload read after seeing "user-owned" is what
    // the driver wrote before it handed the buffer over.
    static uint32_t load_state(const SharedBufferInfo& buffer);
    // Gives a buffer back to the driver unread (state 0, a release store).
    static void give_back(SharedBufferInfo& buffer);
    // Hands a filled buffer to the driver: the sequence value, the CLOCK_MONOTONIC stamp, 0 at
    // offset 20, a full barrier, then the new state. A buffer that is not user-owned is left
    // alone with "<writer>: Buffer not in state BUF_USER when trying to change state" on
    // standard error; false then.
    static bool hand_over(SharedBufferInfo& buffer, uint32_t sequence, uint32_t new_state,
                          const char* writer);

protected:
    int fd_;
    SharedMapInfo map_;
    std::array<SharedBufferInfo*, MAX_SHARED_BUFFERS> buffers_{};
};

// Buffers the plug-in fills and hands to the driver.
class SharedBufferHandlerToKernel : public SharedBufferHandler {
public:
    using SharedBufferHandler::SharedBufferHandler;
    SharedBufferInfo* get_free_buffer(const Filter& filter) {
        return get_free_buffer_set_state(false, filter);
    }
};

// Buffers the driver fills and the plug-in reads: always the newest.
class SharedBufferHandlerFromKernel : public SharedBufferHandler {
public:
    using SharedBufferHandler::SharedBufferHandler;
    // The filter keeps out a buffer the caller still holds, so it is neither chosen again nor
    // given back while in use.
    SharedBufferInfo* get_free_buffer(const Filter& filter = {}) {
        return get_free_buffer_set_state(true, filter);
    }
};

}  // namespace Pevola7
