// One-shot completion of an asynchronous job: the callbacks run once, after both the job's
// decision (resolve or reject) and its owner's commit, on whichever thread comes second.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace Corvane {

class Future {
public:
    Future();
    Future(const Future&) = delete;
    Future& operator=(const Future&) = delete;

    void done(std::function<void()> callback);
    void fail(std::function<void()> callback);
    void commit();
    void resolve();
    void reject();

private:
    enum State : int32_t { Pending = 0, Resolved = 1, Rejected = 2 };

    void committedAndFinished();

    // Written by the job's thread and the owner's thread, so both are atomic.
    std::atomic<bool> committed_;
    std::atomic<int32_t> state_;
    std::atomic<bool> finished_;
    std::function<void()> done_;
    std::function<void()> fail_;
};

}  // namespace Corvane
