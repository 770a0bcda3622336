// Collects what the blocks log through the framework's logger, for one test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "lumara/Log.h"

namespace Pevola7::Testing {

class LogCapture {
public:
    LogCapture() {
        previous_ = Lumara::set_log_sink([this](int level, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(std::to_string(level) + " " + text);
            changed_.notify_all();
        });
    }
    ~LogCapture() { Lumara::set_log_sink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "<level> <text>" for every message so far.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Waits until `count` messages were logged; false after the time-out.
    bool waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    Lumara::LogSink previous_;
};

}  // namespace Pevola7::Testing
