// The package description's keys, its line rule and its validity rule.
#include "common/application/PackageConf.h"

#include <vector>

#include "common/StringUtility.h"

namespace Corvane {
namespace Embra {

const std::string APPLICATION_NAME = "APPNAME";
const std::string APPLICATION_ID = "APPID";
const std::string APPLICATION_MAJOR_VERSION = "APPMAJORVERSION";
const std::string APPLICATION_MINOR_VERSION = "APPMINORVERSION";
const std::string APPLICATION_MICRO_VERSION = "APPMICROVERSION";

PackageConf::PackageConf() {
    for (const std::string* key : {&APPLICATION_NAME, &APPLICATION_ID, &APPLICATION_MAJOR_VERSION,
                                   &APPLICATION_MINOR_VERSION, &APPLICATION_MICRO_VERSION}) {
        entries_.emplace(*key, std::string());
    }
}

void PackageConf::read(std::istream& text) {
    std::string line;
    while (std::getline(text, line)) {
        readLine(std::move(line));
    }
}

void PackageConf::readLine(std::string line) {
    // A file written with CRLF line ends: the carriage return is not part of the value.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // A key followed by "=" alone gives one piece: the line is there, its value stays empty.
    const std::vector<std::string> pieces = StringUtility::split(line, {"=", "\""});
    if (pieces.empty()) {
        return;
    }
    const auto it = entries_.find(pieces[0]);
    if (it == entries_.end() || pieces.size() > 2 || line.find('=') == std::string::npos) {
        return;
    }
    keysRead_.insert(pieces[0]);
    if (pieces.size() == 2) {
        it->second = pieces[1];
    }
}

bool PackageConf::isValid() const {
    for (const std::string* key : {&APPLICATION_NAME, &APPLICATION_ID, &APPLICATION_MAJOR_VERSION,
                                   &APPLICATION_MINOR_VERSION}) {
        if (keysRead_.count(*key) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace Embra
}  // namespace Corvane
