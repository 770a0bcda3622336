// The records the image processor's driver shares with the plug-in: the map description a map
// request fills, and the header at the start of every shared buffer. Both are 32-bit words on
// every build; the driver reads and writes them as well.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Pevola7 {

inline constexpr uint32_t MAX_SHARED_BUFFERS = 20;

// Filled by the driver through a map request (256 bytes).
struct SharedMapInfo {
    uint32_t offsets[MAX_SHARED_BUFFERS];  // mmap offset of each buffer on the device
    uint32_t buffer_length;                // bytes of every buffer
    uint32_t buffer_count;                 // 1 to 20
    uint32_t reserved22;
    uint32_t partition_count;  // used by the table handlers
    uint32_t reserved24[20];
    // Where the driver expects each buffer to be mapped in the caller, 0 while unmapped. These
    // words are 32 bits wide: on a 64-bit build an address does not fit, so the handler keeps
    // its mapped addresses itself and only reads the first word to see an earlier mapping.
    uint32_t mapped[MAX_SHARED_BUFFERS];
};
static_assert(sizeof(SharedMapInfo) == 256);
static_assert(offsetof(SharedMapInfo, offsets) == 0);
static_assert(offsetof(SharedMapInfo, buffer_length) == 20 * 4);
static_assert(offsetof(SharedMapInfo, buffer_count) == 21 * 4);
static_assert(offsetof(SharedMapInfo, partition_count) == 23 * 4);
static_assert(offsetof(SharedMapInfo, mapped) == 44 * 4);

// Buffer states at offset 0 of a buffer.
enum BufferState : uint32_t {
    BUF_RETURNED = 0,     // given back to the driver unread
    BUF_WORKPACKAGE = 2,  // a work package handed to the driver
    BUF_SETTINGS = 3,     // a settings buffer handed to the driver
    BUF_USER = 4,         // 4 and 5: the plug-in owns the buffer
    BUF_USER_ALT = 5,
};

inline bool is_user_owned(uint32_t state) {
    return state == BUF_USER || state == BUF_USER_ALT;
}

// The head of every shared buffer.
struct SharedBufferInfo {
    uint32_t state;         // who owns the buffer; read with acquire, written with release
    uint32_t sequence;      // work-package id or frame number
    uint32_t seconds;       // CLOCK_MONOTONIC time stamp
    uint32_t microseconds;  //
    uint32_t dummy;
    uint32_t handover;  // written 0 when the plug-in hands the buffer over
};
static_assert(sizeof(SharedBufferInfo) == 24);
static_assert(offsetof(SharedBufferInfo, sequence) == 4);
static_assert(offsetof(SharedBufferInfo, seconds) == 8);
static_assert(offsetof(SharedBufferInfo, microseconds) == 12);
static_assert(offsetof(SharedBufferInfo, dummy) == 16);
static_assert(offsetof(SharedBufferInfo, handover) == 20);

// Payload offsets after the header.
inline constexpr size_t SETTINGS_PAYLOAD_OFFSET = 24;
inline constexpr size_t RADAR_PAYLOAD_OFFSET = 32;

// The effective image transform the driver reports (36 bytes): 16.16 fixed-point values.
struct EffectiveTransformRecord {
    int32_t x2x, y2x, tx, x2y, y2y, ty;
    int32_t dzoom;
    int32_t bdc_hscale;
    int32_t bdc_vscale;
};
static_assert(sizeof(EffectiveTransformRecord) == 36);
static_assert(offsetof(EffectiveTransformRecord, dzoom) == 24);

}  // namespace Pevola7
