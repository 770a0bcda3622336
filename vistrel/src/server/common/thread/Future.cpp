// One-shot completion of an asynchronous job.
#include "common/thread/Future.h"

namespace Corvane {

Future::Future() : committed_(false), state_(Pending), finished_(false) {}

void Future::done(std::function<void()> callback) {
    done_ = std::move(callback);
}

void Future::fail(std::function<void()> callback) {
    fail_ = std::move(callback);
}

// The state is stored before committed_ is read, and commit does the reverse. With sequentially
// consistent atomics at least one side sees the other's store, so the callbacks cannot be missed.
// Both sides may see it; finished_ then decides which one runs them.
void Future::resolve() {
    state_.store(Resolved);
    if (committed_.load()) {
        committedAndFinished();
    }
}

void Future::reject() {
    state_.store(Rejected);
    if (committed_.load()) {
        committedAndFinished();
    }
}

void Future::commit() {
    committed_.store(true);
    if (state_.load() != Pending) {
        committedAndFinished();
    }
}

void Future::committedAndFinished() {
    bool expected = false;
    // Only the first caller to swap false to true gets past this point.
    if (!finished_.compare_exchange_strong(expected, true, std::memory_order_seq_cst)) {
        return;
    }
    // The callbacks are read here without a lock, so done and fail must be set before commit,
    // resolve or reject can reach this.
    if (state_.load() == Resolved && done_) {
        done_();
    }
    if (state_.load() == Rejected && fail_) {
        fail_();
    }
}

}  // namespace Corvane
