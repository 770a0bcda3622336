// Writes the calling thread's stack, with C++ names demangled, for diagnostics.
#pragma once

#include <ostream>
#include <string>

namespace Corvane {

class StackTrace {
public:
    static void print(std::ostream& out);
    // One symbol line of the runtime ("object(mangled+0x1f) [0x...]") with the name demangled
    // when it is a C++ name; otherwise unchanged.
    static std::string demangleLine(const std::string& symbolLine);
};

}  // namespace Corvane
