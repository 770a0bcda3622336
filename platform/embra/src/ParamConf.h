// Application package files: param.conf declarations with their type rules, and package.conf.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace embra {

struct ParamDeclaration {
    std::string name;     // short name
    std::string initial;  // initial value
    std::string rule;     // type text, e.g. "int:min=0;max=100", "" for none
};

struct ParamConfResult {
    std::vector<ParamDeclaration> declarations;  // file order, first declaration of a name only
    std::vector<std::string> problems;
};

// One declaration a line: Name = "initial" type = "rule". Lines without '=' or without a quoted
// initial value, with an invalid name or an unterminated quote are skipped and reported.
ParamConfResult parseParamConf(const std::string& text);

// Checks a value against a type rule; on refusal returns false and says why in *reason.
// "int:" integers (32-bit; a sign only when the declared min is negative) with optional min=/max=;
// "bool:" the listed items (on/off when none are listed); "enum:" one of the listed items;
// "float:" decimals with optional min=/max=; any rule: "maxlen=N" characters. Every value must be
// UTF-8 without control characters other than tab.
bool checkParamValue(const std::string& rule, const std::string& value, std::string* reason);

// package.conf: KEY=value or KEY="value" lines; returns the keys found (first line of a key wins).
std::map<std::string, std::string> parsePackageConf(const std::string& text);

}  // namespace embra
