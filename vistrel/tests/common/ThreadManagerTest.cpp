// ThreadManager, Thread and ThreadCore: wrapped bodies, reported failures, safe process exit.
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <boost/throw_exception.hpp>

#include "TestLogger.h"
#include "common/Common.h"
#include "common/log/LoggerCreater.h"
#include "common/log/LoggerItemStream.h"
#include "common/thread/ThreadManager.h"

using namespace Corvane;
using Corvane::Testing::SyslogCapture;
using Corvane::Testing::SyslogMessage;

namespace {

// WAIT bounds every wait in this file. Outcome::wait returns 0 after it, the detached-core test
// stops polling after it, and the exit test waits this long for the first "polling" message.
constexpr auto WAIT = std::chrono::seconds(10);

// Waits for the future's outcome: +1 resolved, -1 rejected, 0 none within the wait.
class Outcome {
public:
    // The callbacks keep `this`, so an Outcome must not move or be destroyed while its future can
    // still settle. That is why the many-threads test holds its Outcomes through unique_ptr.
    explicit Outcome(Future& future) {
        future.done([this]() { set(1); });
        future.fail([this]() { set(-1); });
        future.commit();
    }
    int wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate also covers a set() that ran before the wait began, since value_ is then
        // already nonzero. On timeout value_ is still 0, so the caller sees 0.
        changed_.wait_for(lock, WAIT, [this]() { return value_ != 0; });
        return value_;
    }

private:
    // The value is written under the same mutex the predicate reads it under, so a notify cannot
    // slip in between the check and the sleep in wait().
    void set(int value) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = value;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int value_ = 0;
};

class ThreadManagerTest : public ::testing::Test {
protected:
    void SetUp() override { Testing::installTestLogger("ThreadTest"); }

    // Runs the body on a named thread and returns its outcome.
    int runToOutcome(const std::string& name, std::function<void()> body) {
        // The Outcome is attached before start(), so its callbacks are in place before the body
        // can run and settle the future.
        Thread thread = ThreadManager::getInstance()->createThread(name, std::move(body));
        Outcome outcome(*thread.core()->future());
        thread.core()->start();
        return outcome.wait();
    }

    // The capture keeps the diagnostic lines that follow a failure, and they do not carry the
    // thread's name. So this takes everything from the first line starting with "Unhandled
    // exception in [name]" to the end. For example, with "a", "Unhandled exception in [x]: e" and
    // "diag", it returns the last two.
    static std::vector<SyslogMessage> messagesFrom(const std::string& name) {
        std::vector<SyslogMessage> found;
        bool inBlock = false;
        for (const auto& message : SyslogCapture::messages()) {
            if (message.text.rfind("Unhandled exception in [" + name + "]", 0) == 0) {
                inBlock = true;
            }
            if (inBlock) {
                found.push_back(message);
            }
        }
        return found;
    }
};

TEST_F(ThreadManagerTest, GetInstanceIsOneManager) {
    EXPECT_EQ(ThreadManager::getInstance().get(), ThreadManager::getInstance().get());
}

// runs is still 0 after createThread, which shows that creating a thread does not run its body.
// otherThread records that the body ran off the calling thread.
TEST_F(ThreadManagerTest, BodyRunsOnlyOnceStartedAndResolvesTheFuture) {
    std::atomic<int> runs{0};
    std::atomic<bool> otherThread{false};
    const auto caller = std::this_thread::get_id();
    Thread thread = ThreadManager::getInstance()->createThread("worker", [&]() {
        runs.fetch_add(1);
        otherThread.store(std::this_thread::get_id() != caller);
    });
    EXPECT_EQ("worker", thread.core()->name());
    EXPECT_EQ(0, runs.load());
    Outcome outcome(*thread.core()->future());
    thread.core()->start();
    EXPECT_EQ(1, outcome.wait());
    EXPECT_EQ(1, runs.load());
    EXPECT_TRUE(otherThread.load());
    EXPECT_TRUE(SyslogCapture::messages().empty());
}

// The refused second start must not disturb the first run, which still resolves the future exactly
// as a single start would.
TEST_F(ThreadManagerTest, StartingTwiceIsRefused) {
    Thread thread = ThreadManager::getInstance()->createThread("twice", []() {});
    Outcome outcome(*thread.core()->future());
    thread.core()->start();
    try {
        thread.core()->start();
        FAIL() << "second start accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Thread has already started.", e.what());
    }
    EXPECT_EQ(1, outcome.wait());
}

// A copied Thread holds the same core, so a start through either handle counts for both.
TEST_F(ThreadManagerTest, CopiesOfAThreadShareTheCore) {
    Thread thread = ThreadManager::getInstance()->createThread("shared", []() {});
    Thread copy = thread;
    EXPECT_EQ(thread.core().get(), copy.core().get());
    Outcome outcome(*copy.core()->future());
    copy.core()->start();
    EXPECT_THROW(thread.core()->start(), std::runtime_error);
    EXPECT_EQ(1, outcome.wait());
}

// The expected shape is a first line "Unhandled exception in [name]: what()", then at least one
// diagnostic line that repeats the message. Every line is LOG_CRIT and non-empty.
TEST_F(ThreadManagerTest, StandardExceptionIsLoggedWithItsMessageAndRejects) {
    EXPECT_EQ(-1, runToOutcome("std-thrower", []() { throw std::runtime_error("disk full"); }));
    const auto lines = messagesFrom("std-thrower");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ("Unhandled exception in [std-thrower]: disk full", lines[0].text);
    for (const auto& line : lines) {
        EXPECT_EQ(LOG_CRIT, line.priority) << line.text;
        EXPECT_FALSE(line.text.empty());
    }
    bool diagnosticNamesIt = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        diagnosticNamesIt |= lines[i].text.find("disk full") != std::string::npos;
    }
    EXPECT_TRUE(diagnosticNamesIt);
}

