// Future: callbacks dispatched once, after both a decision and a commit, from either thread.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/thread/Future.h"

using Corvane::Future;

namespace {

enum class Op { Commit, Resolve, Reject };

// doneAfter and failAfter are the running callback counts expected right after this step's call.
struct Step {
    Op op;
    int doneAfter;
    int failAfter;
};

struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
};

// Dispatch needs both a commit and a decision, in either order. Later commits or decisions fire
// nothing more, so "repeated commit and resolve" stays at done 1. A reject after dispatch leaves
// fail at 0, and a decision without a commit runs no callback.
TEST(Future, CallbacksRunOnceWhenDecisionAndCommitHaveBothHappened) {
    const SequenceCase cases[] = {
        {"resolve then commit", {{Op::Resolve, 0, 0}, {Op::Commit, 1, 0}}},
        {"commit then resolve", {{Op::Commit, 0, 0}, {Op::Resolve, 1, 0}}},
        {"repeated commit and resolve",
         {{Op::Resolve, 0, 0}, {Op::Commit, 1, 0}, {Op::Commit, 1, 0}, {Op::Resolve, 1, 0}}},
        {"commit then reject", {{Op::Commit, 0, 0}, {Op::Reject, 0, 1}}},
        {"reject then commit", {{Op::Reject, 0, 0}, {Op::Commit, 0, 1}}},
        {"reject after dispatch changes nothing",
         {{Op::Commit, 0, 0}, {Op::Resolve, 1, 0}, {Op::Reject, 1, 0}}},
        {"commit alone", {{Op::Commit, 0, 0}, {Op::Commit, 0, 0}}},
        {"decision alone", {{Op::Resolve, 0, 0}, {Op::Reject, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Future per case keeps decision and commit state from carrying over.
        Future future;
        int done = 0;
        int fail = 0;
        future.done([&done]() { ++done; });
        future.fail([&fail]() { ++fail; });
        for (const Step& step : c.steps) {
            switch (step.op) {
                case Op::Commit:
                    future.commit();
                    break;
                case Op::Resolve:
                    future.resolve();
                    break;
                case Op::Reject:
                    future.reject();
                    break;
            }
            EXPECT_EQ(step.doneAfter, done);
            EXPECT_EQ(step.failAfter, fail);
        }
    }
}

// Only one done callback is held: the second registration replaces the first, so only `second`
// counts.
TEST(Future, LaterCallbackReplacesTheEarlierOne) {
    Future future;
    int first = 0;
    int second = 0;
    future.done([&first]() { ++first; });
    future.done([&second]() { ++second; });
    future.commit();
    future.resolve();
    EXPECT_EQ(0, first);
    EXPECT_EQ(1, second);
}

// Dispatching with no callback registered must not throw. A rejected future that has only a done
// callback runs nothing on commit.
TEST(Future, MissingCallbacksAreSkipped) {
    Future resolved;
    resolved.commit();
    EXPECT_NO_THROW(resolved.resolve());
    Future rejected;
    int done = 0;
    rejected.done([&done]() { ++done; });
    rejected.reject();
    EXPECT_NO_THROW(rejected.commit());
    EXPECT_EQ(0, done);
}

// The job's thread decides while the owner commits; whichever is second dispatches, exactly once.
TEST(FutureCrossThread, DecisionAndCommitRacingDispatchExactlyOnce) {
    // The interleaving differs from run to run, so each outcome is tried many times to catch a
    // lost or doubled dispatch.
    constexpr int ITERATIONS = 2000;
    for (const bool rejectIt : {false, true}) {
        int wrongCount = 0;
        for (int i = 0; i < ITERATIONS; ++i) {
            Future future;
            std::atomic<int> done{0};
            std::atomic<int> fail{0};
            future.done([&done]() { done.fetch_add(1); });
            future.fail([&fail]() { fail.fetch_add(1); });
            // Each thread bumps ready and then spins until it reaches 2, so the decision and the
            // commit start as close together as possible.
            std::atomic<int> ready{0};
            std::thread job([&]() {
                ready.fetch_add(1);
                while (ready.load() < 2) {
                    std::this_thread::yield();
                }
                if (rejectIt) {
                    future.reject();
                } else {
                    future.resolve();
                }
            });
            ready.fetch_add(1);
            while (ready.load() < 2) {
                std::this_thread::yield();
            }
            future.commit();
            job.join();
            const int expectedDone = rejectIt ? 0 : 1;
            const int expectedFail = rejectIt ? 1 : 0;
            // Mismatches are counted instead of asserted per iteration, so a failure reports one
            // total per outcome.
            if (done.load() != expectedDone || fail.load() != expectedFail) {
                ++wrongCount;
            }
        }
        EXPECT_EQ(0, wrongCount) << (rejectIt ? "reject" : "resolve");
    }
}

}  // namespace
