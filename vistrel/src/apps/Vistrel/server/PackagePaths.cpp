// Where the package's files live on the camera, and how a fixed path is found under the
// platform root.
#include "apps/Vistrel/server/PackagePaths.h"

#include <glib.h>

#include "embra_root.h"

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

const std::string PACKAGE_CONF_PATH = "/usr/local/packages/Vistrel/package.conf";
const std::string PARAM_CONF_PATH = "/usr/local/packages/Vistrel/param.conf";
const std::string DEBUG_CONF_PATH = "/usr/local/packages/Vistrel/debugParam.ini";

std::string platformPath(const std::string& fixedPath) {
    g_autofree gchar* path = embra_root_path(fixedPath.c_str());
    return path != nullptr ? path : fixedPath;
}

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
