// TurnTakingMutex: requests and a busy worker take turns, a failed or ended worker never keeps
// a request out, and the mutex stays the named recursive one.
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "common/thread/TurnTakingMutex.h"

using Corvane::TurnTakingMutex;

namespace {

using namespace std::chrono_literals;

// A worker that holds the mutex for `pass` at a time and asks again right away, as the
// controller's worker does.
class BusyWorker {
public:
    BusyWorker(TurnTakingMutex& mutex, std::chrono::milliseconds pass)
        : mutex_(mutex), thread_([this, pass] {
              while (running_.load()) {
                  TurnTakingMutex::Turn turn(mutex_, "worker", TurnTakingMutex::Worker);
                  std::this_thread::sleep_for(pass);
                  ++passes_;
              }
              mutex_.giveUpWorkerTurn();
          }) {
        while (passes_.load() < 1) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ~BusyWorker() {
        running_ = false;
        thread_.join();
    }
    int passes() const { return passes_.load(); }

private:
    TurnTakingMutex& mutex_;
    std::atomic<bool> running_{true};
    std::atomic<int> passes_{0};
    std::thread thread_;
};

// Runs `body` on another thread; false when it did not end within two seconds (it is then left
// to end, or the test process to be killed by its timeout).
template <typename Body>
bool endsInTime(Body body) {
    auto done = std::async(std::launch::async, body);
    const bool ended = done.wait_for(2s) == std::future_status::ready;
    if (ended) {
        done.get();
    }
    return ended;
}

TEST(TurnTakingMutex, ARequestWaitsForOnePassOfABusyWorkerAtMost) {
    TurnTakingMutex mutex("turns");
    BusyWorker worker(mutex, 20ms);
    for (int request = 0; request < 10; ++request) {
        const int before = worker.passes();
        {
            TurnTakingMutex::Turn turn(mutex, "request");
            // The pass under way when the request asked, and at most one that ended between
            // reading the count and asking.
            EXPECT_LE(worker.passes() - before, 2) << "request " << request;
        }
    }
}

TEST(TurnTakingMutex, RequestsBackToBackDoNotKeepTheWorkerOut) {
    TurnTakingMutex mutex("turns");
    BusyWorker worker(mutex, 5ms);
    const int before = worker.passes();
    constexpr int requests = 20;
    for (int request = 0; request < requests; ++request) {
        TurnTakingMutex::Turn turn(mutex, "request");
        std::this_thread::sleep_for(5ms);
    }
    // The worker asked for its next turn before each following request did.
    EXPECT_GE(worker.passes() - before, requests - 1);
}

TEST(TurnTakingMutex, APassThatFailsOrAWorkerThatEndsLeavesNoTurnBehind) {
    TurnTakingMutex mutex("turns");
    // A pass ended by an exception asks for no next turn.
    std::thread failing([&] {
        try {
            TurnTakingMutex::Turn turn(mutex, "worker", TurnTakingMutex::Worker);
            throw std::runtime_error("pass failed");
        } catch (const std::runtime_error&) {
        }
    });
    failing.join();
    EXPECT_TRUE(endsInTime([&] { TurnTakingMutex::Turn turn(mutex, "request"); }));

    // A pass that ended normally asked for the next one: giving it up lets requests in.
    std::thread ending([&] {
        { TurnTakingMutex::Turn turn(mutex, "worker", TurnTakingMutex::Worker); }
        mutex.giveUpWorkerTurn();
    });
    ending.join();
    EXPECT_TRUE(endsInTime([&] { TurnTakingMutex::Turn turn(mutex, "request"); }));
    // Giving up with no turn asked for is harmless.
    mutex.giveUpWorkerTurn();
    EXPECT_TRUE(endsInTime([&] { TurnTakingMutex::Turn turn(mutex, "request"); }));
}

TEST(TurnTakingMutex, ATurnHoldsTheNamedRecursiveMutex) {
    TurnTakingMutex mutex("main-controller-exec");
    EXPECT_EQ(mutex.mutex().toString(), "Mutex(main-controller-exec)");
    TurnTakingMutex::Turn turn(mutex, "request");
    // Inside its turn the holder may lock again; another thread may not.
    mutex.mutex().lock();
    mutex.mutex().unlock();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        mutex.mutex().lock();
        entered = true;
        mutex.mutex().unlock();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(entered.load());
    // Let the other thread in before the turn ends.
    mutex.mutex().unlock();
    other.join();
    mutex.mutex().lock();
    EXPECT_TRUE(entered.load());
}

}  // namespace
