// Writes the calling thread's stack for diagnostics.
#include "common/StackTrace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace Corvane {

// The name is the text between '(' and the first ')' or '+'. A line without '(', an empty name or
// a name that is not a mangled C++ name (non-zero status) comes back unchanged. The buffer
// __cxa_demangle allocates is released with free.
std::string StackTrace::demangleLine(const std::string& symbolLine) {
    const auto open = symbolLine.find('(');
    if (open == std::string::npos) {
        return symbolLine;
    }
    const auto close = symbolLine.find_first_of(")+", open + 1);
    if (close == std::string::npos) {
        return symbolLine;
    }
    const std::string mangled = symbolLine.substr(open + 1, close - open - 1);
    int status = -1;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
    if (status != 0 || !demangled) {
        return symbolLine;
    }
    std::string line = symbolLine;
    line.replace(open + 1, close - open - 1, demangled.get());
    return line;
}

void StackTrace::print(std::ostream& out) {
    void* addresses[100];
    // At most 100 frames are taken, starting with this function's own. backtrace_symbols returns
    // one allocated block, freed once. If it fails, only the heading and the blank line are
    // written.
    const int count = backtrace(addresses, 100);
    std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(addresses, count), std::free);
    out << "Stack trace:" << '\n';
    if (symbols) {
        for (int i = 0; i < count; ++i) {
            out << "> " << demangleLine(symbols.get()[i]) << '\n';
        }
    }
    out << '\n';
}

}  // namespace Corvane
