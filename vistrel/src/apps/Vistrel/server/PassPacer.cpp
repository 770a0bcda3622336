// The worker's pacing: one pass per 333333 µs, and the quiet interval a burst of parameter
// changes must end with before it is committed.
#include "apps/Vistrel/server/PassPacer.h"

#include <thread>

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

constexpr std::chrono::microseconds PassPacer::CYCLE;
constexpr std::chrono::microseconds PassPacer::COMMIT_QUIET;

PassPacer::PassPacer()
    : sleeper_([](std::chrono::microseconds wait) { std::this_thread::sleep_for(wait); }),
      now_([] { return Clock::now(); }),
      lastCycleTime_(now_()) {}

void PassPacer::setClock(Now now) {
    now_ = std::move(now);
    lastCycleTime_ = now_();
}

void PassPacer::matchInterval() {
    // A monotonic clock; and should the time read go back (a step of a wall clock), the wait is
    // still one interval at most, never the size of the step.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(now_() - lastCycleTime_);
    if (elapsed < CYCLE) {
        sleeper_(elapsed.count() < 0 ? CYCLE : CYCLE - elapsed);
    }
    lastCycleTime_ = now_();
}

void PassPacer::waitUntilQuiet(size_t counted, const std::function<size_t()>& count) {
    size_t before = counted;
    for (;;) {
        sleeper_(COMMIT_QUIET);
        const size_t now = count();
        if (now <= before) {
            return;
        }
        before = now;
    }
}

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
