// Records the component status a failure carries.
#include "common/application/ComponentStatus.h"

#include <algorithm>

namespace Corvane {
namespace Embra {

bool recordStatus(const boost::exception& failure,
                  std::initializer_list<StatusHandler::ErrorCode> allowed) {
    // A failure that was not built with a status gives a null pointer here and is left unrecorded.
    const ComponentStatus* status = boost::get_error_info<ComponentStatusInfo>(failure);
    if (status == nullptr ||
        std::find(allowed.begin(), allowed.end(), status->code) == allowed.end()) {
        return false;
    }
    // It goes to the process-wide StatusHandler instance, for every reader of the status.
    StatusHandler::getInstance()->setStatus(status->component, status->code);
    return true;
}

}  // namespace Embra
}  // namespace Corvane
