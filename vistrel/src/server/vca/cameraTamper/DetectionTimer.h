// A one-shot timer over frame timestamps: started at a time point, reached once its duration passed.
#pragma once

#include <chrono>
#include <cstdint>

namespace Corvane {
namespace Analytics {
namespace Vca {

class DetectionTimer {
public:
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

    DetectionTimer();

    void init(int64_t durationMs);
    // Keeps the first start of a running timer, so a flicker does not push the start later.
    void start(TimePoint time);
    void stop();
    void setTime(int64_t durationMs);
    void restart();
    bool isStarted() const;
    // Strictly more than the duration after the start.
    bool isReached(TimePoint now) const;
    TimePoint getStartTime() const;

private:
    bool started_;
    TimePoint startTime_;
    int64_t durationMs_;
};

}  // namespace Vca
}  // namespace Analytics
}  // namespace Corvane
