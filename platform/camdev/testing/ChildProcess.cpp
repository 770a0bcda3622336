// Starting a program with the simulator preloaded and reading its standard output.
#include "camdev/testing/ChildProcess.h"

#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace camdev::test {

namespace {

// Path of a loaded sanitizer runtime (libasan/libtsan), empty when the test runs without one.
std::string loadedSanitizerRuntime() {
    std::string found;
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

ChildResult runPreloaded(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment,
                         const std::vector<std::string>& libraries) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& text : environment) {
        auto equals = text.find('=');
        variables[text.substr(0, equals)] = text.substr(equals + 1);
    }

    std::vector<std::string> argv;
    const std::string emulator = CAMDEV_EMULATOR;
    if (emulator.empty()) {
        variables["LD_PRELOAD"] = preloadList(libraries);
    } else {
        // The emulator is a host program: the preload list is for the program it runs.
        variables.erase("LD_PRELOAD");
        argv = split(emulator, ' ');
        argv.push_back("-E");
        argv.push_back("LD_PRELOAD=" + preloadList(libraries));
    }
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());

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
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    ChildResult result;
    if (spawned != 0) {
        close(pipeFds[0]);
        throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(spawned));
    }
    char buffer[512];
    ssize_t count;
    while ((count = read(pipeFds[0], buffer, sizeof(buffer))) > 0) {
        result.output.append(buffer, static_cast<size_t>(count));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace camdev::test
