// Handle of a named thread.
#include "common/thread/Thread.h"

namespace Corvane {

Thread::Thread(std::shared_ptr<Thread_detail::ThreadCore> core) : core_(std::move(core)) {}

Thread::~Thread() = default;

}  // namespace Corvane
