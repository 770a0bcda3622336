// The JSON answer of blocks.cgi: what the detector measured and decided in its latest pass.
#pragma once

#include <string>

#include "apps/Vistrel/server/PassRecord.h"

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

class BlocksReport {
public:
    // {"blockRatios": [...], "changed": {"monotonicUs", "wallUs"} or null, "cols", "height",
    //  "judged", "pass": {"monotonicUs", "wallUs"}, "raw", "rows",
    //  "thresholds": {"block", "changeRatio", "edge"}, "width"}, compact.
    static std::string toJson(const PassRecord& record);
};

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
