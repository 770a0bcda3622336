// Process-wide store of one error status per internal component.
#include "common/application/EmbraStatusHandler.h"

#include <boost/throw_exception.hpp>

#include "common/Common.h"
#include "common/log/LoggerCreater.h"
#include "common/log/LoggerItemStream.h"
#include "common/thread/MutexWrapper.h"

namespace Corvane {
namespace Embra {

// Every caller gets a copy of one shared_ptr to the same store, built on the first call; the
// function-local static makes that first construction happen once even when threads race.
std::shared_ptr<StatusHandler> StatusHandler::getInstance() {
    // Never destroyed: threads still running while the process exits may use it.
    static const auto* const instance =
        new std::shared_ptr<StatusHandler>(std::make_shared<StatusHandler>());
    return *instance;
}

// Each component accepts NoError plus its own codes; for example setStatus(Model,
// VideoUnavailable) throws NotAcceptableException. No set holds a code of 1000 or above, so those
// codes are refused for every component.
StatusHandler::StatusHandler()
    : mutex_("status"),
      acceptableCodes_{
          {Package, {NoError, InvalidPackage}},
          {Model, {NoError, UnsupportedModel}},
          {Log, {NoError, OpenLogFailure, WriteLogFailure}},
          {Video, {NoError, VideoUnavailable}},
          {Audio, {NoError, AudioUnavailable}},
          {Analytics, {NoError, AnalyticsUnavailable}},
          {Event, {NoError, DeclareEventFailure, UndeclareEventFailure, SendEventFailure}},
          {Parameter,
           {NoError, InitializeParameterFailure, RegisterParameterCallbackFailure,
            ReadParamConfFailure}},
          {Storage, {NoError, AccessStorageFailure}},
          {Statistics,
           {NoError, WriteStatisticsDataFailure, ReadStatisticsDataFailure,
            DeleteStatisticsDataFailure}},
      } {
    // status_ gets exactly the keys of acceptableCodes_, each starting at NoError, so the lookups
    // below fail only for a number that names no component.
    for (const auto& entry : acceptableCodes_) {
        status_[entry.first] = NoError;
    }
}

void StatusHandler::setStatus(ComponentType component, ErrorCode code) {
    MutexWrapper lock(mutex_, "StatusHandler::setStatus");
    const auto acceptable = acceptableCodes_.find(component);
    if (acceptable == acceptableCodes_.end()) {
        BOOST_THROW_EXCEPTION(InvalidComponentTypeException());
    }
    if (acceptable->second.count(code) == 0) {
        BOOST_THROW_EXCEPTION(NotAcceptableException());
    }
    // The entry always exists, filled by the constructor, so operator[] never adds one here.
    ErrorCode& stored = status_[component];
    if (stored == code) {
        return;
    }
    stored = code;
    // Runs with the mutex still held; a return to NoError is logged at ERROR level too.
    LoggerItemStream(safeDeref(LoggerCreater::getLogger()->get()), Logger::ERROR)
        << "Error status has changed:"
        << " Component=" << static_cast<int>(component) << " ErrorCode=" << static_cast<int>(code);
}

StatusHandler::ErrorCode StatusHandler::getStatus(ComponentType component) const {
    MutexWrapper lock(mutex_, "StatusHandler::getStatus");
    const auto found = status_.find(component);
    if (found == status_.end()) {
        BOOST_THROW_EXCEPTION(InvalidComponentTypeException());
    }
    return found->second;
}

std::map<StatusHandler::ComponentType, StatusHandler::ErrorCode> StatusHandler::getStatus() const {
    MutexWrapper lock(mutex_, "StatusHandler::getStatus");
    // A copy made under the lock, so callers read it without holding the mutex.
    return status_;
}

std::map<StatusHandler::ComponentType, StatusHandler::ErrorCode> StatusHandler::getAbnormalStatus()
    const {
    MutexWrapper lock(mutex_, "StatusHandler::getAbnormalStatus");
    std::map<ComponentType, ErrorCode> abnormal;
    for (const auto& entry : status_) {
        // With every component at NoError the result is empty.
        if (entry.second != NoError) {
            abnormal.insert(entry);
        }
    }
    return abnormal;
}

}  // namespace Embra
}  // namespace Corvane
