// The controller's parsers of what HTTP clients send: query strings and restore uploads. They
// answer a map or std::invalid_argument, never anything else.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/application/EmbraMainController.h"

namespace {

Corvane::Embra::MainController& controller() {
    static Corvane::Embra::MainController instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte chooses the parser; the text is cut at a zero byte as the platform does.
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string cut = text.substr(0, text.find('\0'));
    try {
        if (data[0] & 1) {
            const auto map = Corvane::Embra::MainController::parseRestoreBody(cut);
            for (const auto& [key, value] : map) {
                if (key.empty() || key.find('=') != std::string::npos || value.find('=') != std::string::npos) {
                    __builtin_trap();
                }
            }
        } else {
            const auto map = controller().parseQueryString(cut.c_str(), "GET");
            if (map.count("_") != 0) {
                __builtin_trap();
            }
        }
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
