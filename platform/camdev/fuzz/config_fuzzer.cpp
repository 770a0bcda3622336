// Feeds arbitrary paths and CAMDEV_* variable values to the simulator's parsers.
//
// Input: the first byte picks the parser, the rest is the text. For the environment, the text
// is "NAME=value" lines.
#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "DevicePath.h"
#include "EnvironmentConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: {
            auto node = camdev::detail::classifyPath(text.c_str());
            // A served path must print back to exactly the text that named it.
            if (node && node->path() != text.substr(0, text.find('\0'))) {
                std::abort();
            }
            // The same text as an fopen mode: an accepted one has a valid access mode.
            auto flags = camdev::detail::openFlagsOfMode(text.c_str());
            if (flags && (*flags & O_ACCMODE) == O_ACCMODE) {
                std::abort();
            }
            break;
        }
        case 1: {
            std::map<std::string, std::string> variables;
            std::string::size_type start = 0;
            while (start < text.size()) {
                auto end = text.find('\n', start);
                std::string line = text.substr(start, end == std::string::npos ? end : end - start);
                auto equals = line.find('=');
                if (equals != std::string::npos) {
                    variables[line.substr(0, equals)] = line.substr(equals + 1);
                }
                if (end == std::string::npos) {
                    break;
                }
                start = end + 1;
            }
            std::vector<std::string> warnings;
            auto config = camdev::detail::configFromEnvironment(
                [&](const char* name) -> const char* {
                    auto found = variables.find(name);
                    return found == variables.end() ? nullptr : found->second.c_str();
                },
                warnings);
            // What a parent hands a child must read back to the same nodes.
            std::vector<std::string> childWarnings;
            std::map<std::string, std::string> child;
            for (const auto& entry : camdev::detail::environmentFor(config)) {
                auto equals = entry.find('=');
                child[entry.substr(0, equals)] = entry.substr(equals + 1);
            }
            auto again = camdev::detail::configFromEnvironment(
                [&](const char* name) -> const char* {
                    auto found = child.find(name);
                    return found == child.end() ? nullptr : found->second.c_str();
                },
                childWarnings);
            if (again.cams != config.cams || again.ods != config.ods ||
                again.devicetreeGpuHeapSize != config.devicetreeGpuHeapSize ||
                again.memorySize != config.memorySize || !childWarnings.empty()) {
                std::abort();
            }
            break;
        }
        default: {
            std::vector<camdev::InjectedFailure> failures;
            std::string why;
            camdev::detail::parseFailureList(text, failures, why);
            break;
        }
    }
    return 0;
}
