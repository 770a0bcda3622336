// A running child process.
#include "common/SubprocessAsync.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

namespace Corvane {

namespace {

// Each call sets the field to -1 after closing it, so calling it again on the same field closes
// nothing. closeInput and the destructor can therefore both reach the input descriptor.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

SubprocessAsync::SubprocessAsync(pid_t pid, int inputFd, int outputFd)
    : pid_(pid),
      inputFd_(inputFd),
      outputFd_(outputFd),
      endOfOutput_(false),
      exitCode_(0),
      finished_(false) {}

// The new stream is built from the old one's text. An ostringstream built that way writes from
// position 0, so without the seekp below the next update() would overwrite the collected output
// instead of appending to it.
SubprocessAsync::SubprocessAsync(SubprocessAsync&& other) noexcept
    : output_(other.output_.str()),
      pid_(other.pid_),
      inputFd_(other.inputFd_),
      outputFd_(other.outputFd_),
      endOfOutput_(other.endOfOutput_),
      exitCode_(other.exitCode_),
      finished_(other.finished_) {
    output_.seekp(0, std::ios_base::end);
    // The moved-from object is left with -1 for its pid and descriptors and marked finished, so
    // its destructor closes nothing and waits for nothing.
    other.pid_ = -1;
    other.inputFd_ = -1;
    other.outputFd_ = -1;
    other.finished_ = true;
}

SubprocessAsync::~SubprocessAsync() {
    closeFd(inputFd_);
    closeFd(outputFd_);
    // A child already reaped by isFinished(), or a moved-from object, needs no waiting.
    if (finished_ || pid_ <= 0) {
        return;
    }
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid_, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    // A pid means the child had ended and is now reaped. -1 (an error other than EINTR) also stops
    // here. Only 0, still running, goes on.
    if (reaped != 0) {
        return;
    }
    // Still running: wait for it on the side rather than block the owner or leave a zombie.
    const pid_t pid = pid_;
    try {
        // The thread captures only a copy of the pid, never this, so it keeps waiting after the
        // object is gone and reaps the child whenever it ends.
        std::thread([pid]() {
            int childStatus = 0;
            while (::waitpid(pid, &childStatus, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // A failure to start the thread is only reported, so the destructor never throws.
        std::perror("Error starting the reaper of a child process");
    }
}

void SubprocessAsync::closeInput() {
    closeFd(inputFd_);
}

void SubprocessAsync::update() {
    if (endOfOutput_ || outputFd_ < 0) {
        return;
    }
    char buffer[4096];
    for (;;) {
        // A timeout of 0 makes poll return at once. The loop reads until nothing more is ready.
        struct pollfd readable = {outputFd_, POLLIN, 0};
        const int ready = ::poll(&readable, 1, 0);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // POLLHUP and POLLERR count as readable so that the read below sees end of file and sets
        // endOfOutput_ once every write end is closed.
        if (ready <= 0 || (readable.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            return;
        }
        const ssize_t count = ::read(outputFd_, buffer, sizeof buffer);
        if (count > 0) {
            output_.write(buffer, count);
        } else if (count == 0) {
            // A read of 0 means no writer is left. Every later update() returns at its first test.
            endOfOutput_ = true;
            return;
        } else if (errno != EINTR) {
            std::perror("read error");
            return;
        }
    }
}

bool SubprocessAsync::isFinished() {
    if (finished_) {
        return true;
    }
    update();
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid_, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0) {
        std::perror("Error in waitpid()");
        return false;
    }
    if (reaped == 0) {
        return false;
    }
    finished_ = true;
    // For example, exit(3) gives 3 and a child killed by a signal gives -1.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The child may have written its last bytes after the poll above; they are still in the
    // pipe, so collect them now that nothing more can come.
    update();
    return true;
}

}  // namespace Corvane
