// Process logger for fuzz targets: messages go to the in-memory syslog capture, cleared per input.
#pragma once

#include "TestLogger.h"
#include "common/Common.h"
#include "common/log/LoggerCreater.h"

namespace Corvane {
namespace Testing {

inline void prepareFuzzLogger() {
    static const bool created = [] {
        LoggerCreater::createLogger(LoggerCreater::Syslog);
        safeDeref(LoggerCreater::getLogger()->get()).init("VistrelFuzz");
        return true;
    }();
    (void)created;
    SyslogCapture::clear();
}

}  // namespace Testing
}  // namespace Corvane
