// Threads of one process sharing the mapping: every table access stays under the shared mutex.
#include <atomic>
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

}  // namespace
