// Scoped lock of a Corvane::Mutex.
#include "common/thread/MutexWrapper.h"

namespace Corvane {

MutexWrapper::MutexWrapper(Mutex& mutex, const char* callerTag)
    : mutex_(&mutex), callerTag_(callerTag != nullptr ? callerTag : "") {
    mutex_->lock(callerTag_);
}

MutexWrapper::~MutexWrapper() {
    mutex_->unlock(callerTag_);
}

}  // namespace Corvane
