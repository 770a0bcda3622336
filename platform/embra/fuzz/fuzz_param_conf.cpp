// Fuzzes the param.conf reader and the type rules with the declarations it finds.
#include "ParamConf.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto parsed = embra::parseParamConf(text);
    for (const auto& d : parsed.declarations) {
        if (d.name.empty())
            __builtin_trap();
        std::string reason;
        if (!embra::checkParamValue(d.rule, d.initial, &reason) && reason.empty())
            __builtin_trap();
        embra::checkParamValue(d.initial, d.rule, nullptr);  // the value as a rule, too
    }
    return 0;
}
