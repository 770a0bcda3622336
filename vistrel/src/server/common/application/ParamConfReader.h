// Reader of param.conf, the package's declaration of its parameters with initial values and types.
#pragma once

#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace Corvane {
namespace Embra {

// One declared parameter.
struct ParamConf {
    std::string name;
    std::string initValue;
    // The quoted type values of the line, each followed by ":" (e.g. "int:min=0;max=100:").
    std::string type;

    bool operator==(const ParamConf& other) const {
        return name == other.name && initValue == other.initValue && type == other.type;
    }
};

class ParamConfReader {
public:
    // Answers whether the platform has the named parameter; lines naming others are skipped.
    using ParameterExists = std::function<bool(const std::string& name)>;

    // Every usable line in file order; duplicates are kept (lookups take the first).
    static std::vector<ParamConf> read(std::istream& input, const ParameterExists& exists);

    // One line, or false when the line declares nothing usable.
    static bool parseLine(const std::string& line, const ParameterExists& exists,
                          ParamConf& entry);
};

}  // namespace Embra
}  // namespace Corvane