// For a boost-thrown exception the first line ends in ": " with nothing after it. The diagnostic
// text follows as separate lines, none containing a newline; together they name this source file
// and the message.
TEST_F(ThreadManagerTest, BoostExceptionIsLoggedWithItsDiagnosticLines) {
    EXPECT_EQ(-1, runToOutcome("boost-thrower",
                               []() { BOOST_THROW_EXCEPTION(std::logic_error("bad state")); }));
    const auto lines = messagesFrom("boost-thrower");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ("Unhandled exception in [boost-thrower]: ", lines[0].text);
    std::string rest;
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(std::string::npos, lines[i].text.find('\n'));
        rest += lines[i].text + "\n";
    }
    EXPECT_NE(std::string::npos, rest.find("ThreadManagerTest.cpp")) << rest;
    EXPECT_NE(std::string::npos, rest.find("bad state")) << rest;
}

// A thrown value that is not an exception gives exactly one line, ended by a period instead of a
// colon, and no diagnostic lines.
TEST_F(ThreadManagerTest, OtherThrownValuesAreLoggedAndReject) {
    EXPECT_EQ(-1, runToOutcome("int-thrower", []() { throw 7; }));
    const auto lines = messagesFrom("int-thrower");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("Unhandled exception in [int-thrower].", lines[0].text);
    EXPECT_EQ(LOG_CRIT, lines[0].priority);
}

// Calling an empty std::function throws, so the future rejects. The logged text is expected to end
// in "bad_function_call".
TEST_F(ThreadManagerTest, EmptyBodyIsABadFunctionCall) {
    EXPECT_EQ(-1, runToOutcome("empty", std::function<void()>()));
    const auto lines = messagesFrom("empty");
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ("Unhandled exception in [empty]: bad_function_call", lines[0].text);
}

// The logger is reset, so the failure report is looked for on stderr instead. The future must
// still reject.
TEST_F(ThreadManagerTest, FailureWithoutALoggerStillRejects) {
    LoggerCreater::getLogger()->reset();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(-1, runToOutcome("no-logger", []() { throw std::runtime_error("alone"); }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Unhandled exception in [no-logger]: alone")) << err;
}

// Each of 4 threads logs 200 numbered messages through the shared logger. Afterwards every
// captured message must parse as "thread t message i", and for each thread the values of i must
// run 0, 1, … 199 in order, so next ends as {200, 200, 200, 200}.
TEST_F(ThreadManagerTest, ManyThreadsLogWithoutLosingOrMixingMessages) {
    constexpr int THREADS = 4;
    constexpr int MESSAGES = 200;
    std::vector<Thread> threads;
    std::vector<std::unique_ptr<Outcome>> outcomes;
    for (int t = 0; t < THREADS; ++t) {
        threads.push_back(
            ThreadManager::getInstance()->createThread("logger-" + std::to_string(t), [t]() {
                for (int i = 0; i < MESSAGES; ++i) {
                    LoggerItemStream(safeDeref(LoggerCreater::getLogger()->get()), Logger::INFO)
                        << "thread " << t << " message " << i;
                }
            }));
        outcomes.push_back(std::make_unique<Outcome>(*threads.back().core()->future()));
    }
    // All threads are created and observed before any is started, so their logging overlaps.
    for (auto& thread : threads) {
        thread.core()->start();
    }
    for (auto& outcome : outcomes) {
        EXPECT_EQ(1, outcome->wait());
    }
    std::vector<int> next(THREADS, 0);
    for (const auto& message : SyslogCapture::messages()) {
        int t = -1;
        int i = -1;
        // Any message from elsewhere, or two messages mixed into one, fails to parse here.
        ASSERT_EQ(2, std::sscanf(message.text.c_str(), "thread %d message %d", &t, &i))
            << message.text;
        // next[t] is the index expected next from thread t; a gap or repeat shows a lost or
        // reordered message.
        ASSERT_EQ(next[t], i) << "out of order for thread " << t;
        ++next[t];
    }
    EXPECT_EQ(std::vector<int>(THREADS, MESSAGES), next);
}

// The flags are shared_ptrs captured by value, so the body can still use them after the core is
// gone. The body spins until release, so the core's last owner is reset while its thread is still
// running.
TEST(ThreadCore, DestroyingACoreWhoseThreadRunsDoesNotEndTheProcess) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto core = std::make_shared<Thread_detail::ThreadCore>(
        "detached",
        [release, finished]() {
            while (!release->load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            finished->store(true);
        },
        std::make_shared<Future>());
    core->start();
    core.reset();
    release->store(true);
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (!finished->load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(finished->load());
}

// A worker that calls exit(1) while another managed thread still runs must end with status 1,
// not abort while the process's static objects are destroyed.
TEST(ThreadManagerExit, ExitWhileAManagedThreadRunsKeepsTheExitStatus) {
    // The threadsafe style runs the death-test child by re-executing the test binary rather than
    // forking a process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Testing::installTestLogger("ExitTest");
            {
                // Only the manager keeps the thread once this handle is gone.
                Thread thread = ThreadManager::getInstance()->createThread("forever", []() {
                    // The body never returns and logs every millisecond, so the logger is still in
                    // use while exit(1) tears down static objects.
                    for (;;) {
                        LoggerItemStream(safeDeref(LoggerCreater::getLogger()->get()),
                                         Logger::DEBUG)
                            << "polling";
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                });
                thread.core()->start();
            }
            SyslogCapture::waitForMessage("polling", WAIT);
            std::exit(1);
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
