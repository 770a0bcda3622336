// Runs the device client as a separate process with the simulator and the test handler library
// preloaded, and reads its "key=value" answers.
#pragma once

#include <string>
#include <vector>

#include "camdev/testing/ChildProcess.h"

namespace camdev::test {

// Runs the client with `arguments` and the current environment plus `environment` entries.
ChildResult runClient(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment);

// The value of "key=" in a line of "key=value" words, empty when absent.
std::string wordValue(const std::string& line, const std::string& key);

}  // namespace camdev::test
