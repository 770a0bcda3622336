// Factory and holder of the one process logger.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/exception/exception.hpp>

#include "common/log/Logger.h"

namespace Corvane {

class LoggerCreater {
public:
    enum LoggerType : int32_t {
        Syslog = 0,  // EmbraLogger
    };

    class UnsupportedTypeException : public virtual boost::exception, public std::invalid_argument {
    public:
        explicit UnsupportedTypeException(const std::string& message)
            : std::invalid_argument(message) {}
    };

    // Replaces the process logger; the one held before is released.
    static void createLogger(LoggerType type);
    // The holder itself; its stored pointer is null until createLogger.
    static std::shared_ptr<Logger>* getLogger();

private:
    // The holder is never destroyed: threads still running while the process exits keep
    // logging through it. At exit the logger writes its closing line and closes the system log
    // instead (see closeAtExit).
    static std::shared_ptr<Logger>& instanse_();
    static void closeAtExit();
};

}  // namespace Corvane
