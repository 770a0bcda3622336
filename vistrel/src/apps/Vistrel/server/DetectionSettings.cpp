// The user's detection parameters: the five-key model with its defaults, the changes waiting for
// the worker, and the detector settings the values in effect give.
#include "apps/Vistrel/server/DetectionSettings.h"

#include "apps/Vistrel/server/AppLog.h"
#include "common/thread/MutexWrapper.h"

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

// Sensitivity s is looked up at index s - 1, so sensitivity 1 reads index 0 and sensitivity 100
// reads index 99.
const int32_t DetectionSettings::sensitivityTable_[100] = {
    1,  1,  1,  1,  1,  2,  2,  2,  2,  2,  3,  3,  3,  3,  3,  4,  4,  4,  4,  4,
    5,  5,  5,  5,  5,  6,  6,  6,  6,  6,  7,  7,  7,  7,  7,  8,  8,  8,  8,  8,
    9,  9,  9,  9,  9,  10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12,
    13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 16, 16, 16, 16, 16,
    17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 19, 19, 19, 19, 19, 20, 20, 20, 20, 20};

// This key is not in parameterDefinition(), so setInitial() drops it without reporting it, while
// accept() reports it as unsupported.
const char* const DetectionSettings::USE_HOME_PRESET = "UseHomePreset";

namespace {

const char* const JUDGEMENT_TIME = "JudgementTime";
const char* const SENSITIVITY = "Sensitivity";
const char* const CHANGE_RATIO = "ChangeRatio";

// The definition is a function-local static, so it is built once on first use and shared by the
// constructor and convertible(). It defines exactly five leaves.
const Parameters::MapDefinition& parameterDefinition() {
    static const Parameters::MapDefinition definition = [] {
        Parameters::MapDefinition built;
        built.emplace("WorkingResolution", Parameters::LeafDefinition{Parameters::String});
        built.emplace("SensorAspectRatio", Parameters::LeafDefinition{Parameters::String});
        built.emplace(JUDGEMENT_TIME, Parameters::LeafDefinition{Parameters::Integer});
        built.emplace(SENSITIVITY, Parameters::LeafDefinition{Parameters::Integer});
        built.emplace(CHANGE_RATIO, Parameters::LeafDefinition{Parameters::Integer});
        return built;
    }();
    return definition;
}

// This reads a top-level leaf as an integer. boost::get throws when the node does not hold an
// int64_t, and current() logs that error and rethrows it.
int64_t readInteger(const Parameters::Parameters& parameters, const char* name) {
    Parameters::Key key;
    key.push(name);
    return boost::get<int64_t>(parameters.findNode(key));
}

}  // namespace

// Any value outside 1..100, such as 0 or 101, falls back to index 50, which is the entry
// sensitivity 51 uses.
int32_t DetectionSettings::edgeThresholdForSensitivity(int64_t sensitivity) {
    if (sensitivity < 1 || sensitivity > 100) {
        return sensitivityTable_[50];
    }
    return sensitivityTable_[sensitivity - 1];
}

// The defaults cover only the three integer keys, so WorkingResolution and SensorAspectRatio get
// no default value.
DetectionSettings::DetectionSettings()
    : parameters_(parameterDefinition()),
      rawParamMutex_("uncommitedRawParams_"),
      defaultRawParams_{{JUDGEMENT_TIME, "20"}, {SENSITIVITY, "50"}, {CHANGE_RATIO, "50"}} {}

bool DetectionSettings::convertible(const std::string& key, const std::string& value,
                                    Application::InvalidParam& invalid) const {
    if (parameterDefinition().count(key) == 0) {
        invalid.unsupportedKeys.push_back(key);
        return false;
    }
    // A value the model cannot convert would end the pass that commits it.
    try {
        // The converted value goes into a scratch variable that is then discarded; only whether
        // the conversion throws matters.
        Parameters::ParameterValue converted;
        Parameters::assignLeaf(
            boost::get<Parameters::LeafDefinition>(parameterDefinition().at(key)), value,
            converted);
    } catch (const std::exception&) {
        invalid.invalidValues.emplace(key, value);
        return false;
    }
    return true;
}

Application::InvalidParam DetectionSettings::setInitial(const Raw& params) {
    Application::InvalidParam invalid;
    // A single lock covers the whole initial set, so commit() never sees rawParams_ half filled.
    MutexWrapper lock(rawParamMutex_, "setParamList()");
    for (const auto& [key, value] : params) {
        // USE_HOME_PRESET is skipped before convertible() runs, so it is neither kept nor reported
        // as invalid.
        if (key != USE_HOME_PRESET && convertible(key, value, invalid)) {
            rawParams_.emplace(key, value);
        }
    }
    // std::map::insert does not overwrite existing keys, so stored values stay and only missing
    // keys take defaults. For example, a stored Sensitivity of 80 stays 80, while an absent
    // JudgementTime becomes 20.
    rawParams_.insert(defaultRawParams_.begin(), defaultRawParams_.end());
    parameters_.addData(rawParams_);
    return invalid;
}

Application::InvalidParam DetectionSettings::accept(const std::string& key,
                                                    const std::string& value) {
    Application::InvalidParam invalid;
    if (convertible(key, value, invalid)) {
        // convertible() runs before the lock is taken because it reads only the static definition.
        MutexWrapper lock(rawParamMutex_, "updateParam()");
        // The latest value of a key wins: the platform holds it.
        pendingRawParams_[key] = value;
    }
    return invalid;
}

size_t DetectionSettings::pendingCount() {
    // The lock is needed because accept() writes this map under the same mutex.
    MutexWrapper lock(rawParamMutex_, "getUncommitRawNumber()");
    return pendingRawParams_.size();
}

DetectionSettings::DetectorParams DetectionSettings::commit() {
    {
        MutexWrapper lock(rawParamMutex_, "commitRawParams()");
        // The defaults are inserted again first; this changes nothing for keys already present but
        // guarantees all three integer keys exist.
        rawParams_.insert(defaultRawParams_.begin(), defaultRawParams_.end());
        for (const auto& [key, value] : pendingRawParams_) {
            // Unlike the defaults, pending values overwrite the values in effect.
            rawParams_[key] = value;
        }
        // The model is rebuilt from the full map, not from the changes alone.
        parameters_.addData(rawParams_);
        pendingRawParams_.clear();
    }
    // current() runs after the lock is released; it takes no lock of its own.
    return current();
}

DetectionSettings::DetectorParams DetectionSettings::current() const {
    // These starting values are all replaced by the three reads below. A failing read rethrows, so
    // these values are never returned on their own.
    DetectorParams params{50, 50, 10};
    try {
        params.judgementTime = static_cast<int32_t>(readInteger(parameters_, JUDGEMENT_TIME));
        // Sensitivity is not passed through directly; it becomes an edge threshold via the table.
        params.edgeThreshold = edgeThresholdForSensitivity(readInteger(parameters_, SENSITIVITY));
        params.changeRatio = static_cast<int32_t>(readInteger(parameters_, CHANGE_RATIO));
    } catch (const std::exception& error) {
        VISTREL_APP_LOG(Logger::ERROR) << "Error while parsing parameters:" << error.what();
        // The error is rethrown after logging, so the caller still receives the original
        // exception.
        throw;
    }
    return params;
}

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
