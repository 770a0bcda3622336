// Starts a program with the simulator preloaded, for the tests of any area (link
// camdev_test_support): the sanitizer runtime the test runs with comes first in the preload
// list, and under qemu user emulation the list is handed to the emulator with -E.
#pragma once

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

}  // namespace camdev::test
