// Factory and holder of the one process logger.
#include "common/log/LoggerCreater.h"

#include <boost/throw_exception.hpp>

#include "common/log/EmbraLogger.h"

namespace Corvane {

std::shared_ptr<Logger> LoggerCreater::instanse_;

void LoggerCreater::createLogger(LoggerType type) {
    if (type != Syslog) {
        BOOST_THROW_EXCEPTION(UnsupportedTypeException("Unsupported Logger type."));
    }
    instanse_ = std::make_shared<EmbraLogger>();
}

std::shared_ptr<Logger>* LoggerCreater::getLogger() { return &instanse_; }

}  // namespace Corvane
