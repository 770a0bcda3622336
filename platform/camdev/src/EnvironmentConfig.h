// Reads and writes the CAMDEV_* environment variables that configure a preloaded process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "camdev/Simulator.h"

namespace camdev::detail {

// Looks one variable up; nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// Builds a configuration from the variables. A malformed variable is ignored as a whole and
// described in `warnings`.
Config configFromEnvironment(const EnvironmentLookup& lookup, std::vector<std::string>& warnings);

// The variables that give a child process the same configuration (without failures and the
// call log file, which each test sets for itself).
std::vector<std::string> environmentFor(const Config& config);

// Pieces of the parser, each all-or-nothing.
bool parseNumberList(const std::string& text, std::vector<int>& out);
bool parseUnsigned(const std::string& text, uint64_t max, uint64_t& out);
bool parseErrno(const std::string& text, int& out);
bool parseFailureList(const std::string& text, std::vector<InjectedFailure>& out, std::string& why);
bool parseHexBytes(const std::string& text, std::vector<uint8_t>& out);

}  // namespace camdev::detail
