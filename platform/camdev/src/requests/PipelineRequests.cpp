// Requests of the image pipeline plug-in on /dev/camN: effective-transform subscription and
// read-out, start/stop of streaming, and the radar sink map; and the test-side driver that
// publishes transforms and fills radar buffers.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "camdev/PipelineDriver.h"
#include "camdev/Request.h"
#include "camdev/Simulator.h"

namespace camdev {
namespace {

constexpr uint64_t SHARED_RECORD_OFFSET = 256;
constexpr uint32_t MAX_RING_BUFFERS = 20;

// The pipeline driver's state that every process sharing the device sees (page 0, never
// allocated). Generation 0: no transform published yet.
struct PipelineShared {
    uint32_t transformGeneration;
    int32_t transform[9];
    uint32_t radarLaidOut;  // 1 once the ring below is laid out
    uint32_t radarCount;
    uint32_t radarLength;
    uint32_t radarOffsets[MAX_RING_BUFFERS];
};
static_assert(sizeof(PipelineShared) <= 256);

// The radar buffer header words the driver and its readers use.
constexpr uint64_t RADAR_STATE = 0, RADAR_SEQUENCE = 4, RADAR_SECONDS = 8, RADAR_MICROSECONDS = 12,
                   RADAR_STATUS = 20, RADAR_PAYLOAD = 32;
constexpr uint32_t BUFFER_USER_OWNED = 4;

// The 256-byte map description: offsets, buffer length (word 20), count (word 21).
constexpr size_t MAP_RECORD_SIZE = 256, MAP_LENGTH = 80, MAP_COUNT = 84;

// A unit matrix and unit scales: what the driver reports before any transform was set.
constexpr int32_t ONE = 65536;
constexpr int32_t UNIT_TRANSFORM[9] = {ONE, 0, 0, 0, ONE, 0, ONE, ONE, ONE};

struct StreamingState {  // per device
    bool streaming = false;
};

struct TransformSubscription {  // per open file
    bool subscribed = false;
    uint32_t seenGeneration = 0;
};

struct RadarReader {  // per open file that mapped the ring: the newest stamp it was told of
    uint64_t reportedStamp = 0;
};

template <class T>
T field(Device& device, size_t offset) {
    return device.read<T>(SHARED_RECORD_OFFSET + offset);
}

uint32_t transformGeneration(Device& device) {
    return device.loadWord(SHARED_RECORD_OFFSET + offsetof(PipelineShared, transformGeneration));
}

void layOutRadarRing(Device& device, uint32_t count, uint32_t length) {
    if (field<uint32_t>(device, offsetof(PipelineShared, radarLaidOut)) != 0) {
        throw std::logic_error("the radar ring is laid out already");
    }
    for (uint32_t i = 0; i < count && i < MAX_RING_BUFFERS; ++i) {
        device.write<uint32_t>(
            SHARED_RECORD_OFFSET + offsetof(PipelineShared, radarOffsets) + 4 * i,
            static_cast<uint32_t>(device.allocate(length == 0 ? 1 : length)));
    }
    device.write<uint32_t>(SHARED_RECORD_OFFSET + offsetof(PipelineShared, radarLength), length);
    device.write<uint32_t>(SHARED_RECORD_OFFSET + offsetof(PipelineShared, radarCount), count);
    device.write<uint32_t>(SHARED_RECORD_OFFSET + offsetof(PipelineShared, radarLaidOut), 1);
}

// The ring as the map request reports it, laid out with the defaults on first use.
std::vector<uint64_t> radarRing(Device& device) {
    if (field<uint32_t>(device, offsetof(PipelineShared, radarLaidOut)) == 0) {
        layOutRadarRing(device, PipelineDriver::DEFAULT_RADAR_BUFFERS,
                        PipelineDriver::DEFAULT_RADAR_LENGTH);
    }
    uint32_t count = field<uint32_t>(device, offsetof(PipelineShared, radarCount));
    std::vector<uint64_t> offsets;
    for (uint32_t i = 0; i < count && i < MAX_RING_BUFFERS; ++i) {
        offsets.push_back(field<uint32_t>(device, offsetof(PipelineShared, radarOffsets) + 4 * i));
    }
    return offsets;
}

// The stamp words are loaded and stored as words: a poll looks at them while the hardware
// thread may be refilling a buffer the block gave back.
uint64_t stampOf(Device& device, uint64_t buffer) {
    return (uint64_t{device.loadWord(buffer + RADAR_SECONDS)} << 32) |
           device.loadWord(buffer + RADAR_MICROSECONDS);
}

// A ring reader is readable while a user-owned buffer is newer than what it was last told of.
bool radarReadable(Device& device, OpenFile& file) {
    auto& reader = file.state().get<RadarReader>();
    uint64_t newest = 0;
    for (uint64_t buffer : radarRing(device)) {
        if (device.loadWord(buffer + RADAR_STATE) == BUFFER_USER_OWNED ||
            device.loadWord(buffer + RADAR_STATE) == BUFFER_USER_OWNED + 1) {
            newest = std::max(newest, stampOf(device, buffer) + 1);
        }
    }
    if (newest <= reader.reportedStamp) {
        return false;
    }
    reader.reportedStamp = newest;
    return true;
}

long subscribeToTransform(Request& request) {
    auto& subscription = request.file().state().get<TransformSubscription>();
    subscription.subscribed = true;
    subscription.seenGeneration = transformGeneration(request.device());
    request.file().setReadinessTest([](Device& device, OpenFile& file) {
        auto& s = file.state().get<TransformSubscription>();
        return s.subscribed && transformGeneration(device) != s.seenGeneration;
    });
    return 0;
}

long getTransform(Request& request) {
    Device& device = request.device();
    uint32_t generation = transformGeneration(device);
    for (size_t i = 0; i < 9; ++i) {
        int32_t value = generation == 0
                            ? UNIT_TRANSFORM[i]
                            : field<int32_t>(device, offsetof(PipelineShared, transform) + 4 * i);
        request.put<int32_t>(value, 4 * i);
    }
    // Read: not readable again until the next transform.
    request.file().state().get<TransformSubscription>().seenGeneration = generation;
    return 0;
}

long streaming(Request& request) {
    if (request.argument() > 1) {
        return -EINVAL;
    }
    request.device().state().get<StreamingState>().streaming = request.argument() == 1;
    return 0;
}

long radarSinkMap(Request& request) {
    Device& device = request.device();
    std::vector<uint64_t> offsets = radarRing(device);
    for (size_t i = 0; i < offsets.size(); ++i) {
        request.put<uint32_t>(static_cast<uint32_t>(offsets[i]), 4 * i);
    }
    request.put<uint32_t>(field<uint32_t>(device, offsetof(PipelineShared, radarLength)),
                          MAP_LENGTH);
    request.put<uint32_t>(field<uint32_t>(device, offsetof(PipelineShared, radarCount)), MAP_COUNT);
    request.file().setReadinessTest(&radarReadable);
    return 0;
}

const RequestRegistration registrations[] = {
    RequestRegistration{{DeviceKind::cam, 0x0000350E, "CAM_IOC_SUBSCRIBE_TO_EFFECTIVE_TRANSFORM",
                         &subscribeToTransform}},
    RequestRegistration{
        {DeviceKind::cam, 0x8024350F, "CAM_IOC_GET_EFFECTIVE_TRANSFORM", &getTransform}},
    RequestRegistration{{DeviceKind::cam, 0x00002A01, "CAM_IOC_STREAMING", &streaming}},
    RequestRegistration{{DeviceKind::cam, 0x81002E0C, "CAM_IOC_RADAR_SINK_MAP", &radarSinkMap,
                         ArgumentMode::pointer, MAP_RECORD_SIZE}},
};

}  // namespace

void PipelineDriver::publishTransform(const std::array<int32_t, 9>& values) {
    std::lock_guard<std::recursive_mutex> lock(Simulator::instance().mutex());
    for (size_t i = 0; i < values.size(); ++i) {
        cam_.write<int32_t>(SHARED_RECORD_OFFSET + offsetof(PipelineShared, transform) + 4 * i,
                            values[i]);
    }
    uint32_t next = transformGeneration(cam_) + 1;
    cam_.storeWord(SHARED_RECORD_OFFSET + offsetof(PipelineShared, transformGeneration),
                   next == 0 ? 1 : next);
    cam_.wake();
}

void PipelineDriver::setRadarRing(uint32_t count, uint32_t length) {
    std::lock_guard<std::recursive_mutex> lock(Simulator::instance().mutex());
    layOutRadarRing(cam_, count, length);
}

std::vector<uint64_t> PipelineDriver::radarOffsets() {
    std::lock_guard<std::recursive_mutex> lock(Simulator::instance().mutex());
    return radarRing(cam_);
}

uint32_t PipelineDriver::radarLength() {
    std::lock_guard<std::recursive_mutex> lock(Simulator::instance().mutex());
    radarRing(cam_);
    return field<uint32_t>(cam_, offsetof(PipelineShared, radarLength));
}

void PipelineDriver::fillRadarBuffer(size_t index, const RadarFrame& frame) {
    std::lock_guard<std::recursive_mutex> lock(Simulator::instance().mutex());
    uint64_t buffer = radarRing(cam_).at(index);
    uint32_t length = field<uint32_t>(cam_, offsetof(PipelineShared, radarLength));
    if (length < RADAR_PAYLOAD || frame.payload.size() > length - RADAR_PAYLOAD) {
        throw std::out_of_range("radar payload does not fit the buffer");
    }
    if (!frame.payload.empty()) {
        std::memcpy(cam_.at(buffer + RADAR_PAYLOAD, frame.payload.size()), frame.payload.data(),
                    frame.payload.size());
    }
    cam_.write<uint32_t>(buffer + RADAR_SEQUENCE, frame.sequence);
    cam_.storeWord(buffer + RADAR_SECONDS, frame.seconds);
    cam_.storeWord(buffer + RADAR_MICROSECONDS, frame.microseconds);
    cam_.write<uint32_t>(buffer + RADAR_STATUS, frame.status);
    cam_.storeWord(buffer + RADAR_STATE, BUFFER_USER_OWNED);
    cam_.wake();
}

uint32_t PipelineDriver::radarState(size_t index) {
    std::lock_guard<std::recursive_mutex> lock(Simulator::instance().mutex());
    return cam_.loadWord(radarRing(cam_).at(index) + RADAR_STATE);
}

bool PipelineDriver::streaming() {
    std::lock_guard<std::recursive_mutex> lock(Simulator::instance().mutex());
    return cam_.state().get<StreamingState>().streaming;
}

}  // namespace camdev
