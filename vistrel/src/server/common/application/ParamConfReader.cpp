// Line-by-line reading of param.conf: name before "=", quoted initial value, quoted type values.
#include "common/application/ParamConfReader.h"

#include <algorithm>

#include "common/Common.h"
#include "common/log/LoggerCreater.h"
#include "common/log/LoggerItemStream.h"

namespace Corvane {
namespace Embra {

namespace {

void logError(const std::string& message) {
    LoggerItemStream(safeDeref(LoggerCreater::getLogger()->get()), Logger::ERROR) << message;
}

}  // namespace

std::vector<ParamConf> ParamConfReader::read(std::istream& input, const ParameterExists& exists) {
    std::vector<ParamConf> entries;
    std::string line;
    while (std::getline(input, line)) {
        ParamConf entry;
        if (parseLine(line, exists, entry)) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

bool ParamConfReader::parseLine(const std::string& line, const ParameterExists& exists,
                                ParamConf& entry) {
    // The platform is asked about every line's name before its quotes are looked at, so a
    // failing platform is reported whatever the line holds.
    std::string name = line.substr(0, line.find('='));
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    if (!exists(name)) {
        return false;
    }
    // A line without any quote declares nothing.
    const auto openQuote = line.find('"');
    if (openQuote == std::string::npos) {
        return false;
    }

    std::string::size_type rest = line.size();
    const auto closeQuote = line.find('"', openQuote + 1);
    std::string initValue;
    if (closeQuote == std::string::npos) {
        logError("Read init value from param.conf.");
    } else {
        initValue = line.substr(openQuote + 1, closeQuote - openQuote - 1);
        rest = closeQuote + 1;
    }

    std::string type;
    while (rest < line.size() && line.find("type", rest) != std::string::npos) {
        const auto typeOpen = line.find('"', rest);
        if (typeOpen == std::string::npos) {
            break;
        }
        const auto typeClose = line.find('"', typeOpen + 1);
        if (typeClose == std::string::npos) {
            logError("Read type value from param.conf. : " + initValue);
            type += ":";
            break;
        }
        type += line.substr(typeOpen + 1, typeClose - typeOpen - 1) + ":";
        rest = typeClose + 1;
    }

    entry.name = std::move(name);
    entry.initValue = std::move(initValue);
    entry.type = std::move(type);
    return true;
}

}  // namespace Embra
}  // namespace Corvane
