// BinaryDump: hex lines of 32 bytes in groups of eight.
#include <numeric>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "common/BinaryDump.h"

using Corvane::BinaryDump;

namespace {

// Builds `length` bytes counting up from `first`; unsigned char wraps past 0xff, so dump(3, 0xFE)
// feeds fe, ff, 00. It returns exactly what BinaryDump::dump writes for them.
std::string dump(size_t length, unsigned char first = 0) {
    std::vector<unsigned char> bytes(length);
    std::iota(bytes.begin(), bytes.end(), first);
    std::ostringstream out;
    BinaryDump::dump(out, bytes.data(), bytes.size());
    return out.str();
}

// Each byte is two lowercase hex digits and a space, with an extra space after every group of
// eight. A newline ends each 32-byte line, so byte 33 starts its own line "20 \n".
TEST(BinaryDump, GroupsOfEightAndThirtyTwoBytesALine) {
    const std::string full =
        "00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  "
        "10 11 12 13 14 15 16 17  18 19 1a 1b 1c 1d 1e 1f \n";
    EXPECT_EQ(full, dump(32));
    EXPECT_EQ(full + "20 \n", dump(33));
}

TEST(BinaryDump, PartialLinesAndEmptyInput) {
    EXPECT_EQ("", dump(0));
    EXPECT_EQ("f0 \n", dump(1, 0xF0));
    EXPECT_EQ("00 01 02 03 04 05 06 07  \n", dump(8));
    EXPECT_EQ("fe ff 00 \n", dump(3, 0xFE));
    // With 64 bytes the second line begins right after the first newline, at 0x20.
    const std::string twoLines = dump(64);
    EXPECT_EQ(2, std::count(twoLines.begin(), twoLines.end(), '\n'));
    EXPECT_EQ(0u, twoLines.find("00 01"));
    EXPECT_NE(std::string::npos, twoLines.find("\n20 21 22"));
}

}  // namespace
