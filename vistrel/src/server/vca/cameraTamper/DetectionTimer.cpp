// A one-shot timer over frame timestamps.
#include "vca/cameraTamper/DetectionTimer.h"

namespace Corvane {
namespace Analytics {
namespace Vca {

// Not started: the start time is the construction time and the duration is 1000 ms until init or
// setTime changes it.
DetectionTimer::DetectionTimer()
    : started_(false),
      startTime_(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now())),
      durationMs_(1000) {}

void DetectionTimer::init(int64_t durationMs) {
    durationMs_ = durationMs;
    started_ = false;
}

void DetectionTimer::start(TimePoint time) {
    if (!started_) {
        startTime_ = time;
        started_ = true;
    }
}

void DetectionTimer::stop() { started_ = false; }

void DetectionTimer::setTime(int64_t durationMs) { durationMs_ = durationMs; }

// Sets the timer running again from the start time it already holds, not from now, so isReached
// may be true at once.
void DetectionTimer::restart() { started_ = true; }

bool DetectionTimer::isStarted() const { return started_; }

// Works in microseconds and ignores started_. With a start at 10,000,000 and 500 ms, the end is
// 10,500,000, and the timer is reached from 10,500,001 on.
bool DetectionTimer::isReached(TimePoint now) const {
    const int64_t end = startTime_.time_since_epoch().count() + durationMs_ * 1000;
    return end < now.time_since_epoch().count();
}

DetectionTimer::TimePoint DetectionTimer::getStartTime() const { return startTime_; }

}  // namespace Vca
}  // namespace Analytics
}  // namespace Corvane
