// "TestEffectiveTransform": logs each complete effective transform it receives.
#pragma once

#include "Datatypes.h"
#include "lumara/Lumara.h"

class TestETBlock : public Lumara::Block {
public:
    TestETBlock(const std::string& name, const Lumara::BlockConfiguration& config);
    // Logs the transform at level 3 once all four inputs hold new data; true always.
    bool run() override;

private:
    Lumara::InPort<Pevola7::TransformMatrix>* transform_in_;
    Lumara::InPort<float>* dzoom_in_;
    Lumara::InPort<float>* hfov_scale_in_;
    Lumara::InPort<float>* vfov_scale_in_;
};
