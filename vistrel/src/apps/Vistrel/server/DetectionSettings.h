// The user's detection parameters: the five-key model with its defaults, the changes waiting for
// the worker, and the detector settings the values in effect give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "common/application/EmbraApplication.h"
#include "common/application/Parameters.h"
#include "common/thread/Mutex.h"
#include "vca/cameraTamper/CameraTamperingDetector.h"

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

class DetectionSettings {
public:
    using Raw = std::map<std::string, std::string>;
    using DetectorParams = Analytics::Vca::CameraTamperingDetector::Params;

    // Sensitivity s (1..100) -> edge threshold ceil(s / 5).
    static const int32_t sensitivityTable_[100];
    // The table's entry for a sensitivity; one outside 1..100 takes the entry of index 50.
    static int32_t edgeThresholdForSensitivity(int64_t sensitivity);
    // Not one of the model's keys: the application reads it on its own.
    static const char* const USE_HOME_PRESET;

    DetectionSettings();

    // The initial set: stored values win over the defaults, which fill what is not stored.
    // Unknown keys and values the model cannot convert are reported and not kept.
    Application::InvalidParam setInitial(const Raw& params);
    // A changed pair waits for the worker when the model takes it; the latest value of a key wins.
    Application::InvalidParam accept(const std::string& key, const std::string& value);
    size_t pendingCount();
    // Writes the waiting pairs over the values in effect, empties them and answers the settings.
    DetectorParams commit();
    // The detector settings the values in effect give.
    DetectorParams current() const;

private:
    // True when `key` is one of the model's leaves and `value` converts to its type; else the
    // refusal is added to `invalid`.
    bool convertible(const std::string& key, const std::string& value,
                     Application::InvalidParam& invalid) const;

    Parameters::Parameters parameters_;
    Mutex rawParamMutex_;
    Raw pendingRawParams_;
    const Raw defaultRawParams_;
    // Every value handed to the model so far (what `parameters_` was built from).
    Raw rawParams_;
};

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
