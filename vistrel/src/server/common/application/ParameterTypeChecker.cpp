// Type checks for values that a restore upload brings in, driven by the declared type text.
#include "common/application/ParameterTypeChecker.h"

#include <stdexcept>
#include <vector>

#include "common/Common.h"
#include "common/StringUtility.h"
#include "common/log/LoggerCreater.h"
#include "common/log/LoggerItemStream.h"

namespace Corvane {
namespace Embra {

namespace {

void logError(const std::string& message) {
    LoggerItemStream(safeDeref(LoggerCreater::getLogger()->get()), Logger::ERROR) << message;
}

bool reject(const char* prefix, const std::string& name, const std::string& value) {
    logError(prefix + name + ", value: " + value);
    return false;
}

bool rejectConversion(const std::string& name, const std::string& value,
                      const std::exception& error) {
    logError("Error name: " + name + ", value: " + value + " " + error.what());
    return false;
}

bool contains(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

bool allDigits(const std::string& text) {
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// A bound as declared: absent bounds count as 0, a present one is converted by the caller.
struct BoundText {
    bool present;
    std::string text;
};

// After "min": from the first "=" up to the next ";". The lower bound must therefore be written
// before the upper one and closed by ";".
BoundText lowerBoundText(const std::string& typeText) {
    const auto equals = typeText.find('=', typeText.find("min"));
    if (equals == std::string::npos) {
        return {false, {}};
    }
    const auto semicolon = typeText.find(';', equals);
    if (semicolon == std::string::npos) {
        logError("Read min value from param.conf.");
        return {true, {}};
    }
    return {true, typeText.substr(equals + 1, semicolon - equals - 1)};
}

// After "max": from the first "=" up to the next ":".
BoundText upperBoundText(const std::string& typeText) {
    const auto max = typeText.find("max");
    if (max == std::string::npos) {
        return {false, {}};
    }
    const auto equals = typeText.find('=', max);
    if (equals == std::string::npos) {
        return {false, {}};
    }
    const auto colon = typeText.find(':', equals);
    return {true, typeText.substr(equals + 1, colon == std::string::npos ? std::string::npos
                                                                         : colon - equals - 1)};
}

// The end of the integer and the decimal checks: the value converted and, when the type text
// declares "min", held against both bounds (an absent bound counts as 0). A failed conversion of
// the value or of a bound rejects it.
template <typename Convert>
bool inDeclaredRange(const std::string& name, const std::string& typeText, const std::string& value,
                     Convert convert) {
    using Number = decltype(convert(value));
    try {
        const Number number = convert(value);
        if (!contains(typeText, "min")) {
            return true;
        }
        const BoundText lower = lowerBoundText(typeText);
        const BoundText upper = upperBoundText(typeText);
        const Number lowest = lower.present ? convert(lower.text) : Number{0};
        const Number highest = upper.present ? convert(upper.text) : Number{0};
        if (number < lowest || number > highest) {
            return reject("Illegal parameters: ", name, value);
        }
        return true;
    } catch (const std::exception& error) {
        return rejectConversion(name, value, error);
    }
}

// Bytes that may never reach a parameter: the control characters other than tab (and the
// characters 0x1A to 0x1F, which the platform accepts). NUL is included: it would cut the value
// short where the platform handles it as a C string.
bool isProhibitedControl(unsigned char byte) {
    return byte <= 0x08 || (byte >= 0x0A && byte <= 0x19);
}

bool isProhibitedCharacter(char c) {
    switch (c) {
        case '&':
        case '\'':
        case '`':
        case '\\':
        case '"':
        case '<':
        case '>':
        case '=':
            return true;
        default:
            return false;
    }
}

}  // namespace

bool ParameterTypeChecker::check(const std::string& name, const std::string& typeText,
                                 const std::string& value) {
    if (contains(typeText, "int:")) {
        return checkInteger(name, typeText, value);
    }
    if (contains(typeText, "bool:")) {
        return checkBoolean(name, value);
    }
    if (contains(typeText, "enum:")) {
        return checkEnumeration(name, typeText, value);
    }
    if (contains(typeText, "float:")) {
        return checkDecimal(name, typeText, value);
    }
    return checkText(name, typeText, value);
}

bool ParameterTypeChecker::checkInteger(const std::string& name, const std::string& typeText,
                                        const std::string& value) {
    // No sign and no blanks; the empty value passes here and fails the conversion below.
    if (!allDigits(value)) {
        return reject("Illegal parameters: ", name, value);
    }
    return inDeclaredRange(name, typeText, value,
                           [](const std::string& text) { return std::stoi(text); });
}

bool ParameterTypeChecker::checkBoolean(const std::string& name, const std::string& value) {
    if (value != "on" && value != "off") {
        return reject("Illegal parameters: ", name, value);
    }
    return true;
}

bool ParameterTypeChecker::checkEnumeration(const std::string& name, const std::string& typeText,
                                            const std::string& value) {
    const auto word = typeText.find("enum");
    if (word == std::string::npos) {
        return true;
    }
    std::vector<std::string> items;
    const auto first = typeText.find(':', word);
    const auto second = first == std::string::npos ? first : typeText.find(':', first + 1);
    if (second == std::string::npos) {
        logError("Read enum value from param.conf.");
    } else {
        items = StringUtility::split(typeText.substr(first + 1, second - first - 1), {","});
    }
    for (const std::string& item : items) {
        if (item == value) {
            return true;
        }
    }
    return reject("Illegal parameters: ", name, value);
}

bool ParameterTypeChecker::checkDecimal(const std::string& name, const std::string& typeText,
                                        const std::string& value) {
    const auto point = value.find('.');
    if (value.empty() || point == 0 || (point != std::string::npos && point == value.size() - 1)) {
        return reject("Illegal decimal point format: ", name, value);
    }
    const std::vector<std::string> pieces = StringUtility::split(value, {"."});
    if (pieces.size() != 1 && pieces.size() != 2) {
        return reject("Illegal decimal point format: ", name, value);
    }
    for (const std::string& piece : pieces) {
        if (!allDigits(piece)) {
            return reject("Illegal parameters: ", name, value);
        }
    }
    return inDeclaredRange(name, typeText, value,
                           [](const std::string& text) { return std::stod(text); });
}

bool ParameterTypeChecker::checkText(const std::string& name, const std::string& typeText,
                                     const std::string& value) {
    // Every byte is looked at, not only the lead bytes of UTF-8 characters: a newline or a quote
    // placed where a continuation byte belongs must not slip through.
    for (char c : value) {
        if (isProhibitedControl(static_cast<unsigned char>(c))) {
            return reject("Prohibited characters 0x00~0x19: ", name, value);
        }
    }
    for (char c : value) {
        if (isProhibitedCharacter(c)) {
            return reject("Prohibited characters: ", name, value);
        }
    }
    const bool isRegion = contains(name, "Region");
    if (!isRegion && value.find(',') != std::string::npos) {
        return reject("Prohibited characters: ", name, value);
    }
    // A region is a polygon: at least three x,y points.
    if (isRegion && !value.empty() && StringUtility::split(value, {","}).size() < 6) {
        return reject("Region do not have enough points: ", name, value);
    }
    const auto maxlen = typeText.find("maxlen");
    if (maxlen != std::string::npos) {
        try {
            int limit = 0;
            const auto equals = typeText.find('=', maxlen);
            if (equals != std::string::npos) {
                const auto colon = typeText.find(':', equals);
                limit = std::stoi(typeText.substr(
                    equals + 1, colon == std::string::npos ? colon : colon - equals - 1));
            }
            if (StringUtility::cntStr(value.c_str()) > limit) {
                return reject("Illegal parameters: ", name, value);
            }
        } catch (const std::exception& error) {
            return rejectConversion(name, value, error);
        }
    }
    if (contains(name, "StartTime") || contains(name, "EndTime")) {
        return checkTime(name, value);
    }
    return true;
}

bool ParameterTypeChecker::checkTime(const std::string& name, const std::string& value) {
    if (value.empty()) {
        return true;
    }
    const std::vector<std::string> pieces = StringUtility::split(value, {":"});
    if (pieces.size() != 3) {
        return reject("Illegal time format: ", name, value);
    }
    for (const std::string& piece : pieces) {
        if (piece.size() != 2) {
            return reject("Illegal time format digits: ", name, value);
        }
    }
    for (const std::string& piece : pieces) {
        if (!allDigits(piece)) {
            return reject("Illegal time format numeric: ", name, value);
        }
    }
    try {
        const int hours = std::stoi(pieces[0]);
        const int minutes = std::stoi(pieces[1]);
        const int seconds = std::stoi(pieces[2]);
        if (hours > 23 || minutes > 59 || seconds > 59) {
            return reject("Illegal time format out of range: ", name, value);
        }
    } catch (const std::invalid_argument&) {
        return reject("Illegal time format invalid_argument: ", name, value);
    }
    return true;
}

}  // namespace Embra
}  // namespace Corvane
