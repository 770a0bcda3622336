// Starting serilo on pseudo-terminals and collecting its output, with bounded waits everywhere.
#include "serilo_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace serilo_test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 so that poll never gets a negative timeout, which would make it wait without end; a
// deadline already 3 ms in the past gives 0, and the callers' loops end.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Appends what `fd` has within `waitMs`; false at end of data or on an error.
bool readSome(int fd, std::string& into, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    // Nothing arriving within `waitMs` (poll returns 0), and a poll error as well, counts as
    // "still open": the callers' own deadlines end their loops.
    if (poll(&p, 1, waitMs) <= 0) {
        return true;
    }
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    // A read of 0 or an error is the end of the data. The pause of at most 10 ms (3 ms when
    // `waitMs` is 3, 10 ms when it is 50) keeps a caller that ignores the result from spinning,
    // because poll reports such a descriptor ready at once.
    if (n <= 0) {
        if (waitMs > 0) {
            std::this_thread::sleep_for(Millis(std::min(waitMs, 10)));
        }
        return false;
    }
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

// Uses the shell's convention: an exit code stays as it is, and a signal becomes 128 plus its
// number, so SIGKILL (9) gives 137; any other status gives -1.
int decodeStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// The pointers point into the strings of `args`, so `args` must outlive the result and stay
// unchanged until exec; the trailing nullptr is the terminator that execv needs.
std::vector<char*> argvOf(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// The child of `parent` that runs serilo (natively or under an emulator, so its command line is
// looked at, not its executable; strace's own short-lived children carry strace's), waiting for it
// up to 10 s; -1 if none appears.
pid_t findSeriloChild(pid_t parent) {
    // Lists the direct children of the parent's main thread. It is read again every 5 ms because
    // strace forks serilo some time after it has itself been started.
    const std::string children =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        std::ifstream list(children);
        pid_t child = 0;
        while (list >> child) {
            std::ifstream cmdline("/proc/" + std::to_string(child) + "/cmdline");
            // serilo's own argv[0], or the program an emulator (binfmt) was started for.
            std::string argument;
            // Only the first two arguments are checked: entry 0 for serilo itself, and entry 1 for
            // the program name that follows the emulator's own. getline stops at each NUL
            // separator.
            for (int index = 0; index < 2 && std::getline(cmdline, argument, '\0'); ++index) {
                if (argument == SERILO_PATH) {
                    return child;
                }
            }
        }
        std::this_thread::sleep_for(Millis(5));
    }
    return -1;
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
    // O_CLOEXEC keeps both sides out of the serilo processes forked later, so closeMaster really
    // hangs up the line and serilo holds only the slave that it opens itself.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // On any failure the object stays not ok(), with its descriptors at -1; the destructor closes
    // only what was opened.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        return;
    }
    const char* name = ptsname(master_);
    if (name == nullptr) {
        return;
    }
    slavePath_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

PseudoTerminal::~PseudoTerminal() {
    closeMaster();
    if (slave_ >= 0) {
        close(slave_);
    }
}

void PseudoTerminal::closeMaster() {
    if (master_ >= 0) {
        close(master_);
        // Reset to -1 so that the destructor does not close the number a second time, by then
        // perhaps reused for another descriptor.
        master_ = -1;
    }
}

termios PseudoTerminal::attributes() const {
    termios t{};
    // If tcgetattr fails, the returned attributes are all zero.
    tcgetattr(slave_, &t);
    return t;
}

// The whole accumulated data is searched again after each read, so `wanted` is found even when it
// arrives split across reads. Everything read is returned, including any bytes after `wanted`.
std::string readUntil(int fd, const std::string& wanted, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string data;
    while (data.find(wanted) == std::string::npos && remainingMs(deadline) > 0) {
        if (!readSome(fd, data, remainingMs(deadline))) {
            break;
        }
    }
    return data;
}

// The result of readSome is ignored, so this always takes the full `duration`, even on a hung-up
// descriptor; readSome's short pause paces those calls.
std::string readFor(int fd, Millis duration) {
    const auto deadline = Clock::now() + duration;
    std::string data;
    while (remainingMs(deadline) > 0) {
        readSome(fd, data, remainingMs(deadline));
    }
    return data;
}

bool waitForRawMode(const PseudoTerminal& device, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        // Checking ICANON alone is enough because serilo clears it in the same tcsetattr call that
        // applies all the other settings. The check is repeated every 5 ms.
        if ((device.attributes().c_lflag & ICANON) == 0) {
            return true;
        }
        std::this_thread::sleep_for(Millis(5));
    }
    return false;
}

