// The controller's parsers of what HTTP clients send: GET query strings and restore uploads.
// Both answer a map or std::invalid_argument.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/algorithm/string.hpp>
#include <boost/throw_exception.hpp>

#include "common/StringUtility.h"
#include "common/application/EmbraMainController.h"

namespace Corvane {
namespace Embra {

namespace {

// Splits at every occurrence of one character, keeping empty pieces.
std::vector<std::string> splitKeepingEmpty(const std::string& text, const char* delimiter) {
    std::vector<std::string> pieces;
    boost::split(pieces, text, boost::is_any_of(delimiter));
    return pieces;
}

}  // namespace

MainController::QueryMap MainController::parseQueryString(const char* query,
                                                          const char* /*method*/) {
    const std::string text = query != nullptr ? query : "";
    if (text.empty()) {
        return {};
    }
    std::vector<std::string> flat;
    for (const std::string& piece : splitKeepingEmpty(text, "&")) {
        const std::vector<std::string> parts = splitKeepingEmpty(piece, "=");
        if (parts.size() != 2) {
            BOOST_THROW_EXCEPTION(std::invalid_argument("Keys and values are not paired."));
        }
        if (parts[0] == "http_user_agent") {
            break;
        }
        flat.push_back(parts[0]);
        flat.push_back(parts[1]);
    }
    for (std::string& element : flat) {
        element = StringUtility::urldecode(element);
    }
    return StringUtility::createQueryMap(flat);
}

// The uploaded settings text: one "name=value" a line, the first line for a name wins.
std::map<std::string, std::string> MainController::parseRestoreBody(const std::string& body) {
    std::string text = boost::algorithm::trim_copy_if(body, boost::is_any_of("\r\n"));
    boost::algorithm::replace_all(text, "\r\n", "\n");
    std::vector<std::string> lines;
    boost::split(lines, text, boost::is_any_of("\n"));
    std::map<std::string, std::string> values;
    for (const std::string& line : lines) {
        const size_t equal = line.find('=');
        if (equal == std::string::npos || line.find('=', equal + 1) != std::string::npos) {
            BOOST_THROW_EXCEPTION(std::invalid_argument("equal not only one"));
        }
        const std::string key = line.substr(0, equal);
        if (key.empty()) {
            BOOST_THROW_EXCEPTION(std::invalid_argument("key empty"));
        }
        values.emplace(key, line.substr(equal + 1));
    }
    return values;
}

}  // namespace Embra
}  // namespace Corvane
