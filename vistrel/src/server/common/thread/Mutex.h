// Named recursive mutex: every lock of the program, named so diagnostics can say which one.
#pragma once

#include <mutex>
#include <string>

namespace Corvane {

class Mutex {
public:
    explicit Mutex(const std::string& name = std::string());
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();
    // The caller tag names the caller for diagnostics only; it is not stored.
    void lock(const char* callerTag);
    void unlock(const char* callerTag);

    std::string toString() const;

private:
    std::string name_;
    std::recursive_mutex mutex_;
};

}  // namespace Corvane