Finished runToEnd(const std::vector<std::string>& args) {
    Finished result;
    int out[2];
    int err[2];
    // The originals are close-on-exec, so the child keeps only its copies on descriptors 1 and 2,
    // and the pipes reach their end when serilo exits.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return result;
    }
    std::vector<char*> argv = argvOf(args);
    pid_t pid = fork();
    if (pid == 0) {
        // An empty standard input makes any sender thread see end of input at once.
        int nullInput = open("/dev/null", O_RDONLY);
        dup2(nullInput, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(SERILO_PATH, argv.data());
        // 127, as a shell reports it, when the exec fails; _exit skips the test process's exit
        // handlers and stdio buffers, which the fork copied.
        _exit(127);
    }
    // The parent's write ends must be closed, or the reads below never see end of data.
    close(out[1]);
    close(err[1]);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool outOpen = true;
    bool errOpen = true;
    // Both pipes are read in turns, with 20 ms polls each, so that neither fills up and blocks the
    // child; the loop ends once both have reached their end, or after 10 s.
    while ((outOpen || errOpen) && remainingMs(deadline) > 0) {
        if (outOpen) {
            outOpen = readSome(out[0], result.out, 20);
        }
        if (errOpen) {
            errOpen = readSome(err[0], result.err, 20);
        }
    }
    close(out[0]);
    close(err[0]);
    // A pipe still open at the deadline means the child may still be running; killing it keeps the
    // blocking waitpid below from hanging.
    if (outOpen || errOpen) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitStatus = decodeStatus(status);
    return result;
}

RunningSerilo::RunningSerilo(const std::string& devicePath, SpawnOptions options) {
    if (!output_.ok()) {
        return;
    }
    termios raw = output_.attributes();
    // Serilo's standard output terminal is made raw so that its bytes reach the master unchanged,
    // with no newline translation and no echo; the tests compare them byte for byte.
    cfmakeraw(&raw);
    tcsetattr(output_.slave(), TCSANOW, &raw);

    int in[2];
    int err[2];
    // Stays at -1 when standard output goes to the terminal.
    int out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        (options.outputToPipe && pipe2(out, O_CLOEXEC) != 0)) {
        return;
    }
    std::vector<std::string> args{SERILO_PATH, devicePath};
    if (!options.traceWritesTo.empty()) {
        // The strace options: -f follows the sender thread, whose writes matter; -y adds the path
        // behind each descriptor, which tracedWrites reads; -qq and signal=none keep attach, exit
        // and signal lines out of the file; -- ends strace's options.
        args.insert(args.begin(), {"strace", "-f", "-qq", "-y", "-e", "trace=write", "-e",
                                   "signal=none", "-o", options.traceWritesTo, "--"});
    }
    std::vector<char*> argv = argvOf(args);
    // New threads take their default stack size from the stack-size limit. Natively 64 TiB cannot
    // be had; a 32-bit program under qemu-user sees larger limits as unlimited, but cannot place
    // a 1.5 GiB thread stack beside its own.
    const char* emulated = getenv("CAMSOFT_UNDER_EMULATION");
    const rlim_t hugeStack =
        emulated != nullptr && std::strcmp(emulated, "1") == 0 ? rlim_t(3) << 29 : rlim_t(1) << 46;
    pid_ = fork();
    if (pid_ == 0) {
        // The limit is raised only in the child, just before exec, so the test process keeps its
        // own limits.
        if (options.hugeThreadStacks) {
            rlimit huge{hugeStack, hugeStack};
            setrlimit(RLIMIT_STACK, &huge);
        }
        dup2(in[0], STDIN_FILENO);
        dup2(options.outputToPipe ? out[1] : output_.slave(), STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (options.traceWritesTo.empty()) {
            execv(SERILO_PATH, argv.data());
        } else {
            // execvp, because strace is looked up through PATH.
            execvp("strace", argv.data());
        }
        _exit(127);
    }
    close(in[0]);
    close(err[1]);
    if (options.outputToPipe) {
        close(out[1]);
        outputPipe_ = out[0];
    }
    input_ = in[1];
    errors_ = err[0];
    if (!options.traceWritesTo.empty()) {
        // Signals go to serilo, strace's child once it has run serilo (strace forks short-lived
        // children of its own first), and strace ends the way serilo ends.
        tracer_ = pid_;
        // If serilo never appears under strace, pid_ becomes -1, and the tests' pid() > 0 checks
        // fail.
        pid_ = findSeriloChild(tracer_);
    }
}

