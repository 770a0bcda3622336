// Subprocess and SubprocessAsync against real child processes.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "common/Subprocess.h"
#include "common/thread/ScopeGuard.h"

using namespace Corvane;

namespace {

constexpr auto WAIT = std::chrono::seconds(10);

// Polls until the child is reaped; false when it is still running after the wait.
bool waitFinished(SubprocessAsync& child) {
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (!child.isFinished()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// State letter of a process from /proc ('Z' for a zombie), or 0 when it no longer exists.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return 0;
    }
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

bool waitForState(pid_t pid, const std::function<bool(char)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (!wanted(processState(pid))) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<int> openDescriptors() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return fds;
    }
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.' && std::stoi(entry->d_name) != own) {
            fds.push_back(std::stoi(entry->d_name));
        }
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

struct ChildCase {
    const char* name;
    std::string path;
    std::vector<std::string> arguments;
    std::string output;
    int exitCode;
};

TEST(Subprocess, ChildOutputAndExitCode) {
    const ChildCase cases[] = {
        {"echo", "/bin/echo", {"hello", "world"}, "hello world\n", 0},
        {"exit code", "/bin/sh", {"-c", "exit 3"}, "", 3},
        {"standard error joins the output",
         "/bin/sh",
         {"-c", "echo out; echo err >&2; exit 4"},
         "out\nerr\n",
         4},
        {"killed by a signal", "/bin/sh", {"-c", "echo before; kill -KILL $$"}, "before\n", -1},
        {"no arguments", "/bin/true", {}, "", 0},
        {"argument with spaces stays one",
         "/bin/sh",
         {"-c", "printf '%s|' \"$@\"", "sh", "a b", ""},
         "a b||",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SubprocessAsync child = Subprocess::executeAsync(c.path, c.arguments);
        EXPECT_GT(child.getPid(), 0);
        ASSERT_TRUE(waitFinished(child));
        EXPECT_EQ(c.output, child.getOutput());
        EXPECT_EQ(c.exitCode, child.getExitCode());
        EXPECT_TRUE(child.isFinished());
    }
}

TEST(Subprocess, ProgramThatCannotRunExitsWithOneAndSaysWhy) {
    SubprocessAsync child = Subprocess::executeAsync("/nonexistent/program", {"x"});
    ASSERT_TRUE(waitFinished(child));
    EXPECT_EQ(1, child.getExitCode());
    EXPECT_EQ(0u, child.getOutput().find("Error in child process")) << child.getOutput();
}

TEST(Subprocess, InputPipeFeedsTheChild) {
    SubprocessAsync child = Subprocess::executeAsync("/bin/cat", {});
    const std::string text = "line one\nline two\n";
    ASSERT_EQ(static_cast<ssize_t>(text.size()),
              ::write(child.getInputFd(), text.data(), text.size()));
    child.closeInput();
    EXPECT_EQ(-1, child.getInputFd());
    ASSERT_TRUE(waitFinished(child));
    EXPECT_EQ(text, child.getOutput());
    EXPECT_EQ(0, child.getExitCode());
}

TEST(Subprocess, OutputLargerThanThePipeIsCollectedWhileTheChildRuns) {
    SubprocessAsync child = Subprocess::executeAsync(
        "/bin/sh", {"-c", "i=0; while [ $i -lt 20000 ]; do echo 0123456789; i=$((i+1)); done"});
    ASSERT_TRUE(waitFinished(child));
    EXPECT_EQ(20000u * 11u, child.getOutput().size());
}

// Output written just before the child ends must not be lost between the last read and the
// reaping of the child; polling in a tight loop makes that window likely to be hit.
TEST(Subprocess, LastOutputBeforeExitIsNeverLost) {
    int lost = 0;
    for (int i = 0; i < 200; ++i) {
        SubprocessAsync child = Subprocess::executeAsync("/bin/echo", {"last"});
        const auto deadline = std::chrono::steady_clock::now() + WAIT;
        while (!child.isFinished() && std::chrono::steady_clock::now() < deadline) {
        }
        ASSERT_TRUE(child.isFinished());
        lost += child.getOutput() != "last\n";
    }
    EXPECT_EQ(0, lost);
}

TEST(Subprocess, ChildEndedButNotAskedIsReapedAtDestruction) {
    pid_t pid = 0;
    {
        SubprocessAsync child = Subprocess::executeAsync("/bin/sh", {"-c", "exit 0"});
        pid = child.getPid();
        ASSERT_TRUE(waitForState(pid, [](char state) { return state == 'Z'; }));
    }
    EXPECT_EQ(0, processState(pid)) << "zombie left behind";
}

TEST(Subprocess, ChildStillRunningIsReapedWhenItEnds) {
    pid_t pid = 0;
    {
        SubprocessAsync child = Subprocess::executeAsync("/bin/sh", {"-c", "sleep 0.2"});
        pid = child.getPid();
    }
    EXPECT_TRUE(waitForState(pid, [](char state) { return state == 0; }))
        << "state " << processState(pid);
}

TEST(Subprocess, PipesAreNotInheritedByLaterChildren) {
    // If the second child inherited the first child's input pipe, cat would not see the end of
    // its input until the sleeper ends.
    SubprocessAsync cat = Subprocess::executeAsync("/bin/cat", {});
    SubprocessAsync sleeper = Subprocess::executeAsync("/bin/sleep", {"30"});
    cat.closeInput();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!cat.isFinished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(cat.isFinished());
    ::kill(sleeper.getPid(), SIGKILL);
    EXPECT_TRUE(waitFinished(sleeper));
    EXPECT_EQ(-1, sleeper.getExitCode());
}

TEST(Subprocess, NoDescriptorIsLeftOpen) {
    const auto before = openDescriptors();
    {
        SubprocessAsync child = Subprocess::executeAsync("/bin/echo", {"x"});
        ASSERT_TRUE(waitFinished(child));
    }
    { SubprocessAsync child = Subprocess::executeAsync("/nonexistent", {}); }
    EXPECT_EQ(before, openDescriptors());
}

TEST(Subprocess, PipeFailuresAreReportedAndCloseWhatWasOpened) {
    struct rlimit saved {};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
    const ScopeGuard restore([saved]() { ::setrlimit(RLIMIT_NOFILE, &saved); });
    const auto before = openDescriptors();
    const struct {
        int freeDescriptors;
        const char* message;
    } cases[] = {{3, "Error creating output pipes."}};
    for (const auto& c : cases) {
        // Descriptors are numbered from 0; allow exactly freeDescriptors more below the limit.
        // Room for the input pipe and one more: the output pipe fails, and the input pipe must
        // be closed again. (The sanitizer runtimes need spare descriptors themselves, so the
        // input pipe's own failure, which has nothing to close, is not provoked here.)
        rlim_t limit = 0;
        int freeBelow = 0;
        for (rlim_t fd = 0;; ++fd) {
            if (std::find(before.begin(), before.end(), static_cast<int>(fd)) == before.end()) {
                if (freeBelow == c.freeDescriptors) {
                    limit = fd;
                    break;
                }
                ++freeBelow;
            }
        }
        struct rlimit tight = saved;
        tight.rlim_cur = limit;
        ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &tight));
        try {
            Subprocess::executeAsync("/bin/true", {});
            ADD_FAILURE() << "no failure with " << c.freeDescriptors << " free descriptors";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(c.message, e.what());
        }
        ::setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_EQ(before, openDescriptors());
    }
}

}  // namespace
