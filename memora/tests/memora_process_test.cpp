// Several processes on one table: no lost entries or updates, a busy lock, and a holder that dies.
#include <poll.h>
#include <sched.h>
#include <time.h>

#include <random>
#include <vector>

#include "memora_test_support.h"

namespace {

using memora_test::forkChild;
using memora_test::RawTable;
using memora_test::SharedObjectTest;
using memora_test::StartGate;
using memora_test::underEmulation;
using memora_test::waitChild;

constexpr int PROCESSES = 4;
constexpr int KEYS_PER_PROCESS = MEMORA_ENTRY_COUNT / PROCESSES;

int keyOf(int process, int index) {
    return process * 1000 + index + 1;
}

// Sets a byte count, retrying while another process holds the lock.
int setWhenFree(int key, int value) {
    int rc;
    while ((rc = vsc_set_bytecount(key, value)) == MEMORA_BUSY) {
        sched_yield();
    }
    return rc;
}

// Each process fills its share of the table, then deletes, re-creates and updates its keys over
// and over. Entries move between processes all the time, so an unlocked or misplaced access
// loses or overwrites someone's key.
int churnOwnKeys(int process, int rounds) {
    for (int i = 0; i < KEYS_PER_PROCESS; ++i) {
        if (vsc_create(keyOf(process, i), 0) != MEMORA_OK) {
            return 10;
        }
    }
    for (int round = 1; round <= rounds; ++round) {
        for (int i = 0; i < KEYS_PER_PROCESS; ++i) {
            const int key = keyOf(process, i);
            if (i % 3 == 0) {
                if (vsc_delete(key) != MEMORA_OK) {
                    return 11;
                }
                if (vsc_create(key, round) != MEMORA_OK) {
                    return 12;
                }
            } else if (setWhenFree(key, round) != MEMORA_OK) {
                return 13;
            }
            int value = -1;
            if (vsc_get_bytecount(key, &value) != MEMORA_OK) {
                return 14;
            }
            if (value != round) {
                return 15;
            }
        }
    }
    return 0;
}

TEST_F(SharedObjectTest, ConcurrentProcessesFillTheWholeTableWithoutLosingAnUpdate) {
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    constexpr int ROUNDS = 3000;
    StartGate gate;
    std::vector<pid_t> children;
    for (int p = 0; p < PROCESSES; ++p) {
        children.push_back(forkChild([p, &gate] {
            gate.wait();
            if (vsc_open_cache() != MEMORA_OK) {
                return 9;
            }
            return churnOwnKeys(p, ROUNDS);
        }));
    }
    gate.open();
    for (pid_t pid : children) {
        EXPECT_EQ(waitChild(pid), 0);
    }
    for (int p = 0; p < PROCESSES; ++p) {
        for (int i = 0; i < KEYS_PER_PROCESS; ++i) {
            int value = -1;
            ASSERT_EQ(vsc_get_bytecount(keyOf(p, i), &value), MEMORA_OK);
            EXPECT_EQ(value, ROUNDS);
        }
    }
    EXPECT_EQ(vsc_create(999999, 1), MEMORA_TABLE_FULL);
}

// A created key works as a claim: while one process holds it, nobody else can create it, so the
// byte count it stored stays its own until it deletes the key again.
TEST_F(SharedObjectTest, ContendedCreateOfTheSameKeysGrantsEachKeyToOneProcessAtATime) {
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    constexpr int KEYS = 8;
    constexpr int ATTEMPTS = 20000;
    StartGate gate;
    std::vector<pid_t> children;
    for (int p = 0; p < PROCESSES; ++p) {
        children.push_back(forkChild([p, &gate] {
            gate.wait();
            const int tag = p + 1;
            for (int n = 0; n < ATTEMPTS; ++n) {
                const int key = (n + p) % KEYS + 1;
                const int rc = vsc_create(key, tag);
                if (rc == MEMORA_KEY_EXISTS) {
                    continue;
                }
                if (rc != MEMORA_OK) {
                    return 20;
                }
                int value = 0;
                if (vsc_get_bytecount(key, &value) != MEMORA_OK || value != tag) {
                    return 21;
                }
                if (vsc_delete(key) != MEMORA_OK) {
                    return 22;
                }
            }
            return 0;
        }));
    }
    gate.open();
    for (pid_t pid : children) {
        EXPECT_EQ(waitChild(pid), 0);
    }
    // Every claim was given back: the whole table is free again.
    for (int key = 1; key <= MEMORA_ENTRY_COUNT; ++key) {
        ASSERT_EQ(vsc_create(key, key), MEMORA_OK) << "key " << key;
    }
}

// A child that takes the table's mutex directly, reports it holds it, and then waits for a byte
// (release) or for its death.
struct LockHolder {
    pid_t pid = -1;
    int toChild = -1;

