// Threads of one process sharing the mapping: every table access stays under the shared mutex,
// and a thread that re-opens or re-initialises never pulls the table from under another.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "memora_test_support.h"

namespace {

using memora_test::SharedObjectTest;

TEST_F(SharedObjectTest, ThreadsUpdatingTheirOwnKeysSeeOnlyTheirOwnValues) {
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    constexpr int THREADS = 4;
    constexpr int KEYS = MEMORA_ENTRY_COUNT / THREADS;
    constexpr int ROUNDS = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 1; round <= ROUNDS; ++round) {
                for (int i = 0; i < KEYS; ++i) {
                    const int key = t * 100 + i + 1;
                    if (round == 1 || i % 4 == 0) {
                        vsc_delete(key);
                        if (vsc_create(key, round) != MEMORA_OK) {
                            ++failures;
                        }
                    } else {
                        int rc;
                        while ((rc = vsc_set_bytecount(key, round)) == MEMORA_BUSY) {
                            std::this_thread::yield();
                        }
                        if (rc != MEMORA_OK) {
                            ++failures;
                        }
                    }
                    int value = -1;
                    if (vsc_get_bytecount(key, &value) != MEMORA_OK || value != round) {
                        ++failures;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(vsc_create(1000, 1), MEMORA_TABLE_FULL);
}

// How another thread of the process gets a table again while one thread works on it.
enum class Reopen {
    Open,     // vsc_open_cache of the same object
    Init,     // vsc_init_cache_chowngroup of the existing object (empties the table)
    Recreate  // the object unlinked and created anew by vsc_init_cache_chowngroup
};

struct ReopenCase {
    const char* name;
    Reopen how;
    // Results the working thread may see besides MEMORA_OK (an emptied table loses its key).
    std::set<int> alsoAllowed;
};

class ReopenRaceTest : public SharedObjectTest, public ::testing::WithParamInterface<ReopenCase> {};

// One thread hammers set and get on one key while another re-opens 1000 times. Before a re-open
// mapped the new object first, the working thread found no table (2) or touched an unmapped page.
TEST_P(ReopenRaceTest, TableOperationsNeverLoseTheTable) {
    const ReopenCase& c = GetParam();
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    constexpr int KEY = 7;
    ASSERT_EQ(vsc_create(KEY, 0), MEMORA_OK);
    std::set<int> allowed = c.alsoAllowed;
    allowed.insert(MEMORA_OK);

    std::atomic<bool> stop{false};
    std::atomic<long> operations{0};
    std::atomic<int> unexpected{0};
    std::atomic<int> firstUnexpected{MEMORA_OK};
    auto note = [&](int rc) {
        if (allowed.count(rc) == 0 && unexpected++ == 0) {
            firstUnexpected = rc;
        }
    };
    std::thread worker([&] {
        for (int value = 1; !stop.load(std::memory_order_relaxed); ++value) {
            int rc = vsc_set_bytecount(KEY, value);
            if (rc == MEMORA_KEY_MISSING && allowed.count(MEMORA_KEY_MISSING) != 0) {
                rc = vsc_create(KEY, value);
                note(rc == MEMORA_KEY_EXISTS ? MEMORA_OK : rc);
            } else if (rc != MEMORA_BUSY) {
                note(rc);
            }
            int read = -1;
            note(vsc_get_bytecount(KEY, &read));
            ++operations;
        }
    });

    // Each re-open waits until the worker has moved on since the last one, so that all 1000 of
    // them overlap its operations.
    long seen = 0;
    int reopenFailures = 0;
    for (int i = 0; i < 1000; ++i) {
        while (operations.load() == seen) {
            std::this_thread::yield();
        }
        seen = operations.load();
        int rc = MEMORA_OK;
        switch (c.how) {
            case Reopen::Open:
                rc = vsc_open_cache();
                break;
            case Reopen::Init:
                rc = vsc_init_cache_chowngroup(nullptr);
                break;
            case Reopen::Recreate:
                shm_unlink(MEMORA_OBJECT_NAME);
                rc = vsc_init_cache_chowngroup(nullptr);
                break;
        }
        reopenFailures += rc != MEMORA_OK;
    }
    stop = true;
    worker.join();

    EXPECT_EQ(reopenFailures, 0);
    EXPECT_EQ(unexpected.load(), 0) << "first unexpected result " << firstUnexpected.load();
    // After the last re-open the table is the live object's, and works.
    EXPECT_EQ(vsc_set_bytecount(KEY + 1, 1), MEMORA_KEY_MISSING);
    EXPECT_EQ(vsc_create(KEY + 1, 5), MEMORA_OK);
    memora_test::RawTable raw;
    ASSERT_NE(raw.get(), nullptr);
    bool found = false;
    for (const memora_entry& entry : raw.get()->entries) {
        found = found || (entry.key == KEY + 1 && entry.bytecount == 5);
    }
    EXPECT_TRUE(found) << "the process's table is not the object under the name";
}

INSTANTIATE_TEST_SUITE_P(
    Reopens, ReopenRaceTest,
    ::testing::Values(ReopenCase{"Open", Reopen::Open, {}},
                      ReopenCase{"Init", Reopen::Init, {MEMORA_KEY_MISSING}},
                      ReopenCase{"Recreate", Reopen::Recreate, {MEMORA_KEY_MISSING}}),
    [](const ::testing::TestParamInfo<ReopenCase>& info) { return info.param.name; });

}  // namespace
