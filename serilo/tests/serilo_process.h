// Runs the real serilo program on pseudo-terminals and pipes, and reads what it produces.
#ifndef SERILO_PROCESS_H
#define SERILO_PROCESS_H

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <vector>

namespace serilo_test {

using Millis = std::chrono::milliseconds;

// A pseudo-terminal pair; the slave stands in for the serial device.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    int master() const { return master_; }
    // A descriptor of the slave side kept by the test, to read the device's attributes.
    int slave() const { return slave_; }
    const std::string& slavePath() const { return slavePath_; }
    void closeMaster();
    termios attributes() const;

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

// Everything a finished run left behind.
struct Finished {
    int exitStatus = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs serilo with `args` (argv[0] included) to its end, standard input empty.
Finished runToEnd(const std::vector<std::string>& args);

struct SpawnOptions {
    // Raises the stack-size limit so far that no thread stack can be allocated.
    bool hugeThreadStacks = false;
    // Standard output to a pipe the test can close (as `serilo DEVICE | head` does), instead of a
    // terminal.
    bool outputToPipe = false;
    // When set, serilo runs under strace, which records every write(2) of the program (with the
    // path behind each descriptor) in this file.
    std::string traceWritesTo;
};

// One write(2) of the traced program: the path of the descriptor and the byte count asked for.
struct TracedWrite {
    std::string path;
    size_t size;
};
// The writes recorded in a trace file of SpawnOptions::traceWritesTo.
std::vector<TracedWrite> tracedWrites(const std::string& traceFile);

// serilo running on a device, with standard input from a pipe and standard output on a raw
// terminal of its own (so it is line-buffered, as at an interactive shell).
class RunningSerilo {
public:
    RunningSerilo(const std::string& devicePath, SpawnOptions options = {});
    ~RunningSerilo();
    RunningSerilo(const RunningSerilo&) = delete;
    RunningSerilo& operator=(const RunningSerilo&) = delete;

    // The serilo process (under strace, strace's child).
    pid_t pid() const { return pid_; }
    void type(const std::string& text);
    void closeInput();
    // Closes the reading end of standard output (SpawnOptions::outputToPipe).
    void closeOutputPipe();
    // Standard output gathered so far, after waiting until it holds `wanted` or `timeout` passes.
    const std::string& outputContaining(const std::string& wanted, Millis timeout);
    // Standard output gathered during `duration`.
    const std::string& outputAfter(Millis duration);
    // Sends `signalNumber` (if not 0) and waits for the end; 128 + signal when a signal ended it.
    int stop(int signalNumber);
    std::string errorOutput();
    // User plus system CPU time the process has used so far.
    std::chrono::duration<double> cpuTime() const;

private:
    void drainOutput(Millis timeout);

    pid_t pid_ = -1;
    pid_t tracer_ = -1;
    int input_ = -1;
    int outputPipe_ = -1;
    int errors_ = -1;
    PseudoTerminal output_;
    std::string gathered_;
    int exitStatus_ = -1;
};

// Reads from `fd` until the data holds `wanted` or `timeout` passes.
std::string readUntil(int fd, const std::string& wanted, Millis timeout);
// Reads whatever arrives on `fd` during `duration`.
std::string readFor(int fd, Millis duration);
// Waits until the device's attributes show the raw mode (line mode cleared) or `timeout` passes.
bool waitForRawMode(const PseudoTerminal& device, Millis timeout);

}  // namespace serilo_test

#endif  // SERILO_PROCESS_H
