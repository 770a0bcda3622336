// Registry of every named thread of the process; wraps each body so no exception escapes it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/thread/Thread.h"

namespace Corvane {

class ThreadManager {
public:
    // The manager is never destroyed: threads may still run while the process exits, and their
    // cores must outlive them.
    static std::shared_ptr<ThreadManager> getInstance();

    // Creates an idle thread; start it with thread.core()->start().
    Thread createThread(const std::string& name, std::function<void()> body);

    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;

private:
    ThreadManager() = default;

    std::vector<Thread> threads_;
};

}  // namespace Corvane
