// A creator stopped or killed after each step of its set-up: the next process never gets a table
// whose mutex was not set up, and an opener waits for a creator that is still at work.
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "memora_test_support.h"

extern "C" void (*memora_creation_step)(int step);

namespace {

using memora_test::forkChild;
using memora_test::objectExists;
using memora_test::RawTable;
using memora_test::SharedObjectTest;
using memora_test::underEmulation;
using memora_test::waitChild;

// Steps of a creation, as the library numbers its pause points.
constexpr int CREATED = 1;     // the object exists, empty, mode 0
constexpr int MODE_GIVEN = 7;  // the last step: the object is ready
constexpr int STEP_COUNT = 7;

// The creator child's side: reports every step on `report`, and at `stopAt` waits until `resume`
// has something to read (or forever when it is -1).
int g_report = -1;
int g_resume = -1;
int g_stopAt = 0;

void onStep(int step) {
    const char byte = static_cast<char>(step);
    (void)!write(g_report, &byte, 1);
    if (step == g_stopAt) {
        char go;
        while (g_resume < 0 || read(g_resume, &go, 1) < 0) {
            pause();
        }
    }
}

// A child that creates the object and stops at `step`; returns once it has reached it.
pid_t startCreatorStoppingAt(int step, int resume) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = forkChild([&] {
        close(fds[0]);
        signal(SIGPIPE, SIG_IGN);  // the parent stops listening once the step is reached
        g_report = fds[1];
        g_resume = resume;
        g_stopAt = step;
        memora_creation_step = onStep;
        return vsc_init_cache_chowngroup(nullptr) == MEMORA_OK ? 0 : 1;
    });
    close(fds[1]);
    char reached = 0;
    while (reached != step && read(fds[0], &reached, 1) == 1) {
    }
    close(fds[0]);
    return reached == step ? pid : -pid;
}

mode_t objectMode() {
    RawTable raw;
    struct stat st {};
    if (raw.fd() >= 0) {
        fstat(raw.fd(), &st);
    }
    return st.st_mode & 07777;
}

class CreatorKilledTest : public SharedObjectTest, public ::testing::WithParamInterface<int> {};

TEST_P(CreatorKilledTest, NextInitGivesATableWhoseMutexSurvivesADeadHolder) {
    const int step = GetParam();
    const pid_t creator = startCreatorStoppingAt(step, -1);
    ASSERT_GT(creator, 0) << "the creator never reached step " << step;
    kill(creator, SIGKILL);
    ASSERT_EQ(waitChild(creator), 128 + SIGKILL);
    ASSERT_TRUE(objectExists());

    // An opener takes an unfinished object for nothing; it does not remove it either.
    EXPECT_EQ(vsc_open_cache(), step == MODE_GIVEN ? MEMORA_OK : MEMORA_NO_MAPPING);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(objectMode(), 0664u);
    ASSERT_EQ(vsc_create(1, 10), MEMORA_OK);

    // qemu-user has no robust futex list, so a dead owner is never reported there: the part
    // with a holder that dies runs natively only.
    if (underEmulation()) {
        return;
    }
    // A holder that dies with the lock: the next caller recovers it instead of waiting forever.
    // (It ends with the object still mapped, or the kernel could not mark the lock's owner dead.)
    const pid_t holder = forkChild([] {
        const RawTable* raw = new RawTable;
        return raw->get() != nullptr && pthread_mutex_lock(&raw->get()->mutex) == 0 ? 0 : 1;
    });
    ASSERT_EQ(waitChild(holder), 0);
    const pid_t caller = forkChild([] {
        alarm(5);
        int value = 0;
        return vsc_get_bytecount(1, &value) == MEMORA_OK && value == 10 ? 0 : 1;
    });
    EXPECT_EQ(waitChild(caller), 0) << "128 + " << SIGALRM << " means the caller waited forever";
}

INSTANTIATE_TEST_SUITE_P(EachStep, CreatorKilledTest, ::testing::Range(CREATED, STEP_COUNT + 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Step" + std::to_string(info.param);
                         });

// Not being root, the owner of a creation that died half-way cannot even open the mode-0 object;
// its next init removes it all the same and creates the table anew.
TEST_F(SharedObjectTest, AnOwnerWhoIsNotRootReplacesItsOwnUnfinishedObject) {
    if (getuid() != 0) {
        GTEST_SKIP() << "the test takes another user's identity, which needs root";
    }
    constexpr uid_t USER = 65534;  // nobody
    const pid_t creator = forkChild([] {
        if (setgid(USER) != 0 || setuid(USER) != 0) {
            return 20;
        }
        g_stopAt = CREATED;
        g_report = -1;
        memora_creation_step = [](int) { pause(); };
        vsc_init_cache_chowngroup(nullptr);
        return 21;
    });
    // The creator stops right after creating the object: wait for it to appear.
    for (int i = 0; i < 500 && !objectExists(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(objectExists());
    kill(creator, SIGKILL);
    ASSERT_EQ(waitChild(creator), 128 + SIGKILL);
    EXPECT_EQ(objectMode(), 0u);

    const pid_t next = forkChild([] {
        if (setgid(USER) != 0 || setuid(USER) != 0) {
            return 20;
        }
        if (vsc_open_cache() != MEMORA_NO_MAPPING) {
            return 22;
        }
        if (vsc_init_cache_chowngroup(nullptr) != MEMORA_OK) {
            return 23;
        }
        return vsc_create(4, 40) == MEMORA_OK ? 0 : 24;
    });
    EXPECT_EQ(waitChild(next), 0) << "20 identity, 22 open, 23 init, 24 create";
    EXPECT_EQ(objectMode(), 0664u);
}

// A creator that is slow but alive (here held at the step after its mutex is set up) is waited
// for, not removed: the opener gets the object the creator finishes.
TEST_F(SharedObjectTest, AnOpenerWaitsForACreatorStillAtWork) {
    int resume[2];
    ASSERT_EQ(pipe(resume), 0);
    const pid_t creator = startCreatorStoppingAt(4, resume[0]);
    close(resume[0]);
    ASSERT_GT(creator, 0);

    int opened = -1;
    std::thread opener([&opened] { opened = vsc_open_cache(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(write(resume[1], "g", 1), 1);
    opener.join();
    close(resume[1]);
    EXPECT_EQ(waitChild(creator), 0);
    EXPECT_EQ(opened, MEMORA_OK);
    EXPECT_EQ(vsc_create(3, 30), MEMORA_OK);
    RawTable raw;
    ASSERT_NE(raw.get(), nullptr);
    EXPECT_EQ(raw.get()->entries[0].key, 3) << "the opener is not on the creator's object";
}

}  // namespace
