// Mapping shared buffers and handing them between driver and plug-in.
#include "SharedBufferHandler.h"

#include <sys/mman.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>

namespace Pevola7 {
namespace {

// Unmaps every slot that still holds an address and nulls it. A slot left null by the
// zero-initialized array, or by an earlier call, is skipped. Every buffer is unmapped with the
// same length.
void unmap_all(std::array<SharedBufferInfo*, MAX_SHARED_BUFFERS>& buffers, size_t length) {
    for (auto& buffer : buffers) {
        if (buffer != nullptr) {
            munmap(buffer, length);
            buffer = nullptr;
        }
    }
}

// Compares the seconds word first and looks at microseconds only on a tie. Equal stamps give
// false, so the buffer met first stays chosen. Example: (5 s, 900 µs) against (5 s, 100 µs) is
// newer; (4 s, 999999 µs) against (5 s, 0 µs) is not.
bool is_newer(const SharedBufferInfo& candidate, const SharedBufferInfo& chosen) {
    if (candidate.seconds != chosen.seconds) {
        return candidate.seconds > chosen.seconds;
    }
    return candidate.microseconds > chosen.microseconds;
}

}  // namespace

SharedBufferHandler::SharedBufferHandler(int fd, const SharedMapInfo& map) : fd_(fd), map_(map) {
    if (map_.buffer_count < 1 || map_.buffer_count > MAX_SHARED_BUFFERS) {
        throw std::runtime_error("Invalid number of buffers " + std::to_string(map_.buffer_count));
    }
    // A nonzero first word in the copied description means the driver reports an earlier mapping
    // of this ring.
    if (map_.mapped[0] != 0) {
        throw std::runtime_error("Shared buffer already mapped");
    }
    // Each buffer must hold at least its 24-byte header, because every later access reads and
    // writes it.
    if (map_.buffer_length < sizeof(SharedBufferInfo)) {
        throw std::runtime_error("Failed to map buffer");
    }
    for (uint32_t i = 0; i < map_.buffer_count; ++i) {
        void* mapped = mmap(nullptr, map_.buffer_length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                            static_cast<off_t>(map_.offsets[i]));
        // The constructor is about to throw, so the destructor will not run. The buffers mapped in
        // earlier iterations are unmapped here instead.
        if (mapped == MAP_FAILED) {
            unmap_all(buffers_, map_.buffer_length);
            throw std::runtime_error("Failed to map buffer");
        }
        buffers_[i] = static_cast<SharedBufferInfo*>(mapped);
        // Only on a 32-bit build does an address fit the 32-bit word. Only then is it recorded,
        // and only in this object's copy of the description.
        if constexpr (sizeof(void*) == sizeof(uint32_t)) {
            map_.mapped[i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mapped));
        }
    }
}

SharedBufferHandler::~SharedBufferHandler() {
    unmap_all(buffers_, map_.buffer_length);
}

uint32_t SharedBufferHandler::load_state(const SharedBufferInfo& buffer) {
    return __atomic_load_n(&buffer.state, __ATOMIC_ACQUIRE);
}

void SharedBufferHandler::give_back(SharedBufferInfo& buffer) {
    __atomic_store_n(&buffer.state, BUF_RETURNED, __ATOMIC_RELEASE);
}

bool SharedBufferHandler::hand_over(SharedBufferInfo& buffer, uint32_t sequence, uint32_t new_state,
                                    const char* writer) {
    // Only a user-owned buffer may be handed over. The caller learns of a refusal only through the
    // false result and the message.
    if (!is_user_owned(load_state(buffer))) {
        std::fprintf(stderr, "%s: Buffer not in state BUF_USER when trying to change state\n",
                     writer);
        return false;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The sequence, the time stamp and the word at offset 20 are all written before the state
    // word. The full fence and the release store keep them ahead of it, so a reader that loads the
    // new state with acquire also sees these fields.
    buffer.sequence = sequence;
    buffer.seconds = static_cast<uint32_t>(now.tv_sec);
    // Nanoseconds are truncated to microseconds: 1999999 ns gives 1999 µs.
    buffer.microseconds = static_cast<uint32_t>(now.tv_nsec / 1000);
    buffer.handover = 0;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    __atomic_store_n(&buffer.state, new_state, __ATOMIC_RELEASE);
    return true;
}

SharedBufferInfo* SharedBufferHandler::get_free_buffer_set_state(bool pick_latest,
                                                                 const Filter& filter) {
    SharedBufferInfo* chosen = nullptr;
    for (uint32_t i = 0; i < map_.buffer_count; ++i) {
        SharedBufferInfo& candidate = *buffers_[i];
        // A buffer that is not user-owned, or that the filter rejects, is skipped untouched; it is
        // neither chosen nor given back.
        if (!is_user_owned(load_state(candidate)) || (filter && !filter(candidate))) {
            continue;
        }
        // Without pick_latest, the first acceptable buffer in index order is returned, and later
        // buffers are neither examined nor given back.
        if (!pick_latest) {
            return &candidate;
        }
        // Each acceptable buffer either beats the current choice or loses to it, and the loser is
        // given back at once. Example: user-owned buffers 0, 1 and 2 are stamped 3 s, 5 s and 4 s.
        // Buffer 0 is chosen; 1 is newer, so 0 is given back; 2 is older, so it is given back; 1
        // is returned.
        if (chosen == nullptr) {
            chosen = &candidate;
        } else if (is_newer(candidate, *chosen)) {
            give_back(*chosen);
            chosen = &candidate;
        } else {
            give_back(candidate);
        }
    }
    return chosen;
}

}  // namespace Pevola7
