// The preloaded client and its answers.
#include "Client.h"

#include <sstream>

namespace camdev::test {

// The client binary and the test handler library come from build-time paths. The library is handed
// over as an extra preload.
ChildResult runClient(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment) {
    return runPreloaded(CAMDEV_CLIENT_PATH, arguments, environment, {CAMDEV_TEST_REQUESTS_PATH});
}

// Words are split on whitespace, and the first one starting with "key=" wins. For "result=7
// errno=0" and key "errno" the result is "0". rfind at position 0 only matches at the start of a
// word.
std::string wordValue(const std::string& line, const std::string& key) {
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        if (word.rfind(key + "=", 0) == 0) {
            return word.substr(key.size() + 1);
        }
    }
    return {};
}

}  // namespace camdev::test
