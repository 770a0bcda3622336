// The image pipeline's driver requests on /dev/camN as a test drives them: the effective
// transform it reports and the radar sink ring it fills (handlers in
// src/requests/PipelineRequests.cpp).
//
// What every process sharing the device must agree on (the latest transform, the radar ring's
// layout) lives in device memory, in bytes 256 to 511 of page 0, which Device::allocate never
// hands out; so a preloaded child's handlers see what the test published.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "camdev/Device.h"

namespace camdev {

// One radar frame as the hardware writes it into a buffer of the ring.
struct RadarFrame {
    uint32_t sequence = 0;  // header word at offset 4
    uint32_t status = 0;    // header word at offset 20
    uint32_t seconds = 0;   // CLOCK_MONOTONIC stamp, offsets 8 and 12
    uint32_t microseconds = 0;
    std::vector<uint8_t> payload;  // from offset 32
};

class PipelineDriver {
public:
    static constexpr uint32_t DEFAULT_RADAR_BUFFERS = 4;
    static constexpr uint32_t DEFAULT_RADAR_LENGTH = 4096;

    // Every operation holds the simulator's lock, so a test thread may drive while the code
    // under test polls and requests.
    explicit PipelineDriver(Device& cam) : cam_(cam) {}

    // The effective transform (nine 16.16 values: x2x, y2x, tx, x2y, y2y, ty, dzoom,
    // bdc_hscale, bdc_vscale) the get request reports from now on; every descriptor that
    // subscribed is readable until it gets it.
    void publishTransform(const std::array<int32_t, 9>& values);

    // Lays the radar sink ring out with `count` buffers of `length` bytes (the counts are not
    // checked, so a test can describe a ring a real driver would not). Throws std::logic_error
    // once laid out; the map request lays out the default ring when none is.
    void setRadarRing(uint32_t count, uint32_t length);
    std::vector<uint64_t> radarOffsets();
    uint32_t radarLength();

    // What the hardware does with a radar frame: payload, header words and stamp, then state 4
    // (user-owned) with a release store; descriptors that mapped the ring become readable.
    // Throws std::out_of_range for an index outside the ring or a payload that does not fit.
    void fillRadarBuffer(size_t index, const RadarFrame& frame);
    uint32_t radarState(size_t index);

    // The last start (true) or stop (false) request.
    bool streaming();

private:
    Device& cam_;
};

}  // namespace camdev
