// The effective-transform feed: subscribe once, then one read per readable descriptor.
#include "EffectiveTransformBlock.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <stdexcept>

#include "DriverRequests.h"
#include "SharedMemoryLayout.h"

namespace {

// Converts the driver's 16.16 fixed-point values: 65536 gives 1.0, 98304 gives 1.5 and -32768
// gives -0.5.
float from_fixed_16_16(int32_t value) {
    return static_cast<float>(value) / 65536.0f;
}

}  // namespace

EffectiveTransformBlock::EffectiveTransformBlock(const std::string& name,
                                                 const Lumara::BlockConfiguration& config)
    : Lumara::Block(name, config) {
    // The channel defaults to 0, which gives "/dev/cam0".
    std::string path = Pevola7::channel_device_path(config.getInt("channel", 0));
    device_ = Pevola7::DeviceFile(path, O_RDONLY);
    if (!device_.is_open()) {
        // The reason is built from errno before logging, so the thrown message keeps open's error
        // even if the log call changes errno.
        std::string reason = Pevola7::with_system_error("Failed to open " + path + ": ");
        Lumara::ilog(1) << "Failed to open " << path;
        throw std::runtime_error(reason);
    }
    // The subscription comes before make_fdport, so the descriptor is registered only after the
    // driver has accepted it. A throw here still closes the device, because the already
    // constructed DeviceFile member is destroyed.
    if (ioctl(device_.fd(), Pevola7::CAM_IOC_SUBSCRIBE_TO_EFFECTIVE_TRANSFORM, 0) < 0) {
        std::string reason =
            Pevola7::with_system_error("ioctl CAM_IOC_SUBSCRIBE_TO_EFFECTIVE_TRANSFORM failed: ");
        Lumara::ilog(1) << "ioctl CAM_IOC_SUBSCRIBE_TO_EFFECTIVE_TRANSFORM failed\n";
        throw std::runtime_error(reason);
    }
    make_fdport("transform_fdport", device_.fd(), 1);
    using Lumara::OutPort;
    namespace Types = Pevola7::Datatypes;
    transform_out_ = add_outport(std::make_unique<OutPort<Pevola7::TransformMatrix>>(
        "transform_out", Types::TRANSFORM_MATRIX));
    dzoom_out_ = add_outport(std::make_unique<OutPort<float>>("dzoom_out", Types::DZOOM_FACTOR));
    hfov_scale_out_ =
        add_outport(std::make_unique<OutPort<float>>("bdc_hfov_scale_out", Types::BDC_HFOV_SCALE));
    vfov_scale_out_ =
        add_outport(std::make_unique<OutPort<float>>("bdc_vfov_scale_out", Types::BDC_VFOV_SCALE));
}

bool EffectiveTransformBlock::run() {
    Pevola7::EffectiveTransformRecord record{};
    if (ioctl(device_.fd(), Pevola7::CAM_IOC_GET_EFFECTIVE_TRANSFORM, &record) < 0) {
        Lumara::ilog(1) << "ioctl CAM_IOC_GET_EFFECTIVE_TRANSFORM failed\n";
        // A failed read logs and returns false before anything is published, so no port gets a
        // partial set.
        return false;
    }
    // The six matrix values follow TransformMatrix order, row by row: x2x, y2x, tx, then x2y, y2y,
    // ty.
    transform_out_->publish({from_fixed_16_16(record.x2x), from_fixed_16_16(record.y2x),
                             from_fixed_16_16(record.tx), from_fixed_16_16(record.x2y),
                             from_fixed_16_16(record.y2y), from_fixed_16_16(record.ty)});
    // The scalars use the same 16.16 conversion, so a raw dzoom of 131072 publishes 2.0.
    dzoom_out_->publish(from_fixed_16_16(record.dzoom));
    hfov_scale_out_->publish(from_fixed_16_16(record.bdc_hscale));
    vfov_scale_out_->publish(from_fixed_16_16(record.bdc_vscale));
    return true;
}
