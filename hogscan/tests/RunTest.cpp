// od_run on the simulated driver: the run record and the command list the detector decodes,
// refusals before any device call, the tag traces, the size of a pyramid's run, and result lists
// in vmem.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "HogscanTestData.h"

namespace {

using camdev::DetectorCommand;
using hogscan::test::OnTheDetector;
using hogscan::test::putResult;
using Commands = std::vector<DetectorCommand>;

// A pass with distinct values in the record fields, so each shows up recognisably in its record
// word; `vmem` and `mask` vary per test.
od_run_params pass(uint32_t vmem, uint32_t mask) {
    od_run_params p{};
    p.t9_value = 11;
    p.t20_x = 64;
    p.t20_y = 48;
    p.t4_value = 4;
    p.t25_value = 25;
    p.hog_vmem = vmem;
    p.hog_mask = mask;
    return p;
}

TEST_F(OnTheDetector, RunSendsTheFirstPassAndTheDifferences) {
    init();
    auto a = pass(0x10000, 0x80000000u);
    a.t16_hi = -1;
    a.t48_value = -5;
    auto b = a;
    b.t9_kind = 1;
    b.t20_a = 3;
    b.hog_mask = 0x40000000u;
    auto c = b;
    c.t9_value = 12;
    c.t60_last = 1;
    const od_run_params passes[] = {a, b, c};
    ASSERT_EQ(od_run(passes, 3, 32), 0);
    ASSERT_EQ(detector().runs.size(), 1u);
    const auto& run = detector().runs[0];
    // The record carries the first pass. For example: t4 4 in word 1; t9 11 in word 2; t16_hi -1
    // shifted up 11 bits as 0xFFFFF800; t20_x | t20_y << 11 in word 5; capacity 32 in word 13; the
    // list's byte length in word 16 (7 commands of 12 bytes); and its address in word 17, which is
    // known only after the run.
    const std::array<uint32_t, 18> record = {
        0,           4,  11, 0, 0xFFFFF800u, 64 | (48u << 11), 25, 0, 0, 0x10000, 0x80000000u, 0,
        0xFFFFFFFBu, 32, 0,  0, 7 * 12,      run.record[17]};
    EXPECT_EQ(run.record, record);
    EXPECT_NE(run.record[17], 0u);
    // Pass a gets only the end tag 60. Pass b sends what changed: t9_kind (tag 10 with t9_value),
    // t20_a packed at bit 22 into tag 20, and the mask (tag 40). Pass c changes only t9_value, and
    // its t60_last turns the end tag into 61.
    EXPECT_EQ(run.commands, (Commands{{60, 0, 0},
                                      {10, 11, 0},
                                      {20, 64 | (48u << 11) | (3u << 22), 0},
                                      {40, 0x40000000u, 0},
                                      {60, 0, 0},
                                      {10, 12, 0},
                                      {61, 0, 0}}));
}

TEST_F(OnTheDetector, OneRecordOfKind1) {
    init();
    auto p = pass(0x10000, 1);
    p.t9_kind = 1;
    ASSERT_EQ(od_run(&p, 1, 16), 0);
    ASSERT_EQ(detector().runs.size(), 1u);
    EXPECT_EQ(detector().runs[0].record[2], 0u);  // t9 goes in the list instead
    EXPECT_EQ(detector().runs[0].record[3], 0u);
    // With t9_kind 1, the first pass's t9 is sent as tag 10 before the end tag, not in record
    // words 2 and 3.
    EXPECT_EQ(detector().runs[0].commands, (Commands{{10, 11, 0}, {60, 0, 0}}));
    p.t60_last = 1;
    ASSERT_EQ(od_run(&p, 1, 16), 0);
    EXPECT_EQ(detector().runs[1].commands, (Commands{{10, 11, 0}, {61, 0, 0}}));
}

TEST_F(OnTheDetector, RunIsRefusedBeforeAnyDeviceCall) {
    init();
    auto good = pass(0x10000, 1);
    auto badKind = good;
    badKind.t9_kind = 2;
    const od_run_params secondBad[] = {good, badKind};
    const struct {
        const char* name;
        const od_run_params* params;
        int count;
        int capacity;
    } cases[] = {
        {"capacity 8", &good, 1, 8},
        {"capacity 24", &good, 1, 24},
        {"negative capacity", &good, 1, -16},
        {"count 0", &good, 0, 16},
        {"negative count", &good, -1, 16},
        {"no params", nullptr, 1, 16},
        {"t9_kind 2 in the first record", &badKind, 1, 16},
        {"t9_kind 2 in a later record", secondBad, 2, 16},
    };
    // Capacity must be a non-negative multiple of 16, count at least 1 and params non-null;
    // t9_kind 2 in any record is refused. Each case answers -EINVAL.
    for (const auto& c : cases) {
        EXPECT_EQ(od_run(c.params, c.count, c.capacity), -EINVAL) << c.name;
    }
    // None of the refusals reached the driver: the checks come before any device call.
    EXPECT_TRUE(driver->calls().empty());
    // A NULL params with a count below 1 is refused without reading params[0].
    EXPECT_EQ(od_run(nullptr, 0, 8), -EINVAL);
    // Multiples of 16 proceed.
    EXPECT_EQ(od_run(&good, 1, 16), 0);
    // Capacity 0 is a multiple of 16, so it proceeds too.
    EXPECT_EQ(od_run(&good, 1, 0), 0);
}

TEST_F(OnTheDetector, RunIsFollowedByFsyncOnlyWhenItSucceeds) {
    init();
    auto p = pass(0x10000, 1);
    ASSERT_EQ(od_run(&p, 1, 16), 0);
    // From here the run request fails with EIO. The summary shows the good ioctl followed by
    // fsync, and the failed one with no fsync.
    driver->failRequest(camdev::OD_RUN, EIO);
    EXPECT_EQ(od_run(&p, 1, 16), -EIO);
    EXPECT_EQ(callSummary(), (std::vector<std::string>{"ioctl od0 0x40482420", "fsync od0",
                                                       "ioctl od0 0x40482420 failed"}));
}

TEST_F(OnTheDetector, ListBelow4GiBAndGoneAfterTheRun) {
    init();
    const od_run_params passes[] = {pass(0x10000, 1), pass(0x20000, 2)};
    ASSERT_EQ(od_run(passes, 2, 16), 0);
    // Word 17 of the record holds the list's 32-bit address.
    const uint32_t address = detector().runs.at(0).record[17];
    // The list was unmapped after the run: its page can be mapped again exactly there.
    const long page = sysconf(_SC_PAGESIZE);
    // MAP_FIXED_NOREPLACE fails if anything is mapped in that page, so success proves the list's
    // page was released; the address is first rounded down to its page.
    void* again = mmap(reinterpret_cast<void*>(address & ~static_cast<uintptr_t>(page - 1)), page,
                       PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    EXPECT_NE(again, MAP_FAILED) << "the command list is still mapped";
    if (again != MAP_FAILED) {
        munmap(again, page);
    }
}

// Reserves every free page where the command list could go (below 2 GiB, where MAP_32BIT maps on
// x86-64; the whole address space elsewhere), found in /proc/self/maps, and gives it back when
// destroyed.
class AddressSpaceFill {
public:
    AddressSpaceFill() {
#if defined(__x86_64__)
        const uint64_t low = 0x40000000, high = 0x80000000;
#else
        // On 32-bit targets high is 2^32, the end of the address space, kept in 64 bits so it does
        // not wrap to 0.
        const uint64_t low = 0x10000, high = uint64_t{UINTPTR_MAX} + 1;
#endif
        std::vector<std::pair<uint64_t, uint64_t>> used;
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            used.emplace_back(std::stoull(line.substr(0, line.find('-')), nullptr, 16),
                              std::stoull(line.substr(line.find('-') + 1), nullptr, 16));
        }
        // A zero-length entry at `high` closes the last gap, so the space from the highest mapping
        // up to `high` is reserved too.
        used.emplace_back(high, high);
        uint64_t free = low;
        // The maps file lists mappings in address order. `free`, the end of the furthest mapping
        // seen, only grows, so each gap runs from `free` to the next start, clamped to `high`.
        for (const auto& [start, end] : used) {
            if (start > free && free < high) {
                reserve(free, std::min(start, high));
            }
            free = std::max(free, end);
        }
    }
    ~AddressSpaceFill() {
        for (const auto& [block, size] : blocks_) {
            munmap(block, size);
        }
    }

private:
    void reserve(uint64_t start, uint64_t end) {
        // PROT_NONE with MAP_NORESERVE takes address space without committing memory.
        // MAP_FIXED_NOREPLACE never replaces an existing mapping, and a gap it cannot take is
        // skipped.
        void* block =
            mmap(reinterpret_cast<void*>(static_cast<uintptr_t>(start)), end - start, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        if (block != MAP_FAILED) {
            blocks_.emplace_back(block, end - start);
        }
    }

    std::vector<std::pair<void*, size_t>> blocks_;
};

TEST_F(OnTheDetector, RunWithoutListMemoryIsOutOfMemory) {
    if (sizeof(void*) == 4 && std::getenv("CAMSOFT_UNDER_EMULATION") != nullptr) {
        GTEST_SKIP() << "under qemu-user, reserving the gaps /proc/self/maps shows leaves the "
                        "list still room to be mapped";
    }
    init();
    const auto p = pass(0x10000, 1);
    int result;
    {
        // The block ends the fill before the next run, which must then succeed.
        AddressSpaceFill fill;
        result = od_run(&p, 1, 16);
    }
    // -ENOMEM, and no run reached the detector.
    EXPECT_EQ(result, -ENOMEM);
    EXPECT_TRUE(detector().runs.empty());
    EXPECT_EQ(od_run(&p, 1, 16), 0);
}

TEST_F(OnTheDetector, OnlyOutputIsTheTwoTagTraces) {
    init();
    // Only changes after the first pass are traced, as %08x. p1 changes the mask, p2 the vmem, p3
    // nothing, and p4 both, with the vmem line first.
    const od_run_params passes[] = {pass(0x10000, 0x1), pass(0x10000, 0x2), pass(0xABC00, 0x2),
                                    pass(0xABC00, 0x2), pass(0x1, 0xFFFFFFFFu)};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(od_run(passes, 5, 16), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err,
              "OD_TAG_HOG_MASK : 0x00000002\n"
              "OD_TAG_HOG_VMEM : 0x000abc00\n"
              "OD_TAG_HOG_VMEM : 0x00000001\n"
              "OD_TAG_HOG_MASK : 0xffffffff\n");
}

// A 30-pass pyramid (6 octaves x 5 scales), each pass with its own HOG map and mask bit: one
// record, then per pass only the two changed tags and the end tag.
TEST_F(OnTheDetector, APyramidRunSendsOnlyTheChangedTags) {
    init();
    std::vector<od_run_params> passes;
    for (int octave = 0; octave < 6; ++octave) {
        for (int scale = 0; scale < 5; ++scale) {
            // Each pass's map lies 0x8000 further on and its mask depends on octave and scale, so
            // every pass after the first changes both tags.
            auto p = pass(0x100000 + 0x8000 * static_cast<uint32_t>(passes.size()),
                          od_hogmap_mask(octave, scale));
            // Only pass 29, the last, ends with tag 61.
            p.t60_last = passes.size() == 29;
            passes.push_back(p);
        }
    }
    testing::internal::CaptureStderr();
    ASSERT_EQ(od_run(passes.data(), 30, 16), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(detector().runs.size(), 1u);
    const auto& run = detector().runs[0];
    // One end tag for the first pass (its values are in the record) plus 3 commands for each of
    // the other 29: 88 commands, 88 x 12 = 1056 bytes in record word 16.
    ASSERT_EQ(run.commands.size(), 1u + 29 * 3);
    EXPECT_EQ(run.record[16], (1u + 29 * 3) * 12);
    EXPECT_EQ(run.commands[0], (DetectorCommand{60, 0, 0}));
    for (size_t i = 1; i < 30; ++i) {
        const auto* at = &run.commands[1 + 3 * (i - 1)];
        EXPECT_EQ(at[0], (DetectorCommand{37, passes[i].hog_vmem, 0})) << "pass " << i;
        EXPECT_EQ(at[1], (DetectorCommand{40, passes[i].hog_mask, 0})) << "pass " << i;
        EXPECT_EQ(at[2].tag, i == 29 ? 61u : 60u) << "pass " << i;
    }
    // Two trace lines (vmem and mask) for each of the 29 changed passes: 58.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 58);
}

TEST_F(OnTheDetector, ResultListsWrittenByTheDetectorAreWalkedInVmem) {
    init();
    const int count = 16;
    // Room for both halves of 16 entries of 8 bytes; the test requires an offset above 0.
    const int offset = od_vmem_alloc(2 * count * 8, 2);
    ASSERT_GT(offset, 0);
    // As the detector would: first half three entries and an empty slot, second half two and a
    // last-entry flag.
    std::vector<uint8_t> list(2 * count * 8, 0);
    putResult(list, 0, 0x100, 0x00);
    putResult(list, 1, 0x101, 0x12);
    putResult(list, 2, 0x102, 0x00);
    // 0xC0 makes entry 3 empty, so the first half stops after three entries; the 0x12 on entry 1
    // does not end it.
    putResult(list, 3, 0, 0xC0);
    putResult(list, count, 0x200, 0x00);
    // The second half starts at index count (16); the 0x81 ends it after 0x201.
    putResult(list, count + 1, 0x201, 0x81);
    std::memcpy(driver->cam(0).memory() + offset, list.data(), list.size());

    auto* mapped = static_cast<const od_result*>(od_vmem_mmap(offset, list.size()));
    ASSERT_NE(mapped, nullptr);
    std::vector<uint32_t> values;
    const int visited = od_result_iterate(
        mapped, count, OD_RESULTS_FIRST_HALF | OD_RESULTS_SECOND_HALF,
        [](const od_result* entry, void* user) {
            uint32_t value;
            std::memcpy(&value, entry, sizeof(value));
            static_cast<std::vector<uint32_t>*>(user)->push_back(value);
        },
        &values);
    EXPECT_EQ(visited, 5);
    EXPECT_EQ(values, (std::vector<uint32_t>{0x100, 0x101, 0x102, 0x200, 0x201}));
    std::vector<od_result> combined(4);
    // Room 4 takes the three first-half entries and the first of the second half, 0x200.
    EXPECT_EQ(od_combine_results(combined.data(), 4, mapped, count), 4);
    EXPECT_EQ(combined[3].value, 0x200u);
    od_vmem_munmap(const_cast<od_result*>(mapped), list.size());
}

}  // namespace
