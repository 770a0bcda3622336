// The system-log logger.
#include "common/log/EmbraLogger.h"

#include <syslog.h>

#include <iostream>

#include <boost/throw_exception.hpp>

#include "common/thread/MutexWrapper.h"

namespace Corvane {

namespace {

// Only 0 (EMERG) through 7 (DEBUG) pass, which is exactly the index range of the three eight-entry
// tables below, so no table is read out of bounds.
void checkLevel(Logger::Level level) {
    if (level < Logger::EMERG || level > Logger::DEBUG) {
        BOOST_THROW_EXCEPTION(
            Logger::InvalidLogLevelException("Unsupported log level: " + std::to_string(level)));
    }
}

}  // namespace

EmbraLogger::EmbraLogger() : mutex_("log") {}

EmbraLogger::~EmbraLogger() {
    close();
}

void EmbraLogger::close() {
    try {
        MutexWrapper lock(mutex_, "EmbraLogger::close");
        // This return also skips closelog, so a second close, or the destructor after an explicit
        // close, does nothing at all.
        if (closed_) {
            return;
        }
        closed_ = true;
        // This calls writeCommon rather than write, so the initialisation check is bypassed and
        // closing a logger that never ran init still writes a line. writeCommon locks mutex_
        // again; this works because Mutex is recursive.
        writeCommon(INFO, nullptr, -1, applicationName_ + " is closing.");
    } catch (const std::exception& e) {
        // Failures of the lock or of the write are reported here, and closelog below still runs.
        std::cerr << "EmbraLogger: cannot write the closing message: " << e.what() << std::endl;
    }
    closelog();
}

void EmbraLogger::init(const std::string& applicationName) {
    // Any second init throws, even one with the same name.
    if (!applicationName_.empty()) {
        BOOST_THROW_EXCEPTION(InvalidInitException("Application name cannot change."));
    }
    // An empty name is how "not initialised" is told apart, so it can never be accepted.
    if (applicationName.empty()) {
        BOOST_THROW_EXCEPTION(InvalidInitException("Application name cannot be empty."));
    }
    applicationName_ = applicationName;
    // openlog keeps the identity pointer, so it must point at storage that lives as long as the
    // logger: the member, which never changes after this.
    openlog(applicationName_.c_str(), LOG_CONS | LOG_PID, LOG_USER);
    writeCommon(INFO, nullptr, -1, applicationName_ + " is starting.");
}

void EmbraLogger::write(Level level, const std::string& message) {
    write(level, nullptr, -1, message);
}

void EmbraLogger::write(Level level, const char* file, int32_t line, const std::string& message) {
    // The name is set only by a successful init, so an empty name means init never succeeded.
    if (applicationName_.empty()) {
        BOOST_THROW_EXCEPTION(NotInitException("EmbraLogger is not initialized."));
    }
    writeCommon(level, file, line, message);
}

void EmbraLogger::writeCommon(Level level, const char* file, int32_t line,
                              const std::string& message) {
    // The level is checked before locking, so an invalid level throws without taking the mutex.
    const int priority = getSyslogLogLevel(level);
    MutexWrapper lock(mutex_, "EmbraLogger::writeCommon");
    if (file != nullptr || line != -1) {
        const std::string located = std::string(file != nullptr ? file : "") + " at " +
                                    std::to_string(line) + ": " + message;
        // Passing the text through "%s" keeps any % in the message from being read as a format
        // directive.
        syslog(priority, "%s", located.c_str());
    } else {
        syslog(priority, "%s", message.c_str());
    }
}

// The Level values equal their table indices, so priorities[level] maps each level to the syslog
// constant of the same name.
int EmbraLogger::getSyslogLogLevel(Level level) {
    static const int priorities[] = {LOG_EMERG,   LOG_ALERT,  LOG_CRIT, LOG_ERR,
                                     LOG_WARNING, LOG_NOTICE, LOG_INFO, LOG_DEBUG};
    checkLevel(level);
    return priorities[level];
}

std::string EmbraLogger::getLogLevelString(Level level) {
    static const char* const texts[] = {"EMERG",   "ALERT",  "CRITICAL", "ERROR",
                                        "WARNING", "NOTICE", "INFO",     "DEBUG"};
    checkLevel(level);
    return texts[level];
}

// Indexed the same way as the other two tables, so each level has exactly one entry.
std::string EmbraLogger::getLogLevelColor(Level level) {
    static const char* const colours[] = {"\033[95m", "\033[95m", "\033[95m", "\033[91m",
                                          "\033[93m", "\033[97m", "\033[97m", "\033[90m"};
    checkLevel(level);
    return colours[level];
}

}  // namespace Corvane
