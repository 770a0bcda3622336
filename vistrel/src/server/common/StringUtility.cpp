// Text splitting, URL decoding, query maps and small text-to-number helpers.
#include "common/StringUtility.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include <boost/throw_exception.hpp>

#include "common/Common.h"
#include "common/log/LoggerCreater.h"
#include "common/log/LoggerItemStream.h"

namespace Corvane {

namespace {

// One match of a delimiter in the text; delimiterIndex breaks ties between delimiters found at the
// same position.
struct Occurrence {
    std::string::size_type position;
    std::string::size_type length;
    size_t delimiterIndex;
};

// Leading whitespace and a sign are accepted, and parsing stops at the first non-digit: "12px"
// gives 12, and text without digits gives 0.
int32_t leadingInt(const std::string& text) {
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// Drops trailing "0" characters, then trailing "." characters.
void stripTrailingZeros(std::string& text) {
    // Example: "2.500000" becomes "2.5", and "3.000000" becomes "3." and then "3". Without a '.',
    // the number's own zeros go too ("100" would become "1"); the callers here pass only text that
    // contains a '.'.
    text.erase(text.find_last_not_of('0') + 1);
    text.erase(text.find_last_not_of('.') + 1);
}

std::string formatFixed(double value) {
    // %f writes six decimals. 512 bytes hold even the largest double, whose integer part has 309
    // digits.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return buffer;
}

}  // namespace

std::vector<std::string> StringUtility::split(const std::string& text,
                                              const std::vector<std::string>& delimiters) {
    std::vector<std::string> pieces;
    split(text, delimiters, pieces);
    return pieces;
}

// Appends to pieces without clearing it and never produces an empty piece: "12::00:00" on ":"
// gives 12, 00, 00. Matches of one delimiter do not overlap, since each search resumes after the
// previous match.
void StringUtility::split(const std::string& text, const std::vector<std::string>& delimiters,
                          std::vector<std::string>& pieces) {
    std::vector<Occurrence> occurrences;
    for (size_t d = 0; d < delimiters.size(); ++d) {
        const std::string& delimiter = delimiters[d];
        // An empty delimiter matches everywhere without advancing.
        if (delimiter.empty()) {
            continue;
        }
        for (auto found = text.find(delimiter); found != std::string::npos;
             found = text.find(delimiter, found + delimiter.size())) {
            occurrences.push_back({found, delimiter.size(), d});
        }
    }
    // Sorted by position, then by delimiter order, so at a shared position the earlier delimiter
    // wins: "xaby" with {"a", "ab"} gives "x" and "by".
    std::sort(occurrences.begin(), occurrences.end(), [](const Occurrence& a, const Occurrence& b) {
        return a.position != b.position ? a.position < b.position
                                        : a.delimiterIndex < b.delimiterIndex;
    });
    std::string::size_type pieceStart = 0;
    for (const Occurrence& occurrence : occurrences) {
        // An occurrence inside one already taken (overlapping delimiters) is not a separator.
        if (occurrence.position < pieceStart) {
            continue;
        }
        if (occurrence.position > pieceStart) {
            pieces.push_back(text.substr(pieceStart, occurrence.position - pieceStart));
        }
        pieceStart = occurrence.position + occurrence.length;
    }
    // The text after the last separator, if any remains.
    if (pieceStart < text.size()) {
        pieces.push_back(text.substr(pieceStart));
    }
}

std::string StringUtility::urldecode(const std::string& text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        // At least two characters must follow the '%'; a "%4" at the end throws.
        if (text.size() - i - 1 < 2) {
            BOOST_THROW_EXCEPTION(std::invalid_argument("malformed urlencode string"));
        }
        // std::stoi reads the two characters as hex and throws std::invalid_argument if the first
        // is not a hex digit. "%2F" becomes '/'.
        const int value = std::stoi(text.substr(i + 1, 2), nullptr, 16);
        decoded.push_back(static_cast<char>(value));
        // Together with the loop's ++i, this skips both hex digits.
        i += 2;
    }
    return decoded;
}

std::map<std::string, std::string> StringUtility::createQueryMap(
    const std::vector<std::string>& keysAndValues) {
    // An odd count throws std::invalid_argument, since the last key would have no value.
    if (keysAndValues.size() % 2 != 0) {
        BOOST_THROW_EXCEPTION(std::invalid_argument("Input strings are not paired"));
    }
    std::map<std::string, std::string> query;
    for (size_t i = 0; i < keysAndValues.size(); i += 2) {
        // A "_" key is skipped. For a repeated key, emplace keeps the first value.
        if (keysAndValues[i] == "_") {
            continue;
        }
        query.emplace(keysAndValues[i], keysAndValues[i + 1]);
    }
    return query;
}

std::pair<int32_t, int32_t> StringUtility::getResolution(const std::string& text) {
    // "1920x1080" gives {1920, 1080}. Anything that does not split into exactly two pieces, such
    // as "1920" or "x1080", gives {0, 0}.
    const auto pieces = split(text, {"x"});
    if (pieces.size() != 2) {
        return {0, 0};
    }
    return {leadingInt(pieces[0]), leadingInt(pieces[1])};
}

std::pair<int32_t, int32_t> StringUtility::getResolution(
    const std::map<std::string, std::string>& query) {
    // map::at throws std::out_of_range when the query has no "resolution".
    return getResolution(query.at("resolution"));
}

Polygon StringUtility::getPolygon(const std::string& text) {
    // Numbers are taken in pairs: "1,2,3,4,5" gives (1,2) and (3,4), and the odd last number is
    // dropped.
    const auto pieces = split(text, {","});
    Polygon polygon;
    for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
        polygon.push_back({leadingInt(pieces[i]), leadingInt(pieces[i + 1])});
    }
    return polygon;
}

