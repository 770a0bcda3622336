// What the simulated object-detector driver keeps, for tests to read and set: on the camera the
// vmem regions it handed out with their pools and the detector number it answers; on the detector
// every load record and every run with its decoded command list.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace camdev {

// Requests of the camera device.
inline constexpr unsigned long CAM_DETECTOR_NUMBER = 0x00002E0B;  // answers n of /dev/odN
inline constexpr unsigned long CAM_VMEM_ALLOC = 0x80042E08;  // {size, pool} -> offset, 0 = none
inline constexpr unsigned long CAM_VMEM_FREE = 0x00002B23;   // the offset itself
// Requests of the detector device.
inline constexpr unsigned long OD_LOAD_MODEL = 0x40142410;   // one load record
inline constexpr unsigned long OD_LOAD_SECOND = 0x40142411;  // one load record
inline constexpr unsigned long OD_LOAD_BOTH = 0x40282412;    // two load records
inline constexpr unsigned long OD_RUN = 0x40482420;          // the 72-byte run record

// A vmem region handed out by the camera.
struct VmemRegion {
    uint64_t length = 0;
    uint32_t pool = 0;
};

// Per camera device: Device::state().get<CameraDetectorState>().
struct CameraDetectorState {
    // The detector number to answer; empty: the lowest present /dev/odN (-ENODEV when none).
    std::optional<int> detectorNumber;
    std::map<uint64_t, VmemRegion> regions;  // by offset
};

// A load record: {caller word, length, 0, vmem offset, 0}.
using LoadRecord = std::array<uint32_t, 5>;

struct DetectorLoad {
    unsigned long request = 0;
    std::vector<LoadRecord> records;  // two for OD_LOAD_BOTH
};

// One entry of a command list: {tag, value, third word}.
struct DetectorCommand {
    uint32_t tag = 0;
    uint32_t value = 0;
    uint32_t third = 0;

    bool operator==(const DetectorCommand& other) const {
        return tag == other.tag && value == other.value && third == other.third;
    }
};

struct DetectorRun {
    std::array<uint32_t, 18> record{};      // the run record's little-endian words
    std::vector<DetectorCommand> commands;  // read from the caller at record[17], record[16] bytes
};

// Per detector device: Device::state().get<DetectorState>().
struct DetectorState {
    std::vector<DetectorLoad> loads;
    std::vector<DetectorRun> runs;
};

}  // namespace camdev
