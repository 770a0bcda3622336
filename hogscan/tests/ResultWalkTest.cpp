// Result lists: two halves walked up to an empty slot, a last-entry flag or the end of the half;
// and combining both halves into a buffer that may be shorter.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "HogscanTestData.h"
#include "hogscan.h"
#include "hogscan_internal.h"

namespace {

using hogscan::test::putResult;

// Runs od_result_iterate over a copy of `list` and returns the first four bytes of each visited
// entry, in visit order. The walk's return value must equal the number of callbacks, and it is
// also stored in `visited` when that is given.
std::vector<uint32_t> walk(const std::vector<uint8_t>& list, int count, unsigned flags,
                           int* visited = nullptr) {
    std::vector<uint32_t> values;
    // At an odd address, as a result list in vmem may be.
    std::vector<uint8_t> shifted(list.size() + 1);
    std::memcpy(shifted.data() + 1, list.data(), list.size());
    const int n = od_result_iterate(
        reinterpret_cast<const od_result*>(shifted.data() + 1), count, flags,
        [](const od_result* entry, void* user) {
            uint32_t value;
            // memcpy rather than a dereference, because the entry may sit at an odd address.
            std::memcpy(&value, entry, sizeof(value));
            static_cast<std::vector<uint32_t>*>(user)->push_back(value);
        },
        &values);
    EXPECT_EQ(n, static_cast<int>(values.size()));
    if (visited)
        *visited = n;
    return values;
}

// One walk: the flag byte of each entry (their number is twice the walk's count), the
// half-selection bits passed to the walk, and the values it must visit.
struct WalkCase {
    const char* name;
    std::vector<uint8_t> flags;  // flag bytes of 2 x count entries (values 100 + index)
    unsigned walkFlags;
    std::vector<uint32_t> visited;
};

// In these cases 1 selects the first half, 2 the second (from entry `count`), 3 both, 0 neither.
// 0x80, 0xE0 and 0xBF end a half after their entry; 0xC0, 0xD5 and 0xDF end it before; 0x40, 0x7F
// and 0x3F end nothing. For example, "both halves" with count 4 visits 100 and 101 (the 0x80 ends
// the half), then 104, and the 0xC0 at index 5 stops before itself.
const WalkCase walkCases[] = {
    {"last flag ends the first half", {0, 0x80, 0, 0, 0, 0, 0, 0}, 1, {100, 101}},
    {"first half runs to its end", {0, 0, 0, 0x40, 0, 0x80, 0, 0}, 1, {100, 101, 102, 103}},
    {"empty slot ends before itself", {0, 0xC0, 0, 0x80, 0, 0, 0, 0}, 1, {100}},
    {"empty slot first", {0xDF, 0, 0, 0, 0, 0, 0, 0}, 1, {}},
    {"0xE0 is a last entry, not empty", {0, 0xE0, 0, 0, 0, 0, 0, 0}, 1, {100, 101}},
    {"0xBF ends a list, it is not empty", {0x7F, 0x3F, 0xBF, 0, 0, 0, 0, 0}, 1, {100, 101, 102}},
    {"second half from entry count", {0, 0x80, 0, 0, 0, 0, 0x80, 0}, 2, {104, 105, 106}},
    {"second half runs to its end", {0x80, 0, 0, 0, 0, 0, 0, 0}, 2, {104, 105, 106, 107}},
    {"empty slot in the second half", {0, 0, 0, 0, 0, 0xD5, 0, 0}, 2, {104}},
    {"both halves", {0, 0x80, 0, 0, 0, 0xC0, 0, 0}, 3, {100, 101, 104}},
    {"both halves, first empty", {0xC0, 0, 0, 0, 0x80, 0, 0, 0}, 3, {104}},
    {"no half selected", {0, 0, 0, 0, 0, 0, 0, 0}, 0, {}},
};

class ResultWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ResultWalk, VisitsInOrder) {
    const auto& c = GetParam();
    std::vector<uint8_t> list;
    for (size_t i = 0; i < c.flags.size(); ++i) {
        putResult(list, i, 100 + static_cast<uint32_t>(i), c.flags[i]);
    }
    // The flags cover both halves, so 8 flags give count 4, and the second half starts at index 4.
    const int count = static_cast<int>(c.flags.size() / 2);
    EXPECT_EQ(walk(list, count, c.walkFlags), c.visited);
    // A NULL callback visits the same entries.
    EXPECT_EQ(od_result_iterate(reinterpret_cast<const od_result*>(list.data()), count, c.walkFlags,
                                nullptr, nullptr),
              static_cast<int>(c.visited.size()));
}

