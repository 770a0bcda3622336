// One log message composed with stream insertion.
#include "common/log/LoggerItemStream.h"

#include <exception>
#include <iostream>

namespace Corvane {

// The default line UINT32_MAX becomes -1 when finish converts it to int32_t, which is the logger's
// "no location" value.
LoggerItemStream::LoggerItemStream(Logger& logger, Logger::Level level, const char* file,
                                   uint32_t line)
    : logger_(logger), finished_(false), level_(level), file_(file), line_(line), moved_(false) {}

// The text is copied through str(). finished_ is carried over, so a finished message stays
// finished.
LoggerItemStream::LoggerItemStream(LoggerItemStream&& other)
    : logger_(other.logger_),
      finished_(other.finished_),
      level_(other.level_),
      buffer_(other.buffer_.str()),
      file_(other.file_),
      line_(other.line_),
      moved_(false) {
    // Keep appending after the text taken over, not over it.
    buffer_.seekp(0, std::ios_base::end);
    // Marking the source as moved keeps its destructor from writing the same message a second
    // time.
    other.moved_ = true;
}

LoggerItemStream::~LoggerItemStream() {
    if (finished_ || moved_) {
        return;
    }
    // If an explicit finish threw earlier, finished_ is still false, so the write is tried once
    // more here.
    try {
        finish();
    } catch (const std::exception& e) {
        std::cerr << "LoggerItemStream: message lost (" << e.what() << "): " << buffer_.str()
                  << std::endl;
    } catch (...) {
        std::cerr << "LoggerItemStream: message lost: " << buffer_.str() << std::endl;
    }
}

void LoggerItemStream::finish() {
    // finished_ is set only after write returns, so a write that throws leaves the message
    // unfinished.
    logger_.write(level_, file_, static_cast<int32_t>(line_), buffer_.str());
    finished_ = true;
}

}  // namespace Corvane
