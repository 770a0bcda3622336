// Runs the device client as a separate process with the simulator preloaded.
#pragma once

#include <string>
#include <vector>

namespace camdev::test {

struct ChildResult {
    int exitStatus = -1;
    std::string output;  // standard output
};

// The LD_PRELOAD value for a child: the sanitizer runtime this test runs with (it has to come
// first), then the simulator, then the test handler library.
std::string preloadList();

// Runs the client with `arguments`, the current environment plus `environment` entries
// ("NAME=value", later entries win) and the preload list.
ChildResult runClient(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment);

// The value of "key=" in a line of "key=value" words, empty when absent.
std::string wordValue(const std::string& line, const std::string& key);

}  // namespace camdev::test
