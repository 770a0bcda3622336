// Requests of a made-up test driver area (type letter 'T'), registered by the test handler
// library exactly as a deliverable's handler file registers its own.
#pragma once

#include <sys/ioctl.h>

#include <cstdint>

namespace camdev::test {

// Maps a buffer: fills {offset, length} of a region of device memory the driver set aside.
struct MapRecord {
    uint32_t offset;
    uint32_t length;
};
inline constexpr unsigned long TEST_MAP = _IOR('T', 1, MapRecord);
inline constexpr uint32_t TEST_MAP_LENGTH = 8192;

// Hands back every byte of a 16-byte record plus one.
inline constexpr unsigned long TEST_ECHO = _IOWR('T', 2, uint8_t[16]);
// Returns twice its argument value.
inline constexpr unsigned long TEST_DOUBLE = _IO('T', 3);
// Encodes a 4-byte record but passes the value itself; returns it plus one.
inline constexpr unsigned long TEST_VALUE_ENCODED = _IOW('T', 4, uint32_t);
// Only reads its 8-byte record; returns the sum of the bytes.
inline constexpr unsigned long TEST_SUM = _IOW('T', 5, uint8_t[8]);
// The handler throws.
inline constexpr unsigned long TEST_THROWS = _IO('T', 6);
// Counts calls per open file and returns the count.
inline constexpr unsigned long TEST_COUNT = _IO('T', 7);
// A request nobody registered.
inline constexpr unsigned long TEST_UNKNOWN = _IO('T', 99);

}  // namespace camdev::test