    static LockHolder start() {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) {
            return {};
        }
        pid_t pid = forkChild([&] {
            close(ready[0]);
            close(release[1]);
            RawTable raw;
            if (raw.get() == nullptr || pthread_mutex_lock(&raw.get()->mutex) != 0) {
                return 30;
            }
            char byte = 1;
            if (write(ready[1], &byte, 1) != 1) {
                return 31;
            }
            if (read(release[0], &byte, 1) != 1) {
                return 32;
            }
            pthread_mutex_unlock(&raw.get()->mutex);
            return 0;
        });
        close(ready[1]);
        close(release[0]);
        char byte = 0;
        const bool holding = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        LockHolder holder;
        holder.toChild = release[1];
        holder.pid = holding ? pid : -pid;
        return holder;
    }
    bool holding() const { return pid > 0; }
    int release() {
        char byte = 1;
        (void)!write(toChild, &byte, 1);
        close(toChild);
        return waitChild(pid);
    }
    int kill() {
        ::kill(pid, SIGKILL);
        close(toChild);
        return waitChild(pid);
    }
};

TEST_F(SharedObjectTest, SetByteCountAnswersBusyWhileAnotherProcessHoldsTheLock) {
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    ASSERT_EQ(vsc_create(1, 10), MEMORA_OK);
    LockHolder holder = LockHolder::start();
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(vsc_set_bytecount(1, 11), MEMORA_BUSY);
    EXPECT_EQ(vsc_set_bytecount(2, 11), MEMORA_BUSY) << "busy comes before the key lookup";
    EXPECT_EQ(holder.release(), 0);

    EXPECT_EQ(vsc_set_bytecount(1, 12), MEMORA_OK);
    int value = 0;
    EXPECT_EQ(vsc_get_bytecount(1, &value), MEMORA_OK);
    EXPECT_EQ(value, 12);
}

TEST_F(SharedObjectTest, NextCallerRecoversFromAHolderKilledWithTheLock) {
    if (underEmulation()) {
        GTEST_SKIP() << "qemu-user lacks set_robust_list, so a dead owner is never reported";
    }
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    ASSERT_EQ(vsc_create(1, 0), MEMORA_OK);
    constexpr int ROUNDS = 50;
    for (int round = 1; round <= ROUNDS; ++round) {
        LockHolder holder = LockHolder::start();
        ASSERT_TRUE(holder.holding()) << "round " << round;
        ASSERT_EQ(vsc_set_bytecount(1, round), MEMORA_BUSY) << "round " << round;
        ASSERT_EQ(holder.kill(), 128 + SIGKILL);

        // Operations alternate in who meets the dead owner first.
        int value = -1;
        switch (round % 3) {
            case 0:
                ASSERT_EQ(vsc_set_bytecount(1, round), MEMORA_OK) << "round " << round;
                break;
            case 1:
                ASSERT_EQ(vsc_delete(1), MEMORA_OK) << "round " << round;
                ASSERT_EQ(vsc_create(1, round), MEMORA_OK) << "round " << round;
                break;
            default:
                ASSERT_EQ(vsc_get_bytecount(1, &value), MEMORA_OK) << "round " << round;
                ASSERT_EQ(vsc_set_bytecount(1, round), MEMORA_OK) << "round " << round;
                break;
        }
        ASSERT_EQ(vsc_get_bytecount(1, &value), MEMORA_OK) << "round " << round;
        ASSERT_EQ(value, round);
    }
}