INSTANTIATE_TEST_SUITE_P(Lists, ResultWalk, ::testing::ValuesIn(walkCases),
                         hogscan::test::CaseName());

// A null list, a zero count and a negative count all visit nothing, even with both halves
// selected.
TEST(ResultWalkBounds, NothingForNullOrEmptyLists) {
    std::vector<uint8_t> list;
    putResult(list, 0, 1, 0);
    putResult(list, 1, 2, 0);
    EXPECT_EQ(od_result_iterate(nullptr, 1, 3, nullptr, nullptr), 0);
    EXPECT_EQ(
        od_result_iterate(reinterpret_cast<const od_result*>(list.data()), 0, 3, nullptr, nullptr),
        0);
    EXPECT_EQ(
        od_result_iterate(reinterpret_cast<const od_result*>(list.data()), -1, 3, nullptr, nullptr),
        0);
}

TEST(ResultWalkBounds, TheLengthAwareWalkReadsOnlyItsBytes) {
    // 2 x 4 entries promised, 5 present (the vector ends there: ASan would see a read past it).
    std::vector<uint8_t> list;
    for (size_t i = 0; i < 5; ++i) {
        putResult(list, i, static_cast<uint32_t>(i), 0);
    }
    // Both halves: entries 0-3 fill the first half, and only entry 4 of the second half lies
    // within the 40 bytes, so 5.
    EXPECT_EQ(hogscan_walk_results(list.data(), list.size(), 4, 3, nullptr, nullptr), 5);
    // 31 bytes hold three whole 8-byte entries; the partial fourth is not visited, so the first
    // half yields 3.
    EXPECT_EQ(hogscan_walk_results(list.data(), 3 * 8 + 7, 4, 1, nullptr, nullptr), 3);
    // 24 bytes end before the second half, which would start at entry 4 (byte 32), so nothing is
    // visited.
    EXPECT_EQ(hogscan_walk_results(list.data(), 3 * 8, 4, 2, nullptr, nullptr), 0);
}

// Count 5. The first half visits 500-502 and ends at the 0x80 on index 2. The second half starts
// at index 5 and visits 505 and 506, whose 0x80 ends it.
std::vector<uint8_t> fiveResults() {
    // First half: 3 then last; second half: 2 then empty.
    std::vector<uint8_t> src;
    const uint8_t flags[] = {0, 0, 0x80, 0, 0, 0, 0x80, 0xC0, 0, 0};
    for (size_t i = 0; i < 10; ++i) {
        putResult(src, i, 500 + static_cast<uint32_t>(i), flags[i]);
    }
    return src;
}

TEST(CombineResults, CopiesBothHalvesInOrder) {
    const auto src = fiveResults();
    std::vector<od_result> dst(8);
    const int copied =
        od_combine_results(dst.data(), 8, reinterpret_cast<const od_result*>(src.data()), 5);
    ASSERT_EQ(copied, 5);
    const uint32_t expected[] = {500, 501, 502, 505, 506};
    for (int i = 0; i < copied; ++i) {
        EXPECT_EQ(dst[i].value, expected[i]);
        // Each copy equals its source entry's 8 bytes, flag included; value - 500 is the source
        // index.
        EXPECT_EQ(std::memcmp(&dst[i], src.data() + (expected[i] - 500) * 8, 8), 0);
    }
}

TEST(CombineResults, StopsAtTheDestinationCount) {
    const auto src = fiveResults();
    // Room 1 keeps 500, room 3 ends at 502, room 4 reaches 505 in the second half; each copies
    // exactly `room` entries.
    for (int room : {1, 3, 4}) {
        // A guard entry after the room the caller gave.
        std::vector<od_result> dst(room + 1);
        // A 0xA5 fill, so any write past `room` shows in the guard entry.
        std::memset(dst.data(), 0xA5, dst.size() * sizeof(od_result));
        const int copied =
            od_combine_results(dst.data(), room, reinterpret_cast<const od_result*>(src.data()), 5);
        EXPECT_EQ(copied, room);
        const uint8_t* guard = reinterpret_cast<const uint8_t*>(&dst[room]);
        for (size_t b = 0; b < sizeof(od_result); ++b) {
            EXPECT_EQ(guard[b], 0xA5) << "room " << room;
        }
    }
    // A room of zero copies nothing.
    std::vector<od_result> none(1);
    EXPECT_EQ(od_combine_results(none.data(), 0, reinterpret_cast<const od_result*>(src.data()), 5),
              0);
}

}  // namespace
