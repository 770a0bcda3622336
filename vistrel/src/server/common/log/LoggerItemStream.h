// One log message composed with stream insertion and written once, when finished or destroyed.
//
//   LoggerItemStream(safeDeref(LoggerCreater::getLogger()->get()), Logger::ERROR)
//       << "Cannot open stream: " << detail;
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>

#include "common/log/Logger.h"

namespace Corvane {

class LoggerItemStream {
public:
    explicit LoggerItemStream(Logger& logger, Logger::Level level = Logger::ERROR,
                              const char* file = nullptr, uint32_t line = UINT32_MAX);
    LoggerItemStream(LoggerItemStream&& other);
    LoggerItemStream(const LoggerItemStream&) = delete;
    LoggerItemStream& operator=(const LoggerItemStream&) = delete;
    LoggerItemStream& operator=(LoggerItemStream&&) = delete;
    // Writes the message unless finished or moved; a failing write is reported on standard
    // error, never thrown out of the destructor.
    ~LoggerItemStream();

    template <typename T>
    LoggerItemStream& operator<<(const T& value) {
        buffer_ << value;
        return *this;
    }
    LoggerItemStream& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
        buffer_ << manipulator;
        return *this;
    }

    void finish();

private:
    Logger& logger_;
    bool finished_;
    Logger::Level level_;
    std::ostringstream buffer_;
    const char* file_;
    uint32_t line_;
    bool moved_;
};

}  // namespace Corvane