// A holder that met a dead owner and released the mutex without making it consistent leaves it
// unrecoverable: every operation must then report the lock failure, never success.
TEST_F(SharedObjectTest, UnrecoverableMutexAnswersLockFailureForEveryOperation) {
    if (underEmulation()) {
        GTEST_SKIP() << "qemu-user lacks set_robust_list, so a dead owner is never reported";
    }
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    ASSERT_EQ(vsc_create(1, 10), MEMORA_OK);
    LockHolder holder = LockHolder::start();
    ASSERT_TRUE(holder.holding());
    ASSERT_EQ(holder.kill(), 128 + SIGKILL);
    {
        RawTable raw;
        ASSERT_NE(raw.get(), nullptr);
        ASSERT_EQ(pthread_mutex_lock(&raw.get()->mutex), EOWNERDEAD);
        ASSERT_EQ(pthread_mutex_unlock(&raw.get()->mutex), 0);
        ASSERT_EQ(pthread_mutex_lock(&raw.get()->mutex), ENOTRECOVERABLE);
    }
    int value = -1;
    EXPECT_EQ(vsc_get_bytecount(1, &value), MEMORA_LOCK_FAILED);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(vsc_create(2, 20), MEMORA_LOCK_FAILED);
    EXPECT_EQ(vsc_delete(1), MEMORA_LOCK_FAILED);
    // Last: glibc's trylock keeps an unrecoverable mutex locked by the caller after answering
    // ENOTRECOVERABLE, so any further lock by this thread would wait forever.
    EXPECT_EQ(vsc_set_bytecount(1, 11), MEMORA_LOCK_FAILED);
}

TEST_F(SharedObjectTest, TableStaysUsableWhenBusyProcessesAreKilledAtRandomMoments) {
    if (underEmulation()) {
        GTEST_SKIP() << "qemu-user lacks set_robust_list, so a dead owner is never reported";
    }
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    ASSERT_EQ(vsc_create(500, 0), MEMORA_OK);
    std::mt19937 random(12345);
    std::uniform_int_distribution<long> delayNs(0, 3'000'000);
    constexpr int ROUNDS = 100;
    for (int round = 1; round <= ROUNDS; ++round) {
        int started[2];
        ASSERT_EQ(pipe(started), 0);
        std::vector<pid_t> workers;
        for (int p = 0; p < 2; ++p) {
            workers.push_back(forkChild([p, &started] {
                close(started[0]);
                const int key = 600 + p;
                char byte = 1;
                if (write(started[1], &byte, 1) != 1) {
                    return 40;
                }
                for (int n = 0;; ++n) {
                    vsc_create(key, n);
                    vsc_set_bytecount(key, n + 1);
                    int value = 0;
                    vsc_get_bytecount(key, &value);
                    vsc_delete(key);
                }
            }));
        }
        close(started[1]);
        char byte = 0;
        for (size_t i = 0; i < workers.size(); ++i) {
            ASSERT_EQ(read(started[0], &byte, 1), 1);
        }
        close(started[0]);
        timespec delay{0, delayNs(random)};
        nanosleep(&delay, nullptr);
        for (pid_t pid : workers) {
            kill(pid, SIGKILL);
        }
        for (pid_t pid : workers) {
            ASSERT_EQ(waitChild(pid), 128 + SIGKILL);
        }

        ASSERT_EQ(vsc_set_bytecount(500, round), MEMORA_OK) << "round " << round;
        int value = -1;
        ASSERT_EQ(vsc_get_bytecount(500, &value), MEMORA_OK) << "round " << round;
        ASSERT_EQ(value, round);
        // Clear what the workers may have left, so the table never fills up.
        vsc_delete(600);
        vsc_delete(601);
    }
}

}  // namespace
