// Gives a test a fresh, initialised process logger whose output lands in SyslogCapture.
#include "TestLogger.h"
#include "common/log/LoggerCreater.h"

namespace Corvane {
namespace Testing {

void installTestLogger(const std::string& applicationName) {
    LoggerCreater::createLogger(LoggerCreater::Syslog);
    (*LoggerCreater::getLogger())->init(applicationName);
    SyslogCapture::clearMessages();
}

}  // namespace Testing
}  // namespace Corvane
