// Captures the system log of a test process by defining the libc entry points in the executable.
#include "camsoft/SyslogCapture.h"

#include <syslog.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace camsoft {
namespace testing {

namespace {

struct Store {
    std::mutex mutex;
    std::condition_variable changed;
    SyslogState state;
};

// Never destroyed: loggers write their last line from static destructors at exit.
Store& store() {
    static Store* const instance = new Store();
    return *instance;
}

// Formats in two passes: vsnprintf with a null buffer measures the length, then a buffer one byte
// longer takes the text and its terminator, which the resize drops. For "%d" with 42 the length is
// 2, the buffer 3 bytes and the result "42". A null format gives empty text.
std::string format(const char* format, va_list arguments) {
    if (format == nullptr) {
        return std::string();
    }
    // The measuring pass consumes a va_list, so it runs on a copy and the original stays usable
    // for the second pass.
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // An empty result or an encoding error (negative length) both yield empty text.
    if (length <= 0) {
        return std::string();
    }
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, arguments);
    text.resize(static_cast<size_t>(length));
    return text;
}

void record(int priority, const char* formatText, va_list arguments) {
    // Formatting happens before the lock is taken, so waiters are not held up by it.
    SyslogMessage message{priority, format(formatText, arguments)};
    Store& s = store();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.state.messages.push_back(std::move(message));
    }
    // Notifying after the lock is released lets woken waiters take the mutex at once and re-run
    // their predicates.
    s.changed.notify_all();
}

}  // namespace

void SyslogCapture::clear() {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Resets the open state and the open and close counts as well as the messages; clearMessages
    // keeps everything but the messages.
    s.state = SyslogState();
}

void SyslogCapture::clearMessages() {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.state.messages.clear();
}

SyslogState SyslogCapture::snapshot() {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.state;
}

std::vector<SyslogMessage> SyslogCapture::messages() {
    return snapshot().messages;
}

std::vector<std::string> SyslogCapture::texts() {
    std::vector<std::string> result;
    for (const SyslogMessage& message : messages()) {
        result.push_back(message.text);
    }
    return result;
}

bool SyslogCapture::waitFor(const std::function<bool(const std::vector<SyslogMessage>&)>& predicate,
                            std::chrono::milliseconds timeout) {
    Store& s = store();
    std::unique_lock<std::mutex> lock(s.mutex);
    // The predicate is checked under the lock before any wait, so a message already present
    // returns true at once. It runs with the mutex held, so calling another SyslogCapture method
    // from it would block on the same mutex.
    return s.changed.wait_for(lock, timeout, [&]() { return predicate(s.state.messages); });
}

bool SyslogCapture::waitForMessage(const std::string& fragment, std::chrono::milliseconds timeout) {
    return waitFor(
        [&](const std::vector<SyslogMessage>& messages) {
            for (const SyslogMessage& message : messages) {
                // An empty fragment matches any message, but only once at least one exists.
                if (message.text.find(fragment) != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        timeout);
}

}  // namespace testing
}  // namespace camsoft

using camsoft::testing::record;
using camsoft::testing::store;

extern "C" {

void openlog(const char* identity, int options, int facility) {
    auto& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.state.opened = true;
    // A null identity is stored as an empty string.
    s.state.identity = identity != nullptr ? identity : "";
    s.state.options = options;
    s.state.facility = facility;
    ++s.state.openCount;
}

void closelog(void) {
    auto& s = store();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.state.opened = false;
        ++s.state.closeCount;
    }
    s.changed.notify_all();
}

void vsyslog(int priority, const char* format, va_list arguments) {
    record(priority, format, arguments);
}

void syslog(int priority, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    record(priority, format, arguments);
    va_end(arguments);
}

// The fortified entry points that glibc's checked builds call instead of syslog and vsyslog; the
// flag is ignored.
void __vsyslog_chk(int priority, int /*flag*/, const char* format, va_list arguments) {
    record(priority, format, arguments);
}

void __syslog_chk(int priority, int /*flag*/, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    record(priority, format, arguments);
    va_end(arguments);
}

}  // extern "C"
