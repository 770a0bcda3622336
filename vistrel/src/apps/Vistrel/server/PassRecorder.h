// Keeps the latest measured pass and the time the judged state last changed. It takes no lock of
// its own: the application calls it under "triggerStatus_".
#pragma once

#include <memory>
#include <optional>

#include "apps/Vistrel/server/PassRecord.h"
#include "vca/cameraTamper/CameraTamperingDetector.h"

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

class PassRecorder {
public:
    // Replaces the latest record with one for `object`, stamped now on both clocks.
    void keep(const Analytics::Vca::CameraTamperingDetector::Object& object, bool judgedChanged);
    // The latest record, none before the first measured pass. Readers use it after the lock is
    // released: a record is never changed once kept.
    std::shared_ptr<const PassRecord> last() const { return lastPass_; }

private:
    std::shared_ptr<const PassRecord> lastPass_;
    std::optional<PassRecord::Time> judgedChanged_;
};

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
