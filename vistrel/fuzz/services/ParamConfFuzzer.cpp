// Fuzzes the param.conf reader with arbitrary file content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "common/application/ParamConfReader.h"

using Corvane::Embra::ParamConf;
using Corvane::Embra::ParamConfReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Set up first so that the reader's log messages land in the capture, which is emptied for
    // each input.
    Corvane::Testing::prepareFuzzLogger();
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    // The platform knows every name that does not start with "X".
    const auto entries = ParamConfReader::read(
        input, [](const std::string& name) { return name.empty() || name[0] != 'X'; });
    // Every entry returned must have a name free of spaces and newlines that does not start with
    // "X". Its value must be free of quotes and newlines, and its type must be empty or end in
    // ':'.
    for (const ParamConf& entry : entries) {
        const bool nameOk = entry.name.find(' ') == std::string::npos &&
                            entry.name.find('\n') == std::string::npos &&
                            (entry.name.empty() || entry.name[0] != 'X');
        const bool valueOk = entry.initValue.find('"') == std::string::npos &&
                             entry.initValue.find('\n') == std::string::npos;
        const bool typeOk = entry.type.empty() || entry.type.back() == ':';
        if (!nameOk || !valueOk || !typeOk) {
            // Aborting marks the input as a crash.
            std::abort();
        }
    }
    return 0;
}
