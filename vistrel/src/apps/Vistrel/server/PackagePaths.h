// Where the package's files live on the camera, and how a fixed path is found under the
// platform root.
#pragma once

#include <string>

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

extern const std::string PACKAGE_CONF_PATH;
extern const std::string PARAM_CONF_PATH;
extern const std::string DEBUG_CONF_PATH;

// A fixed platform path resolved under the platform root.
std::string platformPath(const std::string& fixedPath);

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
