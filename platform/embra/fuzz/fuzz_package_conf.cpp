// Fuzzes the package.conf reader.
#include "IniFile.h"
#include "ParamConf.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Every pair returned must have a key that passes isValidName and a value with no newline.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (const auto& [key, value] : embra::parsePackageConf(text)) {
        if (!embra::isValidName(key))
            __builtin_trap();
        if (value.find('\n') != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
