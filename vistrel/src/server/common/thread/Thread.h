// Handle of a named thread made by ThreadManager; copies share the same core.
#pragma once

#include <memory>

#include "common/thread/ThreadCore.h"

namespace Corvane {

class Thread {
public:
    explicit Thread(std::shared_ptr<Thread_detail::ThreadCore> core);
    Thread(const Thread&) = default;
    Thread& operator=(const Thread&) = default;
    virtual ~Thread();

    const std::shared_ptr<Thread_detail::ThreadCore>& core() const { return core_; }

private:
    std::shared_ptr<Thread_detail::ThreadCore> core_;
};

}  // namespace Corvane
