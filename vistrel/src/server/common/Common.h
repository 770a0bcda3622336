// Null-checked dereference used before every call through a process-wide service pointer.
#pragma once

#include <stdexcept>
#include <string>

#include <boost/exception/exception.hpp>
#include <boost/throw_exception.hpp>

namespace Corvane {

class NullDereferenceException : public virtual boost::exception, public std::runtime_error {
public:
    NullDereferenceException() : std::runtime_error("Dereferencing a null pointer.") {}
    explicit NullDereferenceException(const std::string& message) : std::runtime_error(message) {}
};

// Throws instead of dereferencing nothing, so that a missing service (a logger not yet created)
// is reported rather than ending the process.
template <typename T>
T& safeDeref(T* pointer) {
    if (pointer == nullptr) {
        BOOST_THROW_EXCEPTION(NullDereferenceException());
    }
    return *pointer;
}

}  // namespace Corvane
