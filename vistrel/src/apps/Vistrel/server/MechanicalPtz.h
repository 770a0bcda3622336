// The camera's mechanical PTZ: whether the platform says it is enabled, and the PTZ manager kept
// while it is.
#pragma once

#include <memory>

namespace Corvane {
namespace Embra {

class PtzManager;

namespace CameraTamperingDetection {

class MechanicalPtz {
public:
    MechanicalPtz();
    ~MechanicalPtz();
    MechanicalPtz(const MechanicalPtz&) = delete;
    MechanicalPtz& operator=(const MechanicalPtz&) = delete;

    // Reads "PTZ.ImageSource.I0" "PTZEnabled" (absent: not enabled) and, when it is "true",
    // creates the PTZ manager; a manager that cannot be created leaves PTZ disabled. A failing
    // read is raised as a runtime error.
    void check();
    bool enabled() const { return enabled_; }

private:
    std::unique_ptr<PtzManager> manager_;
    bool enabled_;
};

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
