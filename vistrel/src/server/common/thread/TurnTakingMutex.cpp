// Turns at a named recursive mutex for requests and one worker.
#include "common/thread/TurnTakingMutex.h"

#include <exception>

namespace Corvane {

TurnTakingMutex::TurnTakingMutex(const std::string& name) : mutex_(name) {}

// Each party takes a ticket nextTurn_++ and waits until currentTurn_ equals it, so holders enter
// in arrival order. A Worker that holds a reservation reuses that number instead. Example: current
// 4, next 6. The worker leaving turn 4 reserves 6, so current becomes 5 and next 7. It then goes
// after the request already holding 5, but before any request that arrives later.
TurnTakingMutex::Turn::Turn(TurnTakingMutex& mutex, const char* callerTag, Party party)
    : owner_(mutex), callerTag_(callerTag), party_(party) {
    {
        std::unique_lock<std::mutex> turns(owner_.turnMutex_);
        uint64_t mine = 0;
        if (party_ == Worker && owner_.workerTurn_) {
            mine = *owner_.workerTurn_;
            owner_.workerTurn_.reset();
        } else {
            mine = owner_.nextTurn_++;
        }
        owner_.turnChanged_.wait(turns, [&] { return owner_.currentTurn_ == mine; });
    }
    try {
        owner_.mutex_.lock(callerTag_);
    } catch (...) {
        // The turn is passed without a reservation, so the waiters behind it are not left stuck.
        owner_.passTurn(false);
        throw;
    }
}

TurnTakingMutex::Turn::~Turn() {
    // The mutex is unlocked before the turn passes, so the next holder can lock it.
    owner_.mutex_.unlock(callerTag_);
    // A Worker reserves its next turn only when leaving normally, not during unwinding.
    owner_.passTurn(party_ == Worker && std::uncaught_exceptions() == 0);
}

void TurnTakingMutex::passTurn(bool workerAsksAgain) {
    {
        std::lock_guard<std::mutex> turns(turnMutex_);
        ++currentTurn_;
        if (workerAsksAgain) {
            workerTurn_ = nextTurn_++;
        }
    }
    turnChanged_.notify_all();
}

// This consumes a reserved worker turn without locking: it waits until the turn comes up, then
// advances past it. It returns at once when nothing is reserved.
void TurnTakingMutex::giveUpWorkerTurn() {
    {
        std::unique_lock<std::mutex> turns(turnMutex_);
        if (!workerTurn_) {
            return;
        }
        const uint64_t mine = *workerTurn_;
        workerTurn_.reset();
        turnChanged_.wait(turns, [&] { return currentTurn_ == mine; });
        // Moving currentTurn_ past the reserved number lets the ticket after it proceed.
        ++currentTurn_;
    }
    turnChanged_.notify_all();
}

}  // namespace Corvane
