// Reader of param.conf and package.conf, and the type rules that guard application parameters.
#include "ParamConf.h"

#include "IniFile.h"

#include <glib.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace embra {
namespace {

// Splits at '\n' and drops one trailing '\r' per line. A final newline adds no empty line, so
// "a\r\nb\n" gives ["a", "b"].
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

// Removes every space and tab, including inner ones, so "my name" becomes "myname".
std::string removeBlanks(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t')
            out.push_back(c);
    return out;
}

// The items after "<word>:" up to the next ':' (or the end), split at ',' without empty items.
std::vector<std::string> listItems(const std::string& rule, const std::string& word) {
    std::vector<std::string> items;
    size_t at = rule.find(word + ":");
    if (at == std::string::npos)
        return items;
    size_t start = at + word.size() + 1;
    size_t end = rule.find(':', start);
    std::string list =
        rule.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t pos = 0;
    // Using <= lets the text after the last comma be read. Items are not trimmed, so "enum: a, b"
    // yields " a" and " b".
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
            comma = list.size();
        std::string item = list.substr(pos, comma - pos);
        if (!item.empty())
            items.push_back(item);
        pos = comma + 1;
    }
    return items;
}

// The number after "<word>=" (up to ';', ':', ',' or the end); nothing when absent or malformed.
std::optional<double> bound(const std::string& rule, const std::string& word) {
    size_t pos = std::string::npos;
    // Takes the first occurrence of word that is followed by optional spaces and '=', passing over
    // the others. For "maxlen=8;max=10", the search for max skips the one inside maxlen and
    // returns 10.
    for (size_t at = rule.find(word); at != std::string::npos; at = rule.find(word, at + 1)) {
        size_t p = at + word.size();
        while (p < rule.size() && rule[p] == ' ')
            ++p;
        if (p < rule.size() && rule[p] == '=') {
            pos = p + 1;
            break;
        }
    }
    if (pos == std::string::npos)
        return std::nullopt;
    size_t end = rule.find_first_of(";:,", pos);
    std::string text = rule.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (text.empty())
        return std::nullopt;
    char* stop = nullptr;
    errno = 0;
    double v = g_ascii_strtod(text.c_str(), &stop);
    // The whole text must be consumed and the result finite. A trailing blank ("min=0 ;") or "inf"
    // therefore makes the bound absent, which leaves that side unlimited.
    if (errno != 0 || stop == nullptr || *stop != '\0' || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Returns false for an empty range, so "" and a bare "-" are refused as numbers.
bool allDigits(const std::string& s, size_t from) {
    if (from >= s.size())
        return false;
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// Always returns false, so checks can write return refuse(...) or test || refuse(...). reason may
// be null, as pruneStore passes it.
bool refuse(std::string* reason, const std::string& why) {
    if (reason)
        *reason = why;
    return false;
}

// Compares as doubles; a missing or malformed min or max leaves that side open.
bool inRange(const std::string& rule, double v, std::string* reason) {
    auto lo = bound(rule, "min");
    auto hi = bound(rule, "max");
    if (lo && v < *lo)
        return refuse(reason, "below the minimum");
    if (hi && v > *hi)
        return refuse(reason, "above the maximum");
    return true;
}

// A leading minus is allowed only when a min exists and is below zero. With "int:min=-5", "-3"
// passes the sign check; with "int:max=10" it is refused.
bool signAllowed(const std::string& rule) {
    auto lo = bound(rule, "min");
    return lo && *lo < 0;
}

// Accepts plain decimal digits with an optional leading '-', and no '+' or blanks; leading zeros
// are accepted, so "007" is 7. ERANGE catches digit strings beyond long long, and the explicit
// test enforces the 32-bit range, so "3000000000" is refused before min and max are applied.
bool checkInteger(const std::string& rule, const std::string& value, std::string* reason) {
    bool negative = !value.empty() && value[0] == '-';
    if (negative && !signAllowed(rule))
        return refuse(reason, "not a non-negative integer");
    if (!allDigits(value, negative ? 1 : 0))
        return refuse(reason, "not an integer");
    errno = 0;
    long long v = std::strtoll(value.c_str(), nullptr, 10);
    if (errno == ERANGE || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        return refuse(reason, "integer out of the 32-bit range");
    return inRange(rule, static_cast<double>(v), reason);
}

// Accepts digits with at most one dot, which needs digits on both sides: "1.5" passes, while "1.",
// ".5", "1e3" and "1.2.3" do not. The full text, sign included, is then parsed, and a long digit
// string that overflows to infinity is refused.
bool checkDecimal(const std::string& rule, const std::string& value, std::string* reason) {
    bool negative = !value.empty() && value[0] == '-';
    if (negative && !signAllowed(rule))
        return refuse(reason, "not a non-negative decimal");
    std::string body = value.substr(negative ? 1 : 0);
    size_t dot = body.find('.');
    bool ok = dot == std::string::npos
                  ? allDigits(body, 0)
                  : allDigits(body.substr(0, dot), 0) && allDigits(body.substr(dot + 1), 0);
    if (!ok)
        return refuse(reason, "not a decimal");
    double v = g_ascii_strtod(value.c_str(), nullptr);
    if (!std::isfinite(v))
        return refuse(reason, "decimal out of range");
    return inRange(rule, v, reason);
}

bool oneOf(const std::vector<std::string>& items, const std::string& value) {
    for (const auto& item : items)
        if (item == value)
            return true;
    return false;
}

}  // namespace

// For each line: blank lines, comments and "[...]" headers are skipped. The name is the
// blank-stripped text before the first '=', the initial value is the first quoted string after it,
// and the rule is the next quoted string after a later "type". Quotes cannot be escaped, so an
// initial value cannot contain '"'. Initial values are not checked against their rules here.
ParamConfResult parseParamConf(const std::string& text) {
    ParamConfResult result;
    int lineNo = 0;
    for (const std::string& line : splitLines(text)) {
        ++lineNo;
        auto problem = [&](const std::string& what) {
            result.problems.push_back("line " + std::to_string(lineNo) + ": " + what);
        };
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#' || line[first] == ';' ||
            line[first] == '[')
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            problem("no '='");
            continue;
        }
        std::string name = removeBlanks(line.substr(0, eq));
        if (!isValidName(name)) {
            problem("invalid parameter name");
            continue;
        }
        size_t open = line.find('"', eq);
        if (open == std::string::npos) {
            problem("no quoted initial value");
            continue;
        }
        size_t close = line.find('"', open + 1);
        if (close == std::string::npos) {
            problem("unterminated initial value");
            continue;
        }
        ParamDeclaration decl{name, line.substr(open + 1, close - open - 1), ""};
        size_t typeAt = line.find("type", close + 1);
        if (typeAt != std::string::npos) {
            size_t ropen = line.find('"', typeAt);
            size_t rclose = ropen == std::string::npos ? ropen : line.find('"', ropen + 1);
            if (ropen == std::string::npos || rclose == std::string::npos) {
                problem("unterminated type");
                continue;
            }
            decl.rule = line.substr(ropen + 1, rclose - ropen - 1);
        }
        bool seen = false;
        for (const auto& d : result.declarations)
            seen = seen || d.name == name;
        if (seen) {
            problem("repeated declaration of " + name);
            continue;
        }
        result.declarations.push_back(std::move(decl));
    }
    return result;
}

// Checks run in this order: encoding, control characters, maxlen, then the first type word found
// among int:, bool:, enum: and float:. A rule with none of these words, including the empty rule,
// accepts any text that passed the earlier checks.
bool checkParamValue(const std::string& rule, const std::string& value, std::string* reason) {
    if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
        return refuse(reason, "not UTF-8");
    // Bytes from 0x80 upward pass here, since UTF-8 validity was checked above; DEL and C0
    // controls other than tab are refused.
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return refuse(reason, "control character");
    size_t maxlenAt = rule.find("maxlen");
    if (maxlenAt != std::string::npos) {
        // maxlen counts characters, not bytes: "é" is one character though two bytes, so it fits
        // "maxlen=1".
        auto limit = bound(rule.substr(maxlenAt), "maxlen");
        if (limit && static_cast<double>(
                         g_utf8_strlen(value.data(), static_cast<gssize>(value.size()))) > *limit)
            return refuse(reason, "longer than maxlen");
    }
    if (rule.find("int:") != std::string::npos)
        return checkInteger(rule, value, reason);
    if (rule.find("bool:") != std::string::npos) {
        auto items = listItems(rule, "bool");
        if (items.empty())
            items = {"on", "off"};
        return oneOf(items, value) || refuse(reason, "not one of the boolean values");
    }
    if (rule.find("enum:") != std::string::npos) {
        auto items = listItems(rule, "enum");
        // An enum rule with no items accepts no value at all.
        return oneOf(items, value) || refuse(reason, "not one of the enumerated values");
    }
    if (rule.find("float:") != std::string::npos)
        return checkDecimal(rule, value, reason);
    return true;
}

// Has no comment syntax: a line counts when its blank-stripped text before the first '=' is a
// valid name, so "# APPNAME=x" gives the key "#APPNAME", which is refused. The value is trimmed
// and loses one pair of enclosing double quotes, so APPNAME = "demo" gives demo. emplace keeps the
// first line of a key.
std::map<std::string, std::string> parsePackageConf(const std::string& text) {
    std::map<std::string, std::string> keys;
    for (const std::string& line : splitLines(text)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = removeBlanks(line.substr(0, eq));
        if (!isValidName(key))
            continue;
        std::string value = line.substr(eq + 1);
        size_t b = value.find_first_not_of(" \t");
        size_t e = value.find_last_not_of(" \t");
        value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        keys.emplace(key, value);
    }
    return keys;
}

}  // namespace embra
