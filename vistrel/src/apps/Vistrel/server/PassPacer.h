// The worker's pacing: one pass per 333333 µs, and the quiet interval a burst of parameter
// changes must end with before it is committed. Clock and sleep are replaceable for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

class PassPacer {
public:
    using Clock = std::chrono::steady_clock;
    using Sleeper = std::function<void(std::chrono::microseconds)>;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::chrono::microseconds CYCLE{333333};
    static constexpr std::chrono::microseconds COMMIT_QUIET{66666};

    PassPacer();

    void setSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }
    // Takes the clock and starts the current interval at its present time.
    void setClock(Now now);
    // Sleeps out the rest of the interval since the last call, then starts a new one there.
    void matchInterval();
    // Sleeps one quiet interval after another while `count` grows past what it was (first
    // `counted`), so that it returns once no new key arrived during one interval.
    void waitUntilQuiet(size_t counted, const std::function<size_t()>& count);

private:
    Sleeper sleeper_;
    Now now_;
    Clock::time_point lastCycleTime_;
};

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