// Sequence length from a UTF-8 lead byte, the old five- and six-byte forms included. Continuation
// bytes 0x80 to 0xBF and the bytes 0xC0, 0xC1, 0xFE and 0xFF count as 1.
int StringUtility::cntByte(unsigned char leadByte) {
    if (leadByte <= 0x7F) {
        return 1;
    }
    if (leadByte >= 0xC2 && leadByte <= 0xDF) {
        return 2;
    }
    if (leadByte >= 0xE0 && leadByte <= 0xEF) {
        return 3;
    }
    if (leadByte >= 0xF0 && leadByte <= 0xF7) {
        return 4;
    }
    if (leadByte >= 0xF8 && leadByte <= 0xFB) {
        return 5;
    }
    if (leadByte >= 0xFC && leadByte <= 0xFD) {
        return 6;
    }
    return 1;
}

int StringUtility::cntStr(const char* text) {
    int count = 0;
    const char* p = text;
    // Counts characters, not bytes: "aé" is three bytes but counts 2.
    while (*p != '\0') {
        const int length = cntByte(static_cast<unsigned char>(*p));
        ++count;
        // A truncated sequence at the end must not carry the walk past the terminator.
        int step = 0;
        while (step < length && p[step] != '\0') {
            ++step;
        }
        p += step;
    }
    return count;
}

int StringUtility::cntString(const std::string& text, std::string::size_type start,
                             const std::string& needle) {
    // An empty needle would match at the same place forever.
    if (needle.empty()) {
        return 0;
    }
    int count = 0;
    // Matches do not overlap: "aaaa" searched for "aa" from 0 counts 2.
    for (auto found = text.find(needle, start); found != std::string::npos;
         found = text.find(needle, found + needle.size())) {
        ++count;
    }
    return count;
}

bool StringUtility::startsWith(const std::string& text, const std::string& prefix) {
    // When text is shorter than prefix, compare sees the shorter text and returns non-zero, so the
    // result is false. An empty prefix always gives true.
    return text.compare(0, prefix.size(), prefix) == 0;
}

void StringUtility::replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return;
    }
    // Searching resumes after the inserted text, so a replacement that contains from is not
    // replaced again: "a" to "aa" on "aa" gives "aaaa".
    for (auto found = text.find(from); found != std::string::npos;
         found = text.find(from, found + to.size())) {
        text.replace(found, from.size(), to);
    }
}

std::string StringUtility::roundFloat(const std::string& text, int digits) {
    double value = 0;
    try {
        // Only std::invalid_argument is caught and read as 0; std::out_of_range from stod
        // propagates.
        value = std::stod(text);
    } catch (const std::invalid_argument&) {
        LoggerItemStream(safeDeref(LoggerCreater::getLogger()->get()), Logger::ERROR)
            << "Invalid numberic value: " << text << " [" << 0 << "]";
        value = 0;
    }
    // Example: "1.25" with 1 digit scales to 12.5, rounds to 13 and prints as "1.300000", stripped
    // to "1.3". "-1.25" gives "-1.3".
    const double scaled = value * std::pow(10.0, digits);
    // Round half away from zero on both sides of zero; truncating (x + 0.5) alone would round
    // negative values toward zero.
    const double rounded = scaled < 0 ? -std::trunc(-scaled + 0.5) : std::trunc(scaled + 0.5);
    // The negated test also rejects NaN, for which both comparisons are false.
    if (!(rounded >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
          rounded <= static_cast<double>(std::numeric_limits<int32_t>::max()))) {
        BOOST_THROW_EXCEPTION(std::out_of_range("roundFloat"));
    }
    const int32_t whole = static_cast<int32_t>(rounded);
    // The value is divided back through a double, so the printed text carries at most six
    // decimals.
    std::string formatted = formatFixed(whole * std::pow(10.0, -digits));
    stripTrailingZeros(formatted);
    return formatted;
}

bool StringUtility::isNumberString(const std::string& text) {
    std::string expected = text;
    // Only text with exactly one '.' is stripped, so "5.0" compares as "5" while "100" is kept
    // whole.
    if (std::count(expected.begin(), expected.end(), '.') == 1) {
        stripTrailingZeros(expected);
    }
    double value = 0;
    try {
        value = std::stod(expected);
    } catch (const std::logic_error&) {
        return false;
    }
    // The text counts as a number only if printing the value back gives the same text. "0.5" and
    // "5." pass; ".5", "1e2" and "0.1234567" (more than six decimals) do not.
    std::string formatted = formatFixed(value);
    stripTrailingZeros(formatted);
    return formatted == expected;
}

}  // namespace Corvane
