// A named recursive mutex handed out in the order it was asked for, between requests and one
// worker that takes it again right after each pass.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "common/thread/Mutex.h"

namespace Corvane {

// The worker takes the mutex again right after each pass (and a client may send requests back
// to back): with the mutex alone the one that has just released it wins again and again, and
// the other side could wait for seconds. Here everyone waits for a turn, and the worker asks for
// its next turn in the same step as it ends a pass, so each side waits for one turn of the other
// at most, however the threads are scheduled. The mutex stays recursive inside a turn, but a
// thread that holds a turn must not ask for another.
class TurnTakingMutex {
public:
    enum Party { Request, Worker };

    explicit TurnTakingMutex(const std::string& name);
    TurnTakingMutex(const TurnTakingMutex&) = delete;
    TurnTakingMutex& operator=(const TurnTakingMutex&) = delete;

    // Holds the mutex from its turn until it is destroyed. The worker form uses the turn it
    // asked for when its last pass ended and asks for the next one when this pass ends normally;
    // a pass that ends by an exception may end the worker, so it asks for nothing then.
    class Turn {
    public:
        Turn(TurnTakingMutex& mutex, const char* callerTag, Party party = Request);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        TurnTakingMutex& owner_;
        const char* callerTag_;
        Party party_;
    };

    // The worker's loop ended with a turn asked for and not used: let it pass.
    void giveUpWorkerTurn();

    // The mutex itself, for code already inside a turn (it is recursive).
    Mutex& mutex() { return mutex_; }

private:
    void passTurn(bool workerAsksAgain);

    Mutex mutex_;
    std::mutex turnMutex_;
    std::condition_variable turnChanged_;
    // The next turn to hand out and the one that may enter.
    uint64_t nextTurn_ = 0;
    uint64_t currentTurn_ = 0;
    // The worker's next turn, asked for when its last pass ended.
    std::optional<uint64_t> workerTurn_;
};

}  // namespace Corvane
