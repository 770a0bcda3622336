// Starts a program with the simulator preloaded, for the tests of any area (link
// camdev_test_support): the sanitizer runtime the test runs with comes first in the preload
// list, and under qemu user emulation the list is handed to the emulator with -E.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace camdev::test {

struct ChildResult {
    int exitStatus = -1;  // 128 + the signal number when a signal ended the program
    std::string output;   // standard output
};

// The LD_PRELOAD value for a child: the sanitizer runtime this process runs with (it has to
// come first), then libcamdev.so, then `libraries` (request handler libraries, for instance).
std::string preloadList(const std::vector<std::string>& libraries = {});

// Runs `program` with `arguments`, the current environment plus `environment` entries
// ("NAME=value", later entries win) and the preload list, and waits for it. Standard error is
// the test's own. Throws std::runtime_error when the program cannot be started.
ChildResult runPreloaded(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {},
                         const std::vector<std::string>& libraries = {});

// A program with the simulator preloaded, running beside the test: its output read as it comes,
// stopped by a signal. Started as runPreloaded starts it; waited for when destroyed.
class PreloadedProcess {
public:
    // Standard error goes into the output too when mergeStderr is set. Throws
    // std::runtime_error when the program cannot be started.
    PreloadedProcess(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment = {},
                     const std::vector<std::string>& libraries = {}, bool mergeStderr = false);
    ~PreloadedProcess();  // kills the program if it still runs
    PreloadedProcess(const PreloadedProcess&) = delete;
    PreloadedProcess& operator=(const PreloadedProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Reads output until it contains `text` (true) or the time is up or the output ended.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    const std::string& output() const { return output_; }
    void signal(int number);
    // Reads the rest of the output and waits for the program to end.
    ChildResult wait();

private:
    bool readSome(int timeoutMs);

    pid_t pid_ = -1;
    int outputFd_ = -1;
    std::string output_;
    bool ended_ = false;
};

}  // namespace camdev::test
