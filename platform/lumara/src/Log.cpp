// The framework's logger and its replaceable sink.
#include "lumara/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace Lumara {
namespace {

// Function-local statics are built on first use, so the mutex and sink exist whenever logger is
// first called.
std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
}

LogSink& current_sink() {
    static LogSink sink;
    return sink;
}

// A newline is added only when the text lacks one: "x" and "x\n" both print "lumara[2] x" on a
// single line for level 2.
void write_to_stderr(int level, const std::string& text) {
    bool ends_line = !text.empty() && text.back() == '\n';
    std::fprintf(stderr, "lumara[%d] %s%s", level, text.c_str(), ends_line ? "" : "\n");
}

}  // namespace

// Swaps the sink under the lock and returns the old one so a caller can restore it; an empty sink
// sends output back to stderr.
LogSink set_log_sink(LogSink sink) {
    std::lock_guard<std::mutex> lock(sink_mutex());
    LogSink previous = std::move(current_sink());
    current_sink() = std::move(sink);
    return previous;
}

void logger(int level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    // A first pass with a null buffer measures the length using a copy, because a va_list is used
    // up by vsnprintf; a zero or negative length leaves the text empty.
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
        text.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(arguments);
    // The lock stays held while the sink runs, so a sink must not log or replace the sink itself.
    std::lock_guard<std::mutex> lock(sink_mutex());
    if (current_sink()) {
        current_sink()(level, text);
    } else {
        write_to_stderr(level, text);
    }
}

// Passing the collected text as a "%s" argument keeps any percent signs in it from being read as
// format directives.
ilog::~ilog() {
    logger(level_, "%s", str().c_str());
}

}  // namespace Lumara
