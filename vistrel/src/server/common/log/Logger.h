// The process logger's interface: levels equal to the syslog priorities, messages with an
// optional source location.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <boost/exception/exception.hpp>

namespace Corvane {

class Logger {
public:
    enum Level : int32_t {
        EMERG = 0,
        ALERT = 1,
        CRITICAL = 2,
        ERROR = 3,
        WARNING = 4,
        NOTICE = 5,
        INFO = 6,
        DEBUG = 7,
    };

    class InvalidLogLevelException : public virtual boost::exception, public std::invalid_argument {
    public:
        explicit InvalidLogLevelException(const std::string& message)
            : std::invalid_argument(message) {}
    };
    class InvalidInitException : public virtual boost::exception, public std::runtime_error {
    public:
        explicit InvalidInitException(const std::string& message) : std::runtime_error(message) {}
    };
    class NotInitException : public virtual boost::exception, public std::runtime_error {
    public:
        explicit NotInitException(const std::string& message) : std::runtime_error(message) {}
    };

    virtual ~Logger() = default;

    virtual void init(const std::string& applicationName) = 0;
    virtual void write(Level level, const std::string& message) = 0;
    // file may be null and line -1 when the message has no source location.
    virtual void write(Level level, const char* file, int32_t line, const std::string& message) = 0;
};

}  // namespace Corvane
