// Runs a function when a scope ends.
#include "common/thread/ScopeGuard.h"

#include <iostream>

namespace Corvane {

ScopeGuard::ScopeGuard(std::function<void()> function) : function_(std::move(function)) {}

ScopeGuard::~ScopeGuard() {
    // A destructor may run during unwinding; letting an exception out would end the process.
    try {
        function_();
    } catch (...) {
        std::cerr << "FATAL: Unhandled exception in a ScopeGuard callback." << std::endl;
    }
}

}  // namespace Corvane
