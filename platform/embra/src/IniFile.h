// Reads and writes the platform's "[group]" / "name = value" text files (defaults and stores).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace embra {

struct IniEntry {
    std::string name;
    std::string value;
};

struct IniSection {
    std::string name;
    std::vector<IniEntry> entries;  // file order; a repeated name keeps its first value
};

struct IniParseResult {
    std::vector<IniSection> sections;   // file order; a repeated section continues the first one
    std::vector<std::string> problems;  // one text per skipped line ("line 3: ...")
};

// Lines: "# ..." or "; ..." comments, blank lines, "[group]" headers, "name = value" entries.
// Names and group names are [A-Za-z0-9_.-]+. Values lose surrounding blanks; inside a value "\\",
// "\s" (space) and "\t" (tab) are escapes. Anything else is skipped and reported.
IniParseResult parseIni(const std::string& text);

// The escaped form of a value: round-trips through parseIni exactly (values hold no line breaks).
std::string escapeIniValue(const std::string& value);

// One section as file text.
std::string formatIniSection(const std::string& section,
                             const std::map<std::string, std::string>& values);

bool isValidName(const std::string& name);

}  // namespace embra
