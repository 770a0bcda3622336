// "RadarInput": maps the channel's radar sink buffers and publishes the newest radar data.
#pragma once

#include <memory>

#include "Datatypes.h"
#include "DeviceFile.h"
#include "SharedBufferHandler.h"
#include "lumara/Lumara.h"

namespace Pevola7 {

class RadarInput : public Lumara::Block {
public:
    // Opens the channel's device read-write; throws std::runtime_error "Failed to open cam, err
    // <reason>".
    RadarInput(const std::string& name, const Lumara::BlockConfiguration& config);
    ~RadarInput() override;  // gives the buffer still published back to the driver
    // Starts streaming and maps the radar sink buffers (again: a new mapping replaces the old).
    void start() override;
    // Publishes the newest user-owned buffer not yet published and gives the one published
    // before back; older buffers go back unread. True always.
    bool run() override;

private:
    DeviceFile device_;
    Lumara::OutPort<RadarData>* output_;
    std::unique_ptr<SharedBufferHandlerFromKernel> handler_;
    SharedBufferInfo* published_ = nullptr;  // user-owned until a newer buffer replaces it
};

}  // namespace Pevola7
