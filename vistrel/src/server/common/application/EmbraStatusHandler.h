// Process-wide store of one error status per internal component.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include <boost/exception/exception.hpp>

#include "common/thread/Mutex.h"

namespace Corvane {
namespace Embra {

// Holds, per component, the last code set for it, and refuses codes outside that component's own
// list; the process reaches one instance through getInstance.
class StatusHandler {
public:
    // Fixed underlying types: a number from outside may hold any value and is checked.
    enum ComponentType : int32_t {
        Package = 0,
        // No component has the number 1; getStatus(static_cast<ComponentType>(1)) throws
        // InvalidComponentTypeException.
        Model = 2,
        Log = 3,
        Video = 4,
        Audio = 5,
        Analytics = 6,
        Event = 7,
        Parameter = 8,
        Storage = 9,
        Statistics = 10,
    };

    enum ErrorCode : int32_t {
        NoError = 0,
        InvalidPackage = 100,
        UnsupportedModel = 102,
        OpenLogFailure = 200,
        WriteLogFailure = 201,
        VideoUnavailable = 300,
        AudioUnavailable = 400,
        AnalyticsUnavailable = 500,
        DeclareEventFailure = 600,
        UndeclareEventFailure = 601,
        SendEventFailure = 602,
        InitializeParameterFailure = 700,
        RegisterParameterCallbackFailure = 701,
        ReadParamConfFailure = 702,
        AccessStorageFailure = 800,
        WriteStatisticsDataFailure = 900,
        ReadStatisticsDataFailure = 901,
        DeleteStatisticsDataFailure = 902,
        // From here on the codes belong to no component's acceptable list, so setStatus refuses
        // them.
        InvalidHttpMethodCgi = 1000,
        InvalidQuery = 1100,
        InvalidQueryKey = 1101,
        InvalidQueryValue = 1102,
        QueryValueOutOfRange = 1103,
        MissingQuery = 1104,
        InvalidOperation = 1200,
        InvalidRestoreFile = 1300,
        UnknownRestoreParameterKey = 1301,
        InvalidRestoreParameterValue = 1302,
        ResetFailure = 1400,
        CreateBackupFileFailure = 1500,
    };

    // Thrown with BOOST_THROW_EXCEPTION, so it carries the throw site for
    // boost::diagnostic_information and can be caught either as boost::exception or as
    // std::exception; what() itself is empty.
    class InvalidComponentTypeException : public virtual boost::exception,
                                          public std::invalid_argument {
    public:
        InvalidComponentTypeException() : std::invalid_argument("") {}
    };
    class NotAcceptableException : public virtual boost::exception, public std::invalid_argument {
    public:
        NotAcceptableException() : std::invalid_argument("") {}
    };

    static std::shared_ptr<StatusHandler> getInstance();

    // Logs every change at ERROR level; setting the code already stored logs nothing.
    void setStatus(ComponentType component, ErrorCode code);
    // Throws InvalidComponentTypeException for a number that names no component.
    ErrorCode getStatus(ComponentType component) const;
    // A copy of all ten components with their codes.
    std::map<ComponentType, ErrorCode> getStatus() const;
    // Components whose code is not NoError.
    std::map<ComponentType, ErrorCode> getAbnormalStatus() const;

    // Public so that std::make_shared in getInstance can call it.
    StatusHandler();
    StatusHandler(const StatusHandler&) = delete;
    StatusHandler& operator=(const StatusHandler&) = delete;

private:
    // Mutable so that the const getters can lock it too.
    mutable Mutex mutex_;
    std::map<ComponentType, ErrorCode> status_;
    // Fixed in the constructor and only read afterwards.
    std::map<ComponentType, std::set<ErrorCode>> acceptableCodes_;
};

}  // namespace Embra
}  // namespace Corvane
