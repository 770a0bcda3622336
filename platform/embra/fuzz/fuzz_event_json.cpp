// Fuzzes the body of an injected platform event and the JSON record made of it.
#include "EventTypes.h"
#include "Platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string why;
    std::unique_ptr<_QXEventKeyValueSet> set(embra::eventSetFromJson(text, &why));
    if (!set) {
        if (why.empty())
            __builtin_trap();
        return 0;
    }
    if (set->entries.empty())
        __builtin_trap();
    std::string json = embra::eventJson(*set, 1700000000000000, 0, true, "platform");
    if (json.empty() || json.front() != '{')
        __builtin_trap();
    return 0;
}
