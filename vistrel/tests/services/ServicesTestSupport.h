// Helpers shared by the platform-service tests: the process logger, temporary folders, files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestLogger.h"

namespace Corvane {
namespace Testing {

// Creates and initialises the process logger once; every service logs through it.
void ensureLogger();

// A fresh folder under the system's temporary folder, removed with everything in it.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return path_; }
    // Writes a file below the folder (creating its parent folders) and returns its path.
    std::string write(const std::string& relativePath, const std::string& content,
                      bool executable = false) const;

private:
    std::string path_;
};

// Messages logged at the level since the last SyslogCapture::clear().
std::vector<std::string> loggedAt(int level);

}  // namespace Testing
}  // namespace Corvane
