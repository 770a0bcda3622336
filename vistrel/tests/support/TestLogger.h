// A fresh process logger for a test, writing into the captured system log.
#pragma once

#include <string>

#include "camsoft/SyslogCapture.h"

namespace Corvane {
namespace Testing {

using camsoft::testing::SyslogCapture;
using camsoft::testing::SyslogMessage;
using camsoft::testing::SyslogState;

// Replaces the process logger with a fresh one initialised under the name, then forgets the
// messages that this produced (the old logger's closing line, the new one's starting line).
void installTestLogger(const std::string& applicationName = "VistrelTest");

}  // namespace Testing
}  // namespace Corvane
