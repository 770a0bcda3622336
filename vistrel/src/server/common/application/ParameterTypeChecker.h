// Validation of one parameter value against the type text that param.conf declares for it.
#pragma once

#include <string>

namespace Corvane {
namespace Embra {

// Every check answers true for a valid value; a rejection is logged at ERROR level and never
// raised, because the values come from uploads that must not end a request with an exception.
class ParameterTypeChecker {
public:
    // Chooses the check by the first type word found: "int:", "bool:", "enum:", "float:", else
    // the text check.
    static bool check(const std::string& name, const std::string& typeText,
                      const std::string& value);

    static bool checkInteger(const std::string& name, const std::string& typeText,
                             const std::string& value);
    static bool checkBoolean(const std::string& name, const std::string& value);
    static bool checkEnumeration(const std::string& name, const std::string& typeText,
                                 const std::string& value);
    static bool checkDecimal(const std::string& name, const std::string& typeText,
                             const std::string& value);
    static bool checkText(const std::string& name, const std::string& typeText,
                          const std::string& value);
    static bool checkTime(const std::string& name, const std::string& value);
};

}  // namespace Embra
}  // namespace Corvane
