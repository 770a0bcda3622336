// The filter-model reader and check: counts, descriptor addresses and groups, and whether every
// part fits its root, on models placed at any byte and cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "HogscanTestData.h"
#include "hogscan.h"
#include "hogscan_internal.h"

namespace {

using hogscan::test::Filter;
using hogscan::test::makeModel;
using hogscan::test::Root;

struct VerdictCase {
    const char* name;
    std::vector<Filter> a, b;
    std::vector<Root> roots;
    bool accepted;
};

// The bound of a part is 2 x (root size + 1) - part size - 1: a position one below it loads, one
// at it is refused.
const VerdictCase verdictCases[] = {
    {"no roots", {{1, 2, 31}}, {}, {}, true},
    {"part one below its bound", {}, {}, {{{0, 3, 0}, {{0, 2, 4}, {0, 2, 4}}}}, true},
    {"first part at its bound", {}, {}, {{{0, 3, 0}, {{0, 2, 5}, {0, 2, 0}}}}, false},
    {"second part at its bound", {}, {}, {{{0, 3, 0}, {{0, 2, 0}, {0, 2, 5}}}}, false},
    {"smallest root and part", {}, {}, {{{0, 0, 0}, {{0, 0, 0}, {0, 0, 0}}}}, true},
    {"smallest root, part at 1", {}, {}, {{{0, 0, 0}, {{0, 0, 1}, {0, 0, 0}}}}, false},
    {"part larger than its root allows", {}, {}, {{{0, 0, 0}, {{0, 2, 0}, {0, 0, 0}}}}, false},
    {"largest root, position 30", {}, {}, {{{0, 15, 0}, {{0, 0, 30}, {0, 0, 30}}}}, true},
    {"largest root, position 31", {}, {}, {{{0, 15, 0}, {{0, 0, 31}, {0, 0, 0}}}}, false},
    // Root i owns parts 2i and 2i + 1: root 0 (size 0) cannot hold the parts of root 1 (size 7).
    {"each root its own parts",
     {},
     {},
     {{{0, 0, 0}, {{0, 0, 0}, {0, 0, 0}}}, {{0, 7, 0}, {{0, 0, 10}, {0, 0, 12}}}},
     true},
    {"second root's part refused",
     {},
     {},
     {{{0, 7, 0}, {{0, 0, 0}, {0, 0, 0}}}, {{0, 0, 0}, {{0, 0, 10}, {0, 0, 0}}}},
     false},
    // The roots follow the na and nb filters, whatever those hold.
    {"roots after a and b filters",
     {{0, 0, 31}, {0, 0, 31}},
     {{0, 0, 31}},
     {{{0, 5, 0}, {{0, 1, 9}, {0, 1, 0}}}},
     true},
    {"roots after a and b filters, refused",
     {{0, 15, 0}, {0, 15, 0}},
     {{0, 15, 0}},
     {{{0, 1, 0}, {{0, 1, 2}, {0, 1, 0}}}},
     false},
};

class ModelVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(ModelVerdict, AtAnyByteAndOnlyWithinItsLength) {
    const auto& c = GetParam();
    const auto model = makeModel(c.a, c.b, c.roots);
    EXPECT_EQ(hogscan_model_length(model.data()), model.size());
    // At an odd address, in a buffer exactly as long as the model.
    std::vector<uint8_t> shifted(model.size() + 1);
    std::memcpy(shifted.data() + 1, model.data(), model.size());
    EXPECT_EQ(hogscan_check_model(shifted.data() + 1, model.size()), c.accepted ? 1 : 0);
    EXPECT_EQ(od_verify_filters(shifted.data() + 1), c.accepted ? 1 : 0);
    // One byte short of its counts: refused before anything past the length is read.
    std::vector<uint8_t> cut(model.begin(), model.end() - 1);
    EXPECT_EQ(hogscan_check_model(cut.data(), cut.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, ModelVerdict, ::testing::ValuesIn(verdictCases),
                         hogscan::test::CaseName());

TEST(ModelCheck, RefusesNullAndHeadersShorterThanFourBytes) {
    const uint8_t empty[4] = {0, 0, 0, 0};
    EXPECT_EQ(od_verify_filters(nullptr), 0);
    EXPECT_EQ(hogscan_check_model(nullptr, 100), 0);
    EXPECT_EQ(hogscan_check_model(empty, 3), 0);
    EXPECT_EQ(hogscan_check_model(empty, 4), 1);
}

TEST(ModelCheck, Bit7OfTheRootCountIsNotACount) {
    auto model = makeModel({}, {}, {{{0, 3, 0}, {{0, 2, 4}, {0, 2, 4}}}});
    model[2] |= 0x80;
    EXPECT_EQ(hogscan_model_length(model.data()), 4u + 3 * 12);
    EXPECT_EQ(od_nfilters(model.data(), OD_FILTERS_ROOTS), 1);
    EXPECT_EQ(od_verify_filters(model.data()), 1);
}

// na = 3, nb = 5, nr = 2.
std::vector<uint8_t> countedModel() {
    std::vector<Filter> a = {{5, 1, 0}, {6, 2, 0}, {7, 3, 0}};
    std::vector<Filter> b(5, Filter{9, 0, 0});
    std::vector<Root> roots(2, Root{{15, 4, 0}, {{2, 0, 0}, {3, 0, 0}}});
    return makeModel(a, b, roots);
}

TEST(ModelCounts, FlagBitsSelectTheCounts) {
    const auto model = countedModel();
    const struct {
        unsigned flags;
        int sum;
    } cases[] = {
        {0, 0},
        {OD_FILTERS_B, 5},
        {OD_FILTERS_A, 3},
        {OD_FILTERS_ROOTS, 2},
        {OD_FILTERS_PARTS, 4},
        {OD_FILTERS_A | OD_FILTERS_B, 8},
        {OD_FILTERS_ROOTS | OD_FILTERS_PARTS, 6},
        {0xF, 14},
        {0xF0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(od_nfilters(model.data(), c.flags), c.sum) << "flags " << c.flags;
    }
    EXPECT_EQ(od_nfilters(nullptr, 0xF), 0);
}

TEST(ModelCounts, DescriptorAddressesAndGroups) {
    const auto model = countedModel();
    const uint8_t* base = model.data();
    EXPECT_EQ(od_filter(base, 0), base + 4);
    EXPECT_EQ(od_filter(base, 13), base + 4 + 13 * 12);
    EXPECT_EQ(od_filter(base, 14), nullptr);
    EXPECT_EQ(od_filter(base, -1), nullptr);
    EXPECT_EQ(od_filter(nullptr, 0), nullptr);
    const int groups[] = {5, 6, 7, 9, 9, 9, 9, 9, 15, 15, 2, 3, 2, 3};
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(od_filter_group(base, i), groups[i]) << "descriptor " << i;
    }
    EXPECT_EQ(od_filter_group(base, 14), -1);
    EXPECT_EQ(od_filter_group(base, -1), -1);
    EXPECT_EQ(od_filter_group(nullptr, 0), -1);
}

}  // namespace
