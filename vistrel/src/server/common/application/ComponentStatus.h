// The component status a failure sets, carried by the exception from where it is thrown, and
// the one place that records it.
#pragma once

#include <initializer_list>
#include <string>

#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>

#include "common/application/EmbraStatusHandler.h"

namespace Corvane {
namespace Embra {

struct ComponentStatus {
    StatusHandler::ComponentType component;
    StatusHandler::ErrorCode code;
};

using ComponentStatusInfo = boost::error_info<struct ComponentStatusTag, ComponentStatus>;
// The status travels for recordStatus only: it adds no line to boost's diagnostic text, so a
// logged failure reads as it did before the status travelled with it.
inline std::string to_string(const ComponentStatusInfo&) { return std::string(); }

// Records the status that `failure` carries when its code is one of `allowed` (the statuses that
// the catching place owns); false, recording nothing, otherwise.
bool recordStatus(const boost::exception& failure,
                  std::initializer_list<StatusHandler::ErrorCode> allowed);

}  // namespace Embra
}  // namespace Corvane

// A failure class that carries its component status from construction, wherever it is thrown.
#define CORVANE_EMBRA_STATUS_EXCEPTION(Name, Base, Component, Code)                 \
    class Name : public virtual boost::exception, public Base {                     \
    public:                                                                         \
        explicit Name(const std::string& message = std::string()) : Base(message) { \
            *this << ::Corvane::Embra::ComponentStatusInfo(                         \
                {::Corvane::Embra::StatusHandler::Component,                        \
                 ::Corvane::Embra::StatusHandler::Code});                           \
        }                                                                           \
    }
