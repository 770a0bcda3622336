// Reader and writer of the platform's "[group]" / "name = value" text files.
#include "IniFile.h"

#include <algorithm>

namespace embra {
namespace {

// Only space and tab count as blanks; a carriage return is stripped separately by the parser, and
// any other whitespace stays part of the text.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Returns the text between the first and last non-blank character, so an empty or all-blank input
// gives an empty string and " \t a b \t" becomes "a b".
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool unescape(const std::string& raw, std::string& out) {
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // Advancing here consumes the escaped character, so the loop's own ++i moves past the
        // whole pair.
        if (++i == raw.size())
            return false;
        switch (raw[i]) {
            case '\\':
                out.push_back('\\');
                break;
            case 's':
                out.push_back(' ');
                break;
            case 't':
                out.push_back('\t');
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

// Accepts 1 to 255 characters, each an ASCII letter, digit, underscore, dot or hyphen. It does not
// refuse a leading dot or "..", so callers that build paths from a name (installPackage,
// isValidGroupName) add those checks themselves.
bool isValidName(const std::string& name) {
    if (name.empty() || name.size() > 255)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.' || c == '-';
    });
}

// Works line by line and keeps current pointing at the section that receives entries. A bad header
// resets it to null, so the entries after it are reported as outside a group instead of landing in
// the previous section.
IniParseResult parseIni(const std::string& text) {
    IniParseResult result;
    IniSection* current = nullptr;
    size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        // After the last line pos becomes size or size + 1, so a final newline does not produce an
        // extra empty line.
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string t = trim(line);
        auto problem = [&](const std::string& what) {
            result.problems.push_back("line " + std::to_string(lineNo) + ": " + what);
        };
        if (t.empty() || t[0] == '#' || t[0] == ';')
            continue;
        if (t[0] == '[') {
            if (t.back() != ']') {
                problem("unterminated group header");
                current = nullptr;
                continue;
            }
            // The header's inner text is trimmed, so "[ net ]" names the group net.
            std::string name = trim(t.substr(1, t.size() - 2));
            if (!isValidName(name)) {
                problem("invalid group name");
                current = nullptr;
                continue;
            }
            auto it = std::find_if(result.sections.begin(), result.sections.end(),
                                   [&](const IniSection& s) { return s.name == name; });
            if (it == result.sections.end()) {
                result.sections.push_back(IniSection{name, {}});
                // The pointer is taken after push_back, so growth of the vector cannot leave it
                // pointing at freed storage.
                current = &result.sections.back();
            } else {
                current = &*it;
            }
            continue;
        }
        // Only the first '=' splits the line, so a value may itself contain '='.
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            problem("no '='");
            continue;
        }
        if (current == nullptr) {
            problem("entry outside a group");
            continue;
        }
        std::string name = trim(t.substr(0, eq));
        if (!isValidName(name)) {
            problem("invalid name");
            continue;
        }
        std::string value;
        // Blanks around the value are trimmed before unescaping, so only escaped edge spaces
        // survive: " \s x \s " parses to " x ".
        if (!unescape(trim(t.substr(eq + 1)), value)) {
            problem("invalid escape in value");
            continue;
        }
        // A later duplicate name is dropped silently and adds no problem entry.
        bool seen = std::any_of(current->entries.begin(), current->entries.end(),
                                [&](const IniEntry& e) { return e.name == name; });
        if (!seen)
            current->entries.push_back(IniEntry{name, value});
    }
    return result;
}

// Escapes backslashes and tabs everywhere, but spaces only as the first or last character, because
// parseIni trims only the edges. "a b " becomes a b\s, and a lone " " becomes \s.
std::string escapeIniValue(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        bool edge = i == 0 || i + 1 == value.size();
        if (c == '\\') {
            out += "\\\\";
        } else if (c == ' ' && edge) {
            out += "\\s";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Writes the header, then one line per entry in the map's sorted key order. Names are written as
// given and are not checked.
std::string formatIniSection(const std::string& section,
                             const std::map<std::string, std::string>& values) {
    std::string out = "[" + section + "]\n";
    for (const auto& [name, value] : values)
        out += name + " = " + escapeIniValue(value) + "\n";
    return out;
}

}  // namespace embra
