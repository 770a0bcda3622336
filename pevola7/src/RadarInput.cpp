// Radar data from the driver's radar sink ring.
#include "RadarInput.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <stdexcept>

#include "DriverRequests.h"

namespace Pevola7 {

RadarInput::RadarInput(const std::string& name, const Lumara::BlockConfiguration& config)
    : Lumara::Block(name, config) {
    output_ = add_outport(
        std::make_unique<Lumara::OutPort<RadarData>>("output_data", Datatypes::RADAR_DATA));
    // Opened read-write, unlike the transform block; the channel defaults to 0.
    device_ = DeviceFile(channel_device_path(config.getInt("channel", 0)), O_RDWR);
    if (!device_.is_open()) {
        throw std::runtime_error(with_system_error("Failed to open cam, err "));
    }
    make_fdport("pevola", device_.fd(), 1);
}

// The block still holds the buffer it published last, so it gives that buffer back before it goes.
RadarInput::~RadarInput() {
    if (published_ != nullptr) {
        SharedBufferHandler::give_back(*published_);
    }
}

void RadarInput::start() {
    // Streaming starts before the map is requested, and either failure throws with errno's text.
    if (ioctl(device_.fd(), CAM_IOC_STREAMING, 1UL) < 0) {
        throw std::runtime_error(with_system_error("Failed to start streaming: "));
    }
    SharedMapInfo map{};
    if (ioctl(device_.fd(), CAM_IOC_RADAR_SINK_MAP, &map) < 0) {
        throw std::runtime_error(with_system_error("Failed to get radar sink map: "));
    }
    // The new handler is built before the old published buffer is given back. Clearing published_
    // means neither the destructor nor run gives that buffer back a second time.
    auto handler = std::make_unique<SharedBufferHandlerFromKernel>(device_.fd(), map);
    if (published_ != nullptr) {
        SharedBufferHandler::give_back(*published_);
        published_ = nullptr;
    }
    handler_ = std::move(handler);
}

bool RadarInput::run() {
    // Before start there is no handler, so run reports success and publishes nothing.
    if (!handler_) {
        return true;
    }
    // The predicate skips the buffer already published. A null result means nothing newer is
    // ready, and the previous buffer stays published.
    SharedBufferInfo* newest = handler_->get_free_buffer(
        [this](const SharedBufferInfo& buffer) { return &buffer != published_; });
    if (newest == nullptr) {
        return true;
    }
    // The previous buffer is given back before the new one is recorded, so the block holds at most
    // one.
    if (published_ != nullptr) {
        SharedBufferHandler::give_back(*published_);
    }
    published_ = newest;
    // The payload length is the buffer length minus RADAR_PAYLOAD_OFFSET; with an offset of 32,
    // 4096 gives 4064. A length at or below the offset gives 0 instead of wrapping around.
    uint32_t length = handler_->buffer_length();
    output_->publish({static_cast<int32_t>(newest->handover),
                      static_cast<int32_t>(newest->sequence),
                      reinterpret_cast<const uint8_t*>(newest) + RADAR_PAYLOAD_OFFSET,
                      length > RADAR_PAYLOAD_OFFSET ? length - uint32_t{RADAR_PAYLOAD_OFFSET} : 0});
    return true;
}

}  // namespace Pevola7
