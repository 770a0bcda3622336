// Platform roots for tests, with a package installed by the platform's install tool.
#include "PackageInstall.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace Corvane {
namespace Testing {

std::string makeTemporaryRoot(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp rewrites its argument, so the pattern is copied into a NUL-terminated, writable
    // buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern);
    }
    return buffer.data();
}

void installPackage(const std::string& installTool, const std::string& root, const std::string& packageDir,
                    const std::string& binary) {
    // EMBRA_ROOT is set only for the tool's process. Root and tool are single-quoted so spaces in
    // them survive the shell.
    const std::string prefix = "EMBRA_ROOT='" + root + "' '" + installTool + "' ";
    const std::string program = binary.empty() ? std::string() : "--binary '" + binary + "' ";
    // --init runs first. Thanks to short-circuit evaluation, a failing init skips the package
    // step, and either failure throws. Tool output is discarded.
    if (std::system((prefix + "--init > /dev/null").c_str()) != 0 ||
        std::system((prefix + program + "'" + packageDir + "' > /dev/null").c_str()) != 0) {
        throw std::runtime_error(installTool + " could not install " + packageDir + " into " + root);
    }
}

}  // namespace Testing
}  // namespace Corvane
