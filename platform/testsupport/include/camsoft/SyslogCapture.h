// Captures the system log of a test process.
//
// Linking camsoft_syslog_capture replaces openlog, syslog, vsyslog, closelog (and the fortified
// __syslog_chk, __vsyslog_chk) in the test executable: nothing reaches the real system log, and
// every call is recorded here instead, also the calls that shared libraries under test make.
// Typical use:
//
//   SyslogCapture::clearMessages();
//   syslog(LOG_ERR, "x=%d", 1);                               // or code under test
//   auto messages = SyslogCapture::messages();               // [{LOG_ERR, "x=1"}]
//   EXPECT_TRUE(SyslogCapture::waitForMessage("x=1", std::chrono::seconds(2)));  // other thread
//
// The store is shared by all threads and never destroyed, so messages written while the
// process exits (a logger's closing line) are recorded too.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace camsoft {
namespace testing {

struct SyslogMessage {
    int priority;  // as passed to syslog: level in the low three bits, facility above
    std::string text;

    int level() const { return priority & 0x07; }
};

struct SyslogState {
    bool opened = false;   // openlog called since the last clear
    std::string identity;  // identity given to the last openlog ("" when none)
    int options = 0;       // options of the last openlog
    int facility = 0;      // facility of the last openlog
    int openCount = 0;     // openlog calls since the last clear
    int closeCount = 0;    // closelog calls since the last clear
    std::vector<SyslogMessage> messages;
};

class SyslogCapture {
public:
    // Forgets everything recorded so far.
    static void clear();
    // Forgets the messages only; what openlog set stays.
    static void clearMessages();
    static SyslogState snapshot();
    static std::vector<SyslogMessage> messages();
    // Texts only, in order.
    static std::vector<std::string> texts();
    // Waits until a message whose text contains the fragment is recorded (true), or the timeout.
    static bool waitForMessage(const std::string& fragment, std::chrono::milliseconds timeout);
    // Waits until the predicate holds for the recorded messages.
    static bool waitFor(const std::function<bool(const std::vector<SyslogMessage>&)>& predicate,
                        std::chrono::milliseconds timeout);
};

}  // namespace testing
}  // namespace camsoft
