// The camera's mechanical PTZ: whether the platform says it is enabled, and the PTZ manager kept
// while it is.
#include "apps/Vistrel/server/MechanicalPtz.h"

#include <stdexcept>

#include <boost/throw_exception.hpp>

#include "apps/Vistrel/server/AppLog.h"
#include "common/application/ParameterManager.h"
#include "ptz/PtzManager.h"

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

MechanicalPtz::MechanicalPtz() : enabled_(false) {}

MechanicalPtz::~MechanicalPtz() = default;

void MechanicalPtz::check() {
    try {
        const auto manager = ParameterManager::getInstance();
        // An absent parameter simply means PTZ is not enabled; it is not treated as an error.
        if (!manager->hasParameter("PTZ.ImageSource.I0", "PTZEnabled")) {
            enabled_ = false;
            return;
        }
        // Only the exact string true enables PTZ; True or 1 leaves it disabled.
        enabled_ = manager->getParameter("PTZ.ImageSource.I0", "PTZEnabled") == "true";
    } catch (const ParameterManager::FailGetParameterException& error) {
        VISTREL_APP_LOG(Logger::ERROR) << "Error retrieving PTZ Enabled parameter:" << error.what();
        // The error is rethrown as std::runtime_error with the same message, so callers need not
        // know ParameterManager's exception type.
        BOOST_THROW_EXCEPTION(std::runtime_error(error.what()));
    }
    if (!enabled_) {
        return;
    }
    try {
        // The manager is created only once the flag has read as enabled.
        manager_ = std::make_unique<PtzManager>();
    } catch (const std::runtime_error& error) {
        VISTREL_APP_LOG(Logger::ERROR) << "Error Create PtzManager:" << error.what();
        // A creation failure is logged and downgraded to disabled instead of propagating.
        enabled_ = false;
    }
}

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
