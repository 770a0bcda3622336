// ScopeGuard and safeDeref: the small guards every other class leans on.
#include <stdexcept>

#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include "common/Common.h"
#include "common/thread/ScopeGuard.h"

using namespace Corvane;

namespace {

TEST(ScopeGuard, RunsTheFunctionWhenTheScopeEnds) {
    int calls = 0;
    {
        // While the guard lives, the function has not run; it runs once, from the destructor.
        ScopeGuard guard([&calls]() { ++calls; });
        EXPECT_EQ(0, calls);
    }
    EXPECT_EQ(1, calls);
}

TEST(ScopeGuard, RunsDuringUnwinding) {
    int calls = 0;
    try {
        // The guard is destroyed during unwinding, before the catch block runs, so the count is
        // already 1 afterwards.
        ScopeGuard guard([&calls]() { ++calls; });
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(1, calls);
}

TEST(ScopeGuard, ThrowingOrEmptyFunctionIsReportedAndSwallowed) {
    // Three failing callbacks: a std exception, a thrown int that is no std exception, and an
    // empty std::function, whose call throws bad_function_call. Each ends in the same single FATAL
    // line on stderr, and nothing leaves the destructor.
    const std::function<void()> functions[] = {
        []() { throw std::runtime_error("x"); },
        []() { throw 42; },
        std::function<void()>(),
    };
    for (const auto& function : functions) {
        ::testing::internal::CaptureStderr();
        EXPECT_NO_THROW({ ScopeGuard guard(function); });
        EXPECT_EQ("FATAL: Unhandled exception in a ScopeGuard callback.\n",
                  ::testing::internal::GetCapturedStderr());
    }
}

TEST(SafeDeref, ReturnsThePointee) {
    int value = 5;
    // safeDeref returns a reference, so the assignment writes through to `value`.
    safeDeref(&value) = 6;
    EXPECT_EQ(6, value);
}

TEST(SafeDeref, NullThrowsWithLocationAttached) {
    int* nothing = nullptr;
    try {
        safeDeref(nothing);
        FAIL() << "no exception";
    } catch (const NullDereferenceException& e) {
        EXPECT_STREQ("Dereferencing a null pointer.", e.what());
        // The exception carries the throwing file and line as boost error info.
        EXPECT_NE(nullptr, boost::get_error_info<boost::throw_file>(e));
        EXPECT_NE(nullptr, boost::get_error_info<boost::throw_line>(e));
    }
}

TEST(SafeDeref, ExceptionCanBeCapturedAndRethrown) {
    std::exception_ptr captured;
    try {
        safeDeref(static_cast<int*>(nullptr));
    } catch (...) {
        // current_exception keeps the exception alive beyond the catch; rethrowing it gives back a
        // NullDereferenceException. The constructor also takes a custom message.
        captured = std::current_exception();
    }
    ASSERT_TRUE(captured);
    EXPECT_THROW(std::rethrow_exception(captured), NullDereferenceException);
    EXPECT_EQ("custom", std::string(NullDereferenceException("custom").what()));
}

}  // namespace
