// Runs a function when a scope ends, whichever way it ends.
#pragma once

#include <functional>

namespace Corvane {

class ScopeGuard {
public:
    explicit ScopeGuard(std::function<void()> function);
    ~ScopeGuard();
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    std::function<void()> function_;
};

}  // namespace Corvane
