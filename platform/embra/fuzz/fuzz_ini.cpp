// Fuzzes the reader of the platform defaults and store files; written values must read back.
#include "IniFile.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Round-trip check for each parsed section. Values holding CR or LF are skipped because a single
// line cannot carry them. emplace keeps the first of any duplicate names on both sides. The
// formatted section must parse with no problems into exactly one section, with the same
// name-to-value map.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto parsed = embra::parseIni(text);
    for (const auto& section : parsed.sections) {
        std::map<std::string, std::string> values;
        for (const auto& e : section.entries) {
            if (e.value.find_first_of("\r\n") != std::string::npos)
                continue;
            values.emplace(e.name, e.value);
        }
        auto again = embra::parseIni(embra::formatIniSection(section.name, values));
        if (!again.problems.empty() || again.sections.size() != 1)
            __builtin_trap();
        std::map<std::string, std::string> back;
        for (const auto& e : again.sections[0].entries)
            back.emplace(e.name, e.value);
        if (back != values)
            __builtin_trap();
    }
    return 0;
}
