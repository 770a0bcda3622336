// The thread behind a Thread handle: its name, its wrapped body and the future that reports it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/thread/Future.h"

namespace Corvane {
namespace Thread_detail {

class ThreadCore {
public:
    ThreadCore(const std::string& name, std::function<void()> body, std::shared_ptr<Future> future);
    // Never leaves a joinable std::thread behind: destroying one would abort the whole process,
    // for instance during exit().
    ~ThreadCore();
    ThreadCore(const ThreadCore&) = delete;
    ThreadCore& operator=(const ThreadCore&) = delete;

    void start();

    const std::string& name() const { return name_; }
    std::shared_ptr<Future> future() const { return future_; }

private:
    std::unique_ptr<std::thread> thread_;
    std::string name_;
    std::function<void()> body_;
    std::shared_ptr<Future> future_;
};

}  // namespace Thread_detail
}  // namespace Corvane
