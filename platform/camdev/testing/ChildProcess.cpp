// Starting a program with the simulator preloaded and reading its standard output.
#include "camdev/testing/ChildProcess.h"

#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <stdexcept>

// The parent's own environment; the constructor copies it into the child's, so only the caller's
// variables and LD_PRELOAD differ.
extern char** environ;

namespace camdev::test {

namespace {

// Path of a loaded sanitizer runtime (libasan/libtsan), empty when the test runs without one.
std::string loadedSanitizerRuntime() {
    // Stays empty when no loaded object's name contains "/libasan.so" or "/libtsan.so".
    std::string found;
    // The lambda captures nothing, so it converts to the plain callback dl_iterate_phdr takes, and
    // the result travels back through the data pointer. The callback returning 1 stops the walk,
    // so the first matching runtime wins.
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
            const char* name = info->dlpi_name;
            if (name != nullptr && (std::strstr(name, "/libasan.so") != nullptr ||
                                    std::strstr(name, "/libtsan.so") != nullptr)) {
                *static_cast<std::string*>(data) = name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

// Empty pieces are dropped: "a  b" split on ' ' gives {"a", "b"}, and an empty text gives no parts
// at all.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == separator) {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

}  // namespace

// The preload value is colon-separated: the sanitizer runtime first when one is loaded, then the
// simulator library, then the extra libraries in order. With a runtime at /x/libasan.so and
// libraries {"a.so"} the result is "/x/libasan.so:" + CAMDEV_LIBRARY_PATH + ":a.so".
std::string preloadList(const std::vector<std::string>& libraries) {
    std::string list;
    std::string runtime = loadedSanitizerRuntime();
    if (!runtime.empty()) {
        list = runtime + ":";
    }
    list += CAMDEV_LIBRARY_PATH;
    for (const auto& library : libraries) {
        list += ":" + library;
    }
    return list;
}

// Starts the child and blocks until its output ends and it is reaped. mergeStderr is left to the
// constructor's default.
ChildResult runPreloaded(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment,
                         const std::vector<std::string>& libraries) {
    return PreloadedProcess(program, arguments, environment, libraries).wait();
}

PreloadedProcess::PreloadedProcess(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment,
                                   const std::vector<std::string>& libraries, bool mergeStderr) {
    // Keyed by name, so a later entry for the same name replaces an earlier one, and the child's
    // environment comes out sorted by name.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        // Inherited entries without '=' are skipped.
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    // The caller's entries come after the inherited ones, so they win on a name clash.
    for (const auto& text : environment) {
        auto equals = text.find('=');
        variables[text.substr(0, equals)] = text.substr(equals + 1);
    }

    std::vector<std::string> argv;
    // An empty emulator setting means the program is spawned directly. Otherwise the emulator's
    // words become the front of argv.
    const std::string emulator = CAMDEV_EMULATOR;
    if (emulator.empty()) {
        variables["LD_PRELOAD"] = preloadList(libraries);
    } else {
        // The emulator is a host program: the preload list is for the program it runs.
        variables.erase("LD_PRELOAD");
        // With an emulator, argv becomes [emulator words..., "-E", "LD_PRELOAD=<list>", program,
        // arguments...].
        argv = split(emulator, ' ');
        argv.push_back("-E");
        argv.push_back("LD_PRELOAD=" + preloadList(libraries));
    }
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());

    // envp and argp point into the buffers of envStrings and argv, so those vectors must stay
    // alive and unchanged until posix_spawnp returns.
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : variables) {
        envStrings.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& text : envStrings) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argp;
    for (auto& text : argv) {
        argp.push_back(text.data());
    }
    argp.push_back(nullptr);

    int pipeFds[2];
    // O_CLOEXEC keeps both original pipe ends out of the child; the child sees only the dup2 copy
    // on its standard output.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (mergeStderr) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    }
    // posix_spawnp searches PATH when argp[0] has no slash. It returns an error number rather than
    // setting errno.
    int spawned = posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end; otherwise read would never see end-of-file after the
    // child exits.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(spawned));
    }
    // Set only after a successful spawn; pid_ was filled in by posix_spawnp.
    outputFd_ = pipeFds[0];
}

// A child that wait() has not reaped (pid_ > 0) is killed and reaped here, so no process or zombie
// outlives the object.
PreloadedProcess::~PreloadedProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outputFd_ >= 0) {
        close(outputFd_);
    }
}

// One read of what is there within timeoutMs; false once the output ended or nothing came.
bool PreloadedProcess::readSome(int timeoutMs) {
    if (ended_) {
        return false;
    }
    struct pollfd waiting {
        outputFd_, POLLIN, 0
    };
    // On a timeout or poll error ended_ stays false, which lets callers tell "nothing yet" apart
    // from "output over". A timeoutMs of -1 blocks until data arrives or the pipe closes.
    if (poll(&waiting, 1, timeoutMs) <= 0) {
        return false;
    }
    char buffer[512];
    ssize_t count = read(outputFd_, buffer, sizeof(buffer));
    // A count of 0 means every writer has closed the pipe; a read error is treated the same way.
    if (count <= 0) {
        ended_ = true;
        return false;
    }
    output_.append(buffer, static_cast<size_t>(count));
    return true;
}

// Matches against everything read so far, including output gathered before this call.
bool PreloadedProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A timed-out readSome leaves ended_ false, so the loop recomputes the time left and polls
        // again. The loop stops only at the deadline or at end of output.
        if (left.count() <= 0 || (!readSome(static_cast<int>(left.count())) && ended_)) {
            return output_.find(text) != std::string::npos;
        }
    }
    return true;
}

// Does nothing after wait(), because pid_ is then -1 and the number may already belong to another
// process.
void PreloadedProcess::signal(int number) {
    if (pid_ > 0) {
        kill(pid_, number);
    }
}

ChildResult PreloadedProcess::wait() {
    // The output is drained before waitpid: a child blocked on a full pipe would never exit if the
    // parent waited on it first.
    while (!ended_) {
        readSome(-1);
    }
    ChildResult result;
    result.output = output_;
    int status = 0;
    waitpid(pid_, &status, 0);
    // Marks the child as reaped, so the destructor and signal() leave the pid alone.
    pid_ = -1;
    // Uses the shell convention: a normal exit gives its code, and a child killed by SIGKILL (9)
    // gives 128 + 9 = 137.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace camdev::test
