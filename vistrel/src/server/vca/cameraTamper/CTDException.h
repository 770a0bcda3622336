// The detector's failure: a message and a code, shown together as "message: code".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <boost/exception/exception.hpp>

namespace Corvane {
namespace Analytics {
namespace Vca {

class CTDException : public virtual boost::exception, public std::runtime_error {
public:
    CTDException(int32_t code, const std::string& message)
        : std::runtime_error(message), code_(code), whatText_(message + ": " + std::to_string(code)) {}

    const char* what() const noexcept override { return whatText_.c_str(); }
    int32_t code() const { return code_; }

private:
    int32_t code_;
    std::string whatText_;
};

}  // namespace Vca
}  // namespace Analytics
}  // namespace Corvane
