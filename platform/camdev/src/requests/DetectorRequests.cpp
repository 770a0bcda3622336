// Requests of the object-detection accelerator: the detector number and vmem on /dev/cam, filter
// model loads and runs on /dev/od. The driver keeps what it was sent (camdev/DetectorState.h);
// results are written into vmem by the tests, as the detector would.
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>
#include <vector>

#include "SimulatorState.h"
#include "camdev/DetectorState.h"
#include "camdev/Request.h"

namespace camdev {
namespace {

// The largest command list the driver accepts (a run of many thousand passes).
constexpr uint32_t MAX_COMMAND_LIST_BYTES = 16u << 20;

// The detector's records and lists are little-endian 32-bit words.
uint32_t littleEndianWord(const uint8_t* bytes) {
    // The first byte is the lowest. The last byte is cast because bytes promote to int, and
    // shifting 0x80 left by 24 would not fit. Example: bytes 01 02 03 04 give 0x04030201.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Word i of the request record starts at byte 4*i.
uint32_t wordAt(Request& request, size_t index) {
    return littleEndianWord(request.get<std::array<uint8_t, 4>>(4 * index).data());
}

// A stored detector number takes precedence. Otherwise the result is the first device at or after
// {od, INT_MIN} in map order, if it is an od: with od2 and od5 present this returns 2, and with no
// od it returns -ENODEV.
long detectorNumber(Request& request) {
    auto& camera = request.device().state().get<CameraDetectorState>();
    if (camera.detectorNumber) {
        return *camera.detectorNumber;
    }
    const auto& devices = Simulator::instance().state().devices;
    auto first = devices.lower_bound(DeviceId{DeviceKind::od, INT_MIN});
    if (first == devices.end() || first->first.kind != DeviceKind::od) {
        return -ENODEV;
    }
    return first->first.number;
}

// Reads the record {size at 0, pool at 4}. The device offset is the result, and 0 stands for
// failure. The pool is only recorded with the region.
long vmemAlloc(Request& request) {
    const uint32_t size = request.get<uint32_t>(0);
    const uint32_t pool = request.get<uint32_t>(4);
    uint64_t offset = 0;
    try {
        offset = request.device().allocate(size);
    } catch (const std::bad_alloc&) {
        return 0;  // nothing allocated
    }
    // The offset must fit the long result, or the allocation is given back.
    if (offset > LONG_MAX) {
        request.device().release(offset);
        return 0;
    }
    request.device().state().get<CameraDetectorState>().regions[offset] = {size, pool};
    return static_cast<long>(offset);
}

// The offset is the argument value itself. It is only forgotten once the device has released it.
long vmemFree(Request& request) {
    const uint64_t offset = request.argument();
    if (!request.device().release(offset)) {
        return -EINVAL;
    }
    request.device().state().get<CameraDetectorState>().regions.erase(offset);
    return 0;
}

// The same handler serves all three load requests, and the request number tells them apart. The
// record is read as 5-word entries and trailing words are dropped: a 48-byte record, which is 12
// words, gives 2 entries.
long load(Request& request) {
    DetectorLoad load;
    load.request = request.number();
    for (size_t first = 0; first + 5 <= request.record().size() / 4; first += 5) {
        LoadRecord record;
        for (size_t i = 0; i < 5; ++i) {
            record[i] = wordAt(request, first + i);
        }
        load.records.push_back(record);
    }
    request.device().state().get<DetectorState>().loads.push_back(std::move(load));
    return 0;
}

long run(Request& request) {
    DetectorRun run;
    for (size_t i = 0; i < run.record.size(); ++i) {
        run.record[i] = wordAt(request, i);
    }
    // Words 16 and 17 give the command list's byte length and its address in the caller.
    const uint32_t length = run.record[16];
    const uint32_t address = run.record[17];
    // Each command is 12 bytes, three words. For example, 36 bytes give 3 commands, and 40 bytes
    // are rejected.
    if (length % 12 != 0 || length > MAX_COMMAND_LIST_BYTES) {
        return -EINVAL;
    }
    std::vector<uint8_t> bytes(length);
    if (length != 0) {
        // A nonzero result is the caller-read error and is returned unchanged. A zero length skips
        // the read and stores an empty list.
        if (long failed = request.readCaller(address, bytes.data(), bytes.size())) {
            return failed;
        }
    }
    for (size_t at = 0; at < bytes.size(); at += 12) {
        const uint8_t* entry = bytes.data() + at;
        run.commands.push_back(
            {littleEndianWord(entry), littleEndianWord(entry + 4), littleEndianWord(entry + 8)});
    }
    request.device().state().get<DetectorState>().runs.push_back(std::move(run));
    return 0;
}

RequestEntry vmemAllocEntry() {
    // The number encodes 4 bytes, the record {size, pool} has 8.
    RequestEntry entry{DeviceKind::cam, CAM_VMEM_ALLOC, "OD_VMEM_ALLOC", &vmemAlloc,
                       ArgumentMode::pointer};
    // Without this the record would be cut to the 4 bytes the number encodes.
    entry.size = 8;
    return entry;
}

const RequestRegistration registrations[] = {
    RequestRegistration{
        {DeviceKind::cam, CAM_DETECTOR_NUMBER, "OD_DETECTOR_NUMBER", &detectorNumber}},
    RequestRegistration{vmemAllocEntry()},
    RequestRegistration{
        {DeviceKind::cam, CAM_VMEM_FREE, "OD_VMEM_FREE", &vmemFree, ArgumentMode::value}},
    RequestRegistration{{DeviceKind::od, OD_LOAD_MODEL, "OD_LOAD_MODEL", &load}},
    RequestRegistration{{DeviceKind::od, OD_LOAD_SECOND, "OD_LOAD_SECOND", &load}},
    RequestRegistration{{DeviceKind::od, OD_LOAD_BOTH, "OD_LOAD_BOTH", &load}},
    RequestRegistration{{DeviceKind::od, OD_RUN, "OD_RUN", &run}},
};

}  // namespace
}  // namespace camdev
