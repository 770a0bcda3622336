// Starts a program as a child process with pipes to its standard input and output.
#include "common/Subprocess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <boost/throw_exception.hpp>

namespace Corvane {

namespace {

// Both ends close-on-exec, and never 0, 1 or 2, so that the child's dup2 onto the standard
// descriptors always makes a fresh, inheritable copy.
bool makePipe(int ends[2]) {
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        if (ends[i] <= STDERR_FILENO) {
            const int moved = ::fcntl(ends[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            const int saved = errno;
            ::close(ends[i]);
            ends[i] = moved;
            if (moved < 0) {
                ::close(ends[1 - i]);
                errno = saved;
                return false;
            }
        }
    }
    return true;
}

// Only async-signal-safe calls between fork and exec: write and _exit.
void writeText(const char* text) {
    const size_t length = std::strlen(text);
    ssize_t ignored = ::write(STDERR_FILENO, text, length);
    (void)ignored;
}

[[noreturn]] void failInChild(const char* what) {
    const int error = errno;
    char digits[16];
    int count = 0;
    int value = error;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < 15);
    writeText(what);
    writeText(": errno ");
    char text[16];
    for (int i = 0; i < count; ++i) {
        text[i] = digits[count - 1 - i];
    }
    text[count] = '\n';
    ssize_t ignored = ::write(STDERR_FILENO, text, count + 1);
    (void)ignored;
    ::_exit(1);
}

}  // namespace

SubprocessAsync Subprocess::executeAsync(const std::string& path,
                                         const std::vector<std::string>& arguments) {
    // Everything the child needs is prepared before fork: after it only async-signal-safe
    // calls are allowed, and allocating is not one.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    int input[2];
    int output[2];
    if (!makePipe(input)) {
        BOOST_THROW_EXCEPTION(std::runtime_error("Error creating input pipes."));
    }
    if (!makePipe(output)) {
        ::close(input[0]);
        ::close(input[1]);
        BOOST_THROW_EXCEPTION(std::runtime_error("Error creating output pipes."));
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(input[0]);
        ::close(input[1]);
        ::close(output[0]);
        ::close(output[1]);
        BOOST_THROW_EXCEPTION(std::runtime_error("Error in fork()."));
    }
    if (pid == 0) {
        if (::dup2(input[0], STDIN_FILENO) < 0) {
            failInChild("Error redirecting stdin");
        }
        if (::dup2(output[1], STDOUT_FILENO) < 0) {
            failInChild("Error redirecting stdout");
        }
        if (::dup2(output[1], STDERR_FILENO) < 0) {
            failInChild("Error redirecting stderr");
        }
        ::close(input[0]);
        ::close(input[1]);
        ::close(output[0]);
        ::close(output[1]);
        ::execv(path.c_str(), argv.data());
        failInChild("Error in child process");
    }
    ::close(input[0]);
    ::close(output[1]);
    return SubprocessAsync(pid, input[1], output[0]);
}

}  // namespace Corvane
