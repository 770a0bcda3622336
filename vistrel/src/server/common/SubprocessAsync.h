// A running child process: its combined standard output and error, collected without blocking,
// and its exit code once reaped.
#pragma once

#include <sys/types.h>

#include <sstream>
#include <string>

namespace Corvane {

class SubprocessAsync {
public:
    SubprocessAsync(pid_t pid, int inputFd, int outputFd);
    SubprocessAsync(SubprocessAsync&& other) noexcept;
    SubprocessAsync(const SubprocessAsync&) = delete;
    SubprocessAsync& operator=(const SubprocessAsync&) = delete;
    SubprocessAsync& operator=(SubprocessAsync&&) = delete;
    // Closes the pipes and makes sure a child still running is reaped when it ends.
    ~SubprocessAsync();

    // Collects what the child has written so far, without blocking.
    void update();
    // Reaps the child when it has ended; its remaining output is collected first.
    bool isFinished();

    std::string getOutput() const { return output_.str(); }
    // The exit status, or -1 when a signal ended the child; meaningful once isFinished().
    int getExitCode() const { return exitCode_; }
    pid_t getPid() const { return pid_; }
    // Write end of the child's standard input (-1 once closed).
    int getInputFd() const { return inputFd_; }
    void closeInput();

private:
    std::ostringstream output_;
    pid_t pid_;
    int inputFd_;
    int outputFd_;
    bool endOfOutput_;
    int exitCode_;
    bool finished_;
};

}  // namespace Corvane
