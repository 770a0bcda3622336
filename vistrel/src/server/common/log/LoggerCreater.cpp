// Factory and holder of the one process logger.
#include "common/log/LoggerCreater.h"

#include <cstdlib>

#include <boost/throw_exception.hpp>

#include "common/log/EmbraLogger.h"

namespace Corvane {

std::shared_ptr<Logger>& LoggerCreater::instanse_() {
    // Allocated once and never deleted, so the holder outlives static destruction.
    static auto* const holder = new std::shared_ptr<Logger>();
    return *holder;
}

void LoggerCreater::createLogger(LoggerType type) {
    if (type != Syslog) {
        BOOST_THROW_EXCEPTION(UnsupportedTypeException("Unsupported Logger type."));
    }
    // A function-local static, so atexit registers closeAtExit only on the first call, however
    // many loggers are created later.
    static const bool closeRegistered = std::atexit(&LoggerCreater::closeAtExit) == 0;
    (void)closeRegistered;
    // The previous logger is destroyed, and so closed, once no other shared_ptr copy holds it.
    instanse_() = std::make_shared<EmbraLogger>();
}

std::shared_ptr<Logger>* LoggerCreater::getLogger() {
    return &instanse_();
}

void LoggerCreater::closeAtExit() {
    // The cast gives null when no logger was created, and then nothing happens.
    if (auto* logger = dynamic_cast<EmbraLogger*>(instanse_().get())) {
        logger->close();
    }
}

}  // namespace Corvane
