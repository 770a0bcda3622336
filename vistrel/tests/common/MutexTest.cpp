// Mutex and MutexWrapper: names, recursion and exclusion between threads.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/log/EmbraLogger.h"
#include "common/thread/Mutex.h"
#include "common/thread/MutexWrapper.h"

using namespace Corvane;

namespace {

// True when another thread could take the mutex while `hold` keeps it.
bool otherThreadGetsInWhile(Mutex& mutex,
                            const std::function<void(const std::function<void()>&)>& hold) {
    // `entered` is atomic because the other thread writes it while this thread reads it;
    // `enteredWhileHeld` is only touched on this thread.
    std::atomic<bool> entered{false};
    bool enteredWhileHeld = false;
    std::thread other;
    hold([&]() {
        // The other thread starts inside `hold`'s body, so it asks for the mutex while the caller
        // still holds it. It is joined only after `hold` returns and the mutex is released, since
        // joining inside the body would wait forever on a mutex that excludes it.
        other = std::thread([&]() {
            mutex.lock();
            entered.store(true);
            mutex.unlock();
        });
        // After 50 ms the flag is sampled; false means the other thread was still blocked at that
        // moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        enteredWhileHeld = entered.load();
    });
    other.join();
    EXPECT_TRUE(entered.load()) << "the other thread never got the mutex after release";
    return enteredWhileHeld;
}

TEST(Mutex, ToStringNamesTheMutex) {
    EmbraLogger logger;
    EXPECT_EQ("Mutex(log)", logger.mutex().toString());
    EXPECT_EQ("Mutex(status)", Mutex("status").toString());
}

TEST(Mutex, UnnamedMutexIsNamedByItsAddress) {
    Mutex a;
    Mutex b;
    const std::string text = a.toString();
    // "Mutex(0x" is 8 characters, so substr(8, size - 9) drops it and the closing ')' to leave
    // only the hex digits, e.g. "Mutex(0x7f3a)" gives "7f3a".
    ASSERT_EQ(0u, text.find("Mutex(0x")) << text;
    ASSERT_EQ(')', text.back()) << text;
    const std::string digits = text.substr(8, text.size() - 9);
    EXPECT_FALSE(digits.empty());
    EXPECT_EQ(std::string::npos, digits.find_first_not_of("0123456789abcdef")) << text;
    EXPECT_NE(a.toString(), b.toString());
}

TEST(Mutex, SameThreadMayLockAgainAndEachLockNeedsItsUnlock) {
    Mutex mutex("recursive");
    const bool entered = otherThreadGetsInWhile(mutex, [&](const std::function<void()>& body) {
        mutex.lock();
        // Two locks and then one unlock leave the mutex held once while body() runs, so the other
        // thread must stay out.
        mutex.lock("caller");
        mutex.unlock("caller");
        body();  // still held once
        mutex.unlock();
    });
    EXPECT_FALSE(entered);
}

TEST(MutexWrapper, HoldsTheMutexForItsScopeOnly) {
    Mutex mutex("wrapped");
    const bool entered = otherThreadGetsInWhile(mutex, [&](const std::function<void()>& body) {
        MutexWrapper lock(mutex, "test");
        MutexWrapper again(mutex);
        body();
    });
    // Both wrappers end with the lambda, so a fresh thread can take the mutex afterwards and the
    // join returns.
    EXPECT_FALSE(entered);
    // Released: this thread and others may take it again.
    std::thread([&]() { MutexWrapper lock(mutex); }).join();
}

}  // namespace
