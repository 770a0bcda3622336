// Platform roots for tests: a new folder, and an application package installed into it by the
// stand-in platform's own install tool, as installing onto the camera would.
#pragma once

#include <string>

namespace Corvane {
namespace Testing {

// A new, empty folder /tmp/<prefix>-XXXXXX; throws std::runtime_error when it cannot be made.
std::string makeTemporaryRoot(const std::string& prefix);

// Writes the platform's files into the root and installs the package folder (with the program
// when one is named); throws std::runtime_error when the tool fails.
void installPackage(const std::string& installTool, const std::string& root, const std::string& packageDir,
                    const std::string& binary = std::string());

}  // namespace Testing
}  // namespace Corvane
