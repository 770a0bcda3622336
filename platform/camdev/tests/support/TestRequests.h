// Requests of a made-up test driver area, registered by the test handler library exactly as a
// deliverable's handler file registers its own. Their type byte is one no well-known driver
// uses, so that emulators and sanitizers that decode known requests leave them alone.
#pragma once

#include <sys/ioctl.h>

#include <cstdint>

namespace camdev::test {

#define CAMDEV_TEST_TYPE 0xEC

// Maps a buffer: fills {offset, length} of a region of device memory the driver set aside.
struct MapRecord {
    uint32_t offset;
    uint32_t length;
};
inline constexpr unsigned long TEST_MAP = _IOR(CAMDEV_TEST_TYPE, 1, MapRecord);
inline constexpr uint32_t TEST_MAP_LENGTH = 8192;

// Hands back every byte of a 16-byte record plus one.
inline constexpr unsigned long TEST_ECHO = _IOWR(CAMDEV_TEST_TYPE, 2, uint8_t[16]);
// Returns twice its argument value.
inline constexpr unsigned long TEST_DOUBLE = _IO(CAMDEV_TEST_TYPE, 3);
// Encodes a 4-byte record but passes the value itself; returns it plus one.
inline constexpr unsigned long TEST_VALUE_ENCODED = _IOW(CAMDEV_TEST_TYPE, 4, uint32_t);
// Only reads its 8-byte record; returns the sum of the bytes.
inline constexpr unsigned long TEST_SUM = _IOW(CAMDEV_TEST_TYPE, 5, uint8_t[8]);
// The handler throws.
inline constexpr unsigned long TEST_THROWS = _IO(CAMDEV_TEST_TYPE, 6);
// Counts calls per open file and returns the count.
inline constexpr unsigned long TEST_COUNT = _IO(CAMDEV_TEST_TYPE, 7);
// A record that points the driver at a buffer of the caller, as a pointer field of a real
// driver's record does.
struct BufferRecord {
    uint64_t address;
    uint32_t length;
    uint32_t value;  // TEST_GATHER: the sum of the buffer's bytes; TEST_SCATTER: the fill byte
};
// Reads the buffer and puts the sum of its bytes in the record.
inline constexpr unsigned long TEST_GATHER = _IOWR(CAMDEV_TEST_TYPE, 8, BufferRecord);
// Fills the buffer with the fill byte.
inline constexpr unsigned long TEST_SCATTER = _IOW(CAMDEV_TEST_TYPE, 9, BufferRecord);
// Adds one to the 32-bit word at the buffer's address and returns its old value (low 31 bits).
inline constexpr unsigned long TEST_INCREMENT = _IOW(CAMDEV_TEST_TYPE, 10, BufferRecord);
// A request nobody registered.
inline constexpr unsigned long TEST_UNKNOWN = _IO(CAMDEV_TEST_TYPE, 99);

}  // namespace camdev::test
