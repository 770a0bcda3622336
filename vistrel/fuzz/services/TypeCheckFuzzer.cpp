// Fuzzes the type checks that guard restored values. Input: name, newline, type text, newline,
// value (the value is the rest and may hold anything, newlines included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "common/application/ParameterTypeChecker.h"

using Corvane::Embra::ParameterTypeChecker;

namespace {

bool hasForbiddenTextByte(const std::string& value) {
    for (unsigned char c : value) {
        if (c <= 0x08 || (c >= 0x0A && c <= 0x19) || c == '&' || c == '\'' || c == '`' ||
            c == '\\' || c == '"' || c == '<' || c == '>' || c == '=') {
            return true;
        }
    }
    return false;
}

bool isTextType(const std::string& type) {
    return type.find("int:") == std::string::npos && type.find("bool:") == std::string::npos &&
           type.find("enum:") == std::string::npos && type.find("float:") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Corvane::Testing::prepareFuzzLogger();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto first = input.find('\n');
    if (first == std::string::npos) {
        return 0;
    }
    const auto second = input.find('\n', first + 1);
    if (second == std::string::npos) {
        return 0;
    }
    const std::string name = input.substr(0, first);
    const std::string type = input.substr(first + 1, second - first - 1);
    const std::string value = input.substr(second + 1);

    const bool valid = ParameterTypeChecker::check(name, type, value);
    // A text value with a control or markup byte anywhere must never be accepted.
    if (valid && isTextType(type) && hasForbiddenTextByte(value)) {
        std::abort();
    }
    // An accepted integer is digits only.
    if (valid && type.find("int:") != std::string::npos &&
        value.find_first_not_of("0123456789") != std::string::npos) {
        std::abort();
    }
    return 0;
}
