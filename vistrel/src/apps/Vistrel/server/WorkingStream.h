// The grey working stream: its size from the internal parameters (debugParam.ini may override
// them) and the image configuration, opened on the shared video manager and reopened together
// with the detector when the image configuration changes.
#pragma once

#include <cstdint>
#include <memory>

#include "common/application/Parameters.h"
#include "image/imageConfiguration/ImageConfiguration.h"
#include "vca/cameraTamper/CameraTamperingDetector.h"
#include "video/Resolution.h"

namespace Corvane {

class VideoManager;

namespace Embra {
namespace CameraTamperingDetection {

class WorkingStream {
public:
    static constexpr int32_t SOURCE_ID = Analytics::Vca::CameraTamperingDetector::WORKING_SOURCE_ID;

    explicit WorkingStream(std::shared_ptr<VideoManager> videoManager);

    // The working resolution's defaults (320 x 180), then what debugParam.ini's group "Vistrel"
    // sets over them. A missing or unreadable file changes nothing.
    void initInterParameter();
    // The stream size for a working resolution: width and height swapped for a rotation of 90
    // or 270, then the width rounded up to a multiple of 16.
    static Resolution streamSize(uint32_t width, uint32_t height, int rotation);
    // Opens the stream at 3 frames per second; every failure to open is an UnableVideoException.
    void open(const ImageConfiguration& configuration);
    // Closes stream and detector core, opens the stream for `configuration` and the core on it.
    void reopen(const ImageConfiguration& configuration,
                Analytics::Vca::CameraTamperingDetector& detector);
    // Advances to the newest frame; an unusable stream is a FailAnalyticsException.
    void next();
    void close();

private:
    std::shared_ptr<VideoManager> videoManager_;
    Parameters::Parameters interParameters_;
};

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
