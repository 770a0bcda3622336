// Starts a program as a child process with pipes to its standard input and output.
#pragma once

#include <string>
#include <vector>

#include "common/SubprocessAsync.h"

namespace Corvane {

class Subprocess {
public:
    // The child's standard error goes to the same pipe as its standard output.
    static SubprocessAsync executeAsync(const std::string& path,
                                        const std::vector<std::string>& arguments);
};

}  // namespace Corvane
