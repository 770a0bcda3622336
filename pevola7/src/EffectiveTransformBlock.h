// "EffectiveTransform": publishes the driver's effective image transform whenever the channel
// device reports a new one.
#pragma once

#include "Datatypes.h"
#include "DeviceFile.h"
#include "lumara/Lumara.h"

class EffectiveTransformBlock : public Lumara::Block {
public:
    // Opens the channel's device read-only and subscribes to transform changes; throws
    // std::runtime_error when either fails.
    EffectiveTransformBlock(const std::string& name, const Lumara::BlockConfiguration& config);
    // Reads the transform and publishes its nine values as floats; false when the read fails.
    bool run() override;

private:
    Pevola7::DeviceFile device_;
    Lumara::OutPort<Pevola7::TransformMatrix>* transform_out_;
    Lumara::OutPort<float>* dzoom_out_;
    Lumara::OutPort<float>* hfov_scale_out_;
    Lumara::OutPort<float>* vfov_scale_out_;
};
