// StackTrace: framing of the printed trace and demangling of C++ names.
#include <sstream>

#include <gtest/gtest.h>

#include "common/StackTrace.h"

using Corvane::StackTrace;

namespace stack_probe {

// Not inlined so that it is a frame of its own; the executable exports its symbols.
__attribute__((noinline)) void traceInto(std::ostream& out, int depth) {
    // Each level of depth adds one traceInto frame above the frame that prints.
    if (depth > 0) {
        traceInto(out, depth - 1);
        out.flush();  // keeps the recursion from becoming a jump
        return;
    }
    StackTrace::print(out);
}

std::string traceFromHere(int depth) {
    std::ostringstream out;
    traceInto(out, depth);
    return out.str();
}

}  // namespace stack_probe

namespace {

TEST(StackTrace, FramingIsAHeaderOneMarkedLineAFrameAndAnEmptyLine) {
    const std::string trace = stack_probe::traceFromHere(2);
    // The trace opens with the "Stack trace:" line and has one "> " line per frame. It closes with
    // an empty line, so the text ends in two newlines.
    ASSERT_EQ(0u, trace.find("Stack trace:\n")) << trace;
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ("\n\n", trace.substr(trace.size() - 2)) << trace;

    std::istringstream lines(trace.substr(std::string("Stack trace:\n").size()));
    std::string line;
    int frames = 0;
    while (std::getline(lines, line) && !line.empty()) {
        EXPECT_EQ(0u, line.find("> ")) << line;
        ++frames;
    }
    // Depth 2 gives three traceInto frames, so there are at least three lines.
    EXPECT_GE(frames, 3);
    EXPECT_FALSE(std::getline(lines, line)) << "text after the closing empty line";
}

TEST(StackTrace, OwnFramesAppearDemangled) {
    const std::string trace = stack_probe::traceFromHere(1);
    // Names appear with their namespaces and parameter types, as demangling yields them.
    EXPECT_NE(std::string::npos, trace.find("stack_probe::traceInto(std::ostream&, int)")) << trace;
    EXPECT_NE(std::string::npos, trace.find("Corvane::StackTrace::print(std::ostream&)")) << trace;
    // No mangled prefix of this test's namespace is left anywhere in the trace.
    EXPECT_EQ(std::string::npos, trace.find("_ZN11stack_probe")) << trace;
}

TEST(StackTrace, DemangleLineReplacesOnlyTheMangledName) {
    // Only a name between '(' and '+' or ')' that demangles is replaced. A plain C name, an empty
    // name, a line without parentheses or one with an unclosed parenthesis comes back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"./app(_ZN7Corvane5Mutex4lockEv+0x1d) [0x4011]",
         "./app(Corvane::Mutex::lock()+0x1d) [0x4011]"},
        {"./app(_ZN7Corvane5Mutex6unlockEv) [0x4011]", "./app(Corvane::Mutex::unlock()) [0x4011]"},
        {"/lib/libc.so.6(__libc_start_main+0xea) [0x7f]",
         "/lib/libc.so.6(__libc_start_main+0xea) [0x7f]"},
        {"./app(+0x1234) [0x5555]", "./app(+0x1234) [0x5555]"},
        {"./app [0x5555]", "./app [0x5555]"},
        {"./app(_ZN7Corvane", "./app(_ZN7Corvane"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, StackTrace::demangleLine(c.first));
    }
}

}  // namespace
