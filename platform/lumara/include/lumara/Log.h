// The framework's logger: one function that every block's message goes through, and the stream
// blocks compose a message in.
#pragma once

#include <functional>
#include <sstream>
#include <string>

namespace Lumara {

// Levels: 0 fatal, 1 error, 2 warning (unsupported requests), 3 trace output, higher debug.
void logger(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Where logged messages go. The default writes "lumara[<level>] <text>" lines to standard error;
// a host or a test installs its own. Returns the previous sink. A message's trailing newline is
// part of the text handed to the sink.
using LogSink = std::function<void(int level, const std::string& text)>;
LogSink set_log_sink(LogSink sink);

// Collects one message; hands it to logger(level, "%s", text) when it goes out of scope.
class ilog : public std::ostringstream {
public:
    explicit ilog(int level) : level_(level) {}
    ~ilog() override;
    ilog(const ilog&) = delete;
    ilog& operator=(const ilog&) = delete;

private:
    int level_;
};

}  // namespace Lumara
