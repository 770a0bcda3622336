// The system-log logger: one identity per process, messages serialised under the "log" mutex.
#pragma once

#include <string>

#include "common/log/Logger.h"
#include "common/thread/Mutex.h"

namespace Corvane {

class EmbraLogger : public Logger {
public:
    EmbraLogger();
    ~EmbraLogger() override;
    EmbraLogger(const EmbraLogger&) = delete;
    EmbraLogger& operator=(const EmbraLogger&) = delete;

    void init(const std::string& applicationName) override;
    void write(Level level, const std::string& message) override;
    void write(Level level, const char* file, int32_t line, const std::string& message) override;

    // Writes the closing line and closes the system log, once; destruction does the same.
    // Later writes still reach the system log.
    void close();

    static int getSyslogLogLevel(Level level);
    static std::string getLogLevelString(Level level);
    static std::string getLogLevelColor(Level level);

    const Mutex& mutex() const { return mutex_; }

private:
    void writeCommon(Level level, const char* file, int32_t line, const std::string& message);

    Mutex mutex_;
    std::string applicationName_;
    bool closed_ = false;
};

}  // namespace Corvane
