// Named recursive mutex.
#include "common/thread/Mutex.h"

#include <sstream>
#include <system_error>

#include <boost/throw_exception.hpp>

namespace Corvane {

Mutex::Mutex(const std::string& name) : name_(name) {}

void Mutex::lock() {
    try {
        // The same error code is rethrown through BOOST_THROW_EXCEPTION, which adds the throw
        // location.
        mutex_.lock();
    } catch (const std::system_error& e) {
        BOOST_THROW_EXCEPTION(std::system_error(e.code()));
    }
}

void Mutex::unlock() {
    // The caller must own the mutex. Because it is recursive, it is released only after one unlock
    // for each lock.
    mutex_.unlock();
}

void Mutex::lock(const char* /*callerTag*/) {
    lock();
}

void Mutex::unlock(const char* /*callerTag*/) {
    unlock();
}

std::string Mutex::toString() const {
    std::ostringstream text;
    text << "Mutex(";
    // An unnamed mutex is shown by its address, for example "Mutex(0x...)", and a named one as
    // "Mutex(log)".
    if (name_.empty()) {
        text << static_cast<const void*>(&mutex_);
    } else {
        text << name_;
    }
    text << ")";
    return text.str();
}

}  // namespace Corvane
