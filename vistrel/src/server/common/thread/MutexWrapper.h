// Scoped lock of a Corvane::Mutex: locked for exactly the wrapper's lifetime.
#pragma once

#include "common/thread/Mutex.h"

namespace Corvane {

class MutexWrapper {
public:
    explicit MutexWrapper(Mutex& mutex, const char* callerTag = "");
    ~MutexWrapper();
    MutexWrapper(const MutexWrapper&) = delete;
    MutexWrapper& operator=(const MutexWrapper&) = delete;

private:
    Mutex* mutex_;
    const char* callerTag_;
};

}  // namespace Corvane
