// The run record and the command list built from run parameters: the first pass whole, later
// passes as differences in the detector's tag order, and the packing of tags 16, 20 and 48.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "hogscan.h"
#include "hogscan_internal.h"

namespace {

using Commands = std::vector<std::pair<uint32_t, uint32_t>>;  // {tag, value}

// Builds the list as od_run does, checking that the count sized it exactly and the third word
// of every entry is 0.
Commands build(const std::vector<od_run_params>& params) {
    const size_t count = hogscan_command_count(params.data(), params.size());
    // One spare entry past the counted size catches any write beyond the count.
    std::vector<od_command> list(count + 1);
    // Filling with 0xEE makes an unwritten third word or a stray write show up as 0xEEEEEEEE.
    std::memset(list.data(), 0xEE, list.size() * sizeof(od_command));
    const size_t written = hogscan_write_commands(params.data(), params.size(), list.data(), 0);
    EXPECT_EQ(written, count);
    EXPECT_EQ(list[count].tag, 0xEEEEEEEEu) << "written past the counted entries";
    Commands out;
    for (size_t i = 0; i < written; ++i) {
        EXPECT_EQ(list[i].zero, 0u);
        out.emplace_back(list[i].tag, list[i].value);
    }
    return out;
}

// Kind 0 and end flag 0, with non-zero fields, so the record tests can see each value land in its
// own word.
od_run_params base() {
    od_run_params p{};
    p.t9_value = 7;
    p.t20_x = 1;
    p.t16_lo = 2;
    p.t4_value = 3;
    p.t25_value = 25;
    p.hog_vmem = 0x1000;
    p.hog_mask = 0x80000000u;
    return p;
}

uint32_t word(const od_run_record& record, size_t offset) {
    uint8_t bytes[4];
    std::memcpy(bytes, reinterpret_cast<const uint8_t*>(&record) + offset, 4);
    // Bytes are assembled little-endian whatever the host order. The top byte is widened first so
    // the shift by 24 stays unsigned.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// A lone pass sends nothing before its end tag when t9_kind is 0. With kind 1 it sends tag 10 with
// t9_value 7. Any non-zero t60_last, such as 1 or 9, selects tag 61 over 60.
TEST(CommandList, FirstPassIsTheRecordAndItsEndTag) {
    auto p = base();
    EXPECT_EQ(build({p}), (Commands{{60, 0}}));
    p.t60_last = 1;
    EXPECT_EQ(build({p}), (Commands{{61, 0}}));
    p.t9_kind = 1;
    p.t60_last = 0;
    EXPECT_EQ(build({p}), (Commands{{10, 7}, {60, 0}}));
    p.t60_last = 9;
    EXPECT_EQ(build({p}), (Commands{{10, 7}, {61, 0}}));
}

TEST(CommandList, EveryFieldChangedInTagOrder) {
    auto a = base();
    auto b = a;
    b.t4_value = 40;
    b.t9_value = 90;
    b.t16_hi = 1;
    b.t20_y = 2;
    b.t25_value = 250;
    b.t29_value = 290;
    b.t32_value = 320;
    b.hog_vmem = 0x2000;
    b.hog_mask = 0x40000000u;
    b.t45_value = 450;
    b.t56_value = 560;
    b.t48_value = -2;
    b.t60_last = 1;
    // Tag 60 ends pass a, then b's changes follow with 56 before 48. Tag 16 packs hi above bit 11
    // over lo, tag 20 packs x with y at bit 11, and -2 is sign-extended to 0xFFFFFFFE.
    EXPECT_EQ(build({a, b}), (Commands{{60, 0},
                                       {4, 40},
                                       {9, 90},
                                       {16, (1u << 11) | 2},
                                       {20, 1 | (2u << 11)},
                                       {25, 250},
                                       {29, 290},
                                       {32, 320},
                                       {37, 0x2000},
                                       {40, 0x40000000u},
                                       {45, 450},
                                       {56, 560},
                                       {48, 0xFFFFFFFEu},
                                       {61, 0}}));
}

TEST(CommandList, UnchangedPassesSendOnlyTheirEndTag) {
    auto a = base();
    auto b = a;
    // Identical passes send only their end tag, even when reserved bytes differ.
    b.reserved[0] = 0xFF;  // not read
    EXPECT_EQ(build({a, b, b}), (Commands{{60, 0}, {60, 0}, {60, 0}}));
}

TEST(CommandList, KindChangesPickTag9Or10) {
    auto k0 = base();
    auto k1 = k0;
    k1.t9_kind = 1;
    auto k1v = k1;
    k1v.t9_value = 8;
    auto k0v = k0;
    k0v.t9_value = 8;
    // Tag 9 carries the value under kind 0 and tag 10 under kind 1. A kind change resends the
    // value even when it is the same. A third pass equal to the second sends only its end tag.
    const struct {
        const char* name;
        std::vector<od_run_params> passes;
        Commands list;
    } cases[] = {
        {"0 to 1, same value", {k0, k1}, {{60, 0}, {10, 7}, {60, 0}}},
        {"1 to 0, same value", {k1, k0}, {{10, 7}, {60, 0}, {9, 7}, {60, 0}}},
        {"kind 1, value changes", {k1, k1v}, {{10, 7}, {60, 0}, {10, 8}, {60, 0}}},
        {"kind 0, value changes", {k0, k0v}, {{60, 0}, {9, 8}, {60, 0}}},
        {"kind and value change once", {k0, k1v, k1v}, {{60, 0}, {10, 8}, {60, 0}, {60, 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build(c.passes), c.list) << c.name;
    }
}

TEST(CommandList, PackingOfTags16And20) {
    const struct {
        int32_t hi, lo;
        uint32_t packed;
    } t16[] = {
        {0, 0x7FF, 0x7FF},        {0, 0x800, 0},  // lo keeps bits 0-10
        {-1, 0x7FF, 0xFFFFFFFFu}, {-2, 5, 0xFFFFF005u},
        {INT32_MIN, 0, 0},        {0x1FFFFF, 0, 0xFFFFF800u},
    };
    for (const auto& c : t16) {
        auto a = base();
        auto b = a;
        b.t16_hi = c.hi;
        b.t16_lo = c.lo;
        // Changing the first pass's lo forces the second pass to send tag 16, so the list is end
        // tag, tag 16, end tag.
        a.t16_lo = c.lo + 1;
        const auto list = build({a, b});
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[1], (std::pair<uint32_t, uint32_t>{16, c.packed})) << c.hi << "," << c.lo;
        od_run_record record;
        hogscan_fill_run_record(&record, &b, 16);
        // The run record's word at byte 16 uses the same packing as the command.
        EXPECT_EQ(word(record, 16), c.packed);
    }
    const struct {
        int32_t x, y;
        int8_t a, b;
        uint32_t packed;
    } t20[] = {
        {0x7FF, 0x7FF, 7, 7, 0x0FFFFFFFu},
        {0x800, 0x800, 8, 8, 0},  // each field keeps its own bits
        {-1, 0, -1, 0, 0x7FF | (7u << 22)},
        {0, 1, 0, 1, (1u << 11) | (1u << 25)},
    };
    for (const auto& c : t20) {
        auto p = base();
        p.t20_x = c.x;
        p.t20_y = c.y;
        p.t20_a = c.a;
        p.t20_b = c.b;
        od_run_record record;
        hogscan_fill_run_record(&record, &p, 16);
        EXPECT_EQ(word(record, 20), c.packed) << c.x << "," << c.y;
    }
}

TEST(RunRecord, FirstPassInEighteenLittleEndianWords) {
    od_run_params p = base();
    p.t4_value = 0xBEEF;
    p.t9_value = -3;
    p.t25_value = 0x25252525u;
    p.t29_value = 0x29;
    p.t32_value = 0x32;
    p.hog_vmem = 0x12345678u;
    p.hog_mask = 0x9ABCDEF0u;
    p.t45_value = 0x45;
    p.t48_value = -128;
    p.t56_value = 0x56;
    od_run_record record;
    // Filling with 0xCC shows that every word, the list length and address included, is written by
    // the fill.
    std::memset(&record, 0xCC, sizeof(record));
    hogscan_fill_run_record(&record, &p, 48);
    // Word 4 is base's packed t16 (lo 2) and word 5 its packed t20 (x 1). -128 becomes 0xFFFFFF80,
    // and the capacity 48 lands in word 13.
    const uint32_t expected[18] = {0,           0xBEEF, 0xFFFFFFFDu, 0,           2,           1,
                                   0x25252525u, 0x29,   0x32,        0x12345678u, 0x9ABCDEF0u, 0x45,
                                   0xFFFFFF80u, 48,     0x56,        0,           0,           0};
    for (size_t i = 0; i < 18; ++i) {
        EXPECT_EQ(word(record, 4 * i), expected[i]) << "word " << i;
    }
    p.t9_kind = 1;
    hogscan_fill_run_record(&record, &p, 48);
    EXPECT_EQ(word(record, 8), 0u);
    EXPECT_EQ(word(record, 12), 0u);
}

TEST(RunRecord, CommandListMustLieBelow4GiB) {
    EXPECT_TRUE(hogscan_fits_32bit(0x1000, 4096));
    // 0xFFFFF000 + 4096 ends exactly at 4 GiB and fits; one more byte does not.
    EXPECT_TRUE(hogscan_fits_32bit(0xFFFFF000u, 4096));
    EXPECT_FALSE(hogscan_fits_32bit(0xFFFFF000u, 4097));
    if (sizeof(uintptr_t) > 4) {
        EXPECT_FALSE(hogscan_fits_32bit(static_cast<uintptr_t>(UINT64_C(0x100000000)), 12));
        EXPECT_FALSE(hogscan_fits_32bit(static_cast<uintptr_t>(UINT64_C(0x7F0000001000)), 12));
    }
}

}  // namespace
