// The thread behind a Thread handle.
#include "common/thread/ThreadCore.h"

#include <stdexcept>

#include <boost/throw_exception.hpp>

namespace Corvane {
namespace Thread_detail {

ThreadCore::ThreadCore(const std::string& name, std::function<void()> body,
                       std::shared_ptr<Future> future)
    : name_(name), body_(std::move(body)), future_(std::move(future)) {}

ThreadCore::~ThreadCore() {
    if (thread_ && thread_->joinable()) {
        thread_->detach();
    }
}

void ThreadCore::start() {
    if (thread_) {
        BOOST_THROW_EXCEPTION(std::runtime_error("Thread has already started."));
    }
    // The thread runs a copy of the body so that it never reaches back into this core, which
    // may be gone by the time the thread finishes. Nothing ever joins a managed thread (its
    // future reports the end), so it is detached at once: a finished thread leaves nothing
    // behind, and one still running at process exit does not abort the process.
    thread_ = std::make_unique<std::thread>(body_);
    thread_->detach();
}

}  // namespace Thread_detail
}  // namespace Corvane