std::vector<TracedWrite> tracedWrites(const std::string& traceFile) {
    // Lines such as: 1234  write(3</dev/pts/7>, "hello\r", 6)    = 6
    std::vector<TracedWrite> writes;
    // Parsed from the line in the comment above: the path is "/dev/pts/7", taken between the '<'
    // after "write(" and the next '>'; then " = " is found, spaces are skipped back to ')', and ",
    // " before it gives the size, 6. A line lacking any of these parts is skipped.
    std::ifstream trace(traceFile);
    std::string line;
    while (std::getline(trace, line)) {
        const size_t call = line.find("write(");
        const size_t pathStart = call == std::string::npos ? call : line.find('<', call);
        const size_t pathEnd =
            pathStart == std::string::npos ? pathStart : line.find('>', pathStart);
        const size_t result = line.rfind(" = ");
        if (pathEnd == std::string::npos || result == std::string::npos) {
            continue;
        }
        // The size is the last argument: digits between ", " and the closing parenthesis.
        const size_t close = line.find_last_not_of(' ', result);
        const size_t sizeStart = line.rfind(", ", close);
        if (close == std::string::npos || line[close] != ')' || sizeStart == std::string::npos) {
            continue;
        }
        writes.push_back({line.substr(pathStart + 1, pathEnd - pathStart - 1),
                          std::stoul(line.substr(sizeStart + 2, close - sizeStart - 2))});
    }
    return writes;
}

RunningSerilo::~RunningSerilo() {
    // A process never stopped is killed and reaped through stop; strace is then killed and reaped,
    // and the descriptors are closed last.
    if (pid_ > 0 && exitStatus_ < 0) {
        stop(SIGKILL);
    }
    if (tracer_ > 0) {
        kill(tracer_, SIGKILL);
        waitpid(tracer_, nullptr, 0);
    }
    closeOutputPipe();
    closeInput();
    if (errors_ >= 0) {
        close(errors_);
    }
}

void RunningSerilo::type(const std::string& text) {
    if (input_ >= 0) {
        (void)!write(input_, text.data(), text.size());
    }
}

void RunningSerilo::closeInput() {
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
}

void RunningSerilo::closeOutputPipe() {
    if (outputPipe_ >= 0) {
        close(outputPipe_);
        outputPipe_ = -1;
    }
}

void RunningSerilo::drainOutput(Millis timeout) {
    // Used while stop waits, so that serilo never blocks on a full output terminal, and what it
    // writes still ends up in gathered_.
    readSome(output_.master(), gathered_, static_cast<int>(timeout.count()));
}

const std::string& RunningSerilo::outputContaining(const std::string& wanted, Millis timeout) {
    // gathered_ accumulates across calls, so each result holds all the output seen so far, earlier
    // lines included.
    gathered_ += readUntil(output_.master(), wanted, timeout);
    return gathered_;
}

const std::string& RunningSerilo::outputAfter(Millis duration) {
    gathered_ += readFor(output_.master(), duration);
    return gathered_;
}

int RunningSerilo::stop(int signalNumber) {
    if (pid_ <= 0) {
        return -1;
    }
    // The cached status lets a second call, such as the destructor's, return without waiting
    // again.
    if (exitStatus_ >= 0) {
        return exitStatus_;
    }
    if (signalNumber != 0) {
        kill(pid_, signalNumber);
    }
    // Under strace the child to wait for is strace, which ends the way serilo ended.
    const pid_t child = tracer_ > 0 ? tracer_ : pid_;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    pid_t done = 0;
    // Polls with WNOHANG, about every 10 ms of draining, for up to 10 s.
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && remainingMs(deadline) > 0) {
        drainOutput(Millis(10));
    }
    // Covers both a timeout (0) and a waitpid error (-1): serilo and its waited-for parent are
    // killed, and the blocking wait then reaps the child.
    if (done != child) {
        kill(pid_, SIGKILL);
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    // strace has been reaped here, so the destructor must not kill it or wait for it again.
    tracer_ = -1;
    exitStatus_ = decodeStatus(status);
    return exitStatus_;
}

std::string RunningSerilo::errorOutput() {
    std::string text;
    // Stops at a complete line, at the end of the pipe, or when the first 50 ms bring nothing (the
    // text is still empty); "Error creating thread\n" ends at its newline.
    while (readSome(errors_, text, 50) && !text.empty() && text.back() != '\n') {
    }
    return text;
}

std::chrono::duration<double> RunningSerilo::cpuTime() const {
    std::ifstream statFile("/proc/" + std::to_string(pid_) + "/stat");
    std::string content((std::istreambuf_iterator<char>(statFile)),
                        std::istreambuf_iterator<char>());
    // Fields after the command name (which ends with the last ')'): utime is the 12th, stime 13th.
    std::istringstream fields(content.substr(content.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int index = 1; index <= 13 && fields >> field; ++index) {
        if (index == 12 || index == 13) {
            ticks += std::stol(field);
        }
    }
    // Ticks are converted to seconds: for example, 7 ticks at 100 ticks per second give 0.07 s.
    return std::chrono::duration<double>(static_cast<double>(ticks) / sysconf(_SC_CLK_TCK));
}

}  // namespace serilo_test
