// Text splitting, URL decoding, query maps and small text-to-number helpers shared by vistrel.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/Figure.h"

namespace Corvane {

class StringUtility {
public:
    // Pieces between occurrences of any delimiter; empty pieces and empty delimiters are ignored.
    static std::vector<std::string> split(const std::string& text,
                                          const std::vector<std::string>& delimiters);
    static void split(const std::string& text, const std::vector<std::string>& delimiters,
                      std::vector<std::string>& pieces);

    // Decodes %XX escapes; "+" stays as it is.
    static std::string urldecode(const std::string& text);

    // Alternating key, value, ...; the key "_" is skipped and the first occurrence of a key wins.
    static std::map<std::string, std::string> createQueryMap(
        const std::vector<std::string>& keysAndValues);

    static std::pair<int32_t, int32_t> getResolution(const std::string& text);
    static std::pair<int32_t, int32_t> getResolution(
        const std::map<std::string, std::string>& query);
    static Polygon getPolygon(const std::string& text);

    static int cntByte(unsigned char leadByte);
    static int cntStr(const char* text);
    static int cntString(const std::string& text, std::string::size_type start,
                         const std::string& needle);

    static bool startsWith(const std::string& text, const std::string& prefix);
    static void replaceAll(std::string& text, const std::string& from, const std::string& to);

    static std::string roundFloat(const std::string& text, int digits);
    static bool isNumberString(const std::string& text);
};

}  // namespace Corvane
