// Several threads using the simulated driver at once, as a multi-threaded deliverable would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TestRequests.h"
#include "camdev/Simulator.h"

namespace camdev {
namespace {

TEST(Concurrency, ThreadsOpenRequestMapAndCloseTogether) {
    Config config;
    config.cams = {0, 1};
    config.memorySize = 1 << 20;
    config.callLogLimit = 0;  // keep every record
    TestDriver driver(config);
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 50;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &failures] {
            const char* path = (t % 2 == 0) ? "/dev/cam0" : "/dev/cam1";
            for (int round = 0; round < ROUNDS; ++round) {
                int fd = open(path, O_RDWR);
                if (fd < 0) {
                    ++failures;
                    continue;
                }
                if (ioctl(fd, test::TEST_DOUBLE, round) != 2 * round) {
                    ++failures;
                }
                test::MapRecord record{};
                if (ioctl(fd, test::TEST_MAP, &record) != 0) {
                    ++failures;
                } else {
                    void* buffer = mmap(nullptr, record.length, PROT_READ | PROT_WRITE, MAP_SHARED,
                                        fd, record.offset);
                    if (buffer == MAP_FAILED) {
                        ++failures;
                    } else {
                        static_cast<std::atomic<uint32_t>*>(buffer)->fetch_add(1);
                        munmap(buffer, record.length);
                    }
                }
                int copy = dup(fd);
                close(fd);
                if (ioctl(copy, test::TEST_COUNT) < 1) {
                    ++failures;
                }
                close(copy);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(driver->openDescriptors({DeviceKind::cam, 0}), 0);
    EXPECT_EQ(driver->openDescriptors({DeviceKind::cam, 1}), 0);
    EXPECT_TRUE(driver->mappings().empty());
    EXPECT_EQ(driver->requests(test::TEST_DOUBLE).size(), static_cast<size_t>(THREADS * ROUNDS));
    // Every increment through a caller mapping landed in the one shared buffer per device.
    for (int number : {0, 1}) {
        Device& device = driver->cam(number);
        const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        EXPECT_EQ(device.read<uint32_t>(page), static_cast<uint32_t>(THREADS / 2 * ROUNDS));
    }
}

// The driver side (a test thread) fills a buffer and publishes it with its state word; the
// caller waits for the state through its own mapping and reads the payload.
TEST(Concurrency, StateWordPublishesTheBuffer) {
    Config config;
    config.cams = {0};
    config.memorySize = 1 << 20;
    TestDriver driver(config);
    int fd = open("/dev/cam0", O_RDWR);
    ASSERT_GE(fd, 0);
    test::MapRecord record{};
    ASSERT_EQ(ioctl(fd, test::TEST_MAP, &record), 0);
    auto* buffer = static_cast<uint32_t*>(
        mmap(nullptr, record.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, record.offset));
    ASSERT_NE(buffer, MAP_FAILED);

    constexpr uint32_t BUF_USER = 4;
    constexpr int ROUNDS = 200;
    Device& device = driver->cam(0);
    std::thread driverSide([&] {
        for (int round = 1; round <= ROUNDS; ++round) {
            while (device.loadWord(record.offset) == BUF_USER) {
                std::this_thread::yield();
            }
            for (uint64_t word = 1; word < 16; ++word) {
                device.write<uint32_t>(record.offset + 4 * word, static_cast<uint32_t>(round));
            }
            device.storeWord(record.offset, BUF_USER);
        }
    });
    int mismatches = 0;
    for (int round = 1; round <= ROUNDS; ++round) {
        while (__atomic_load_n(&buffer[0], __ATOMIC_ACQUIRE) != BUF_USER) {
            std::this_thread::yield();
        }
        for (int word = 1; word < 16; ++word) {
            mismatches += buffer[word] != static_cast<uint32_t>(round);
        }
        __atomic_store_n(&buffer[0], 0u, __ATOMIC_RELEASE);  // handed back
    }
    driverSide.join();
    EXPECT_EQ(mismatches, 0);
    munmap(buffer, record.length);
    close(fd);
}

// A device is readable while the driver says so, and not before; a poll waiting on it (beside
// an ordinary pipe) wakes when another thread makes it readable.
TEST(Concurrency, PollWaitsForModelledReadiness) {
    Config config;
    config.cams = {0};
    config.memorySize = 1 << 20;
    TestDriver driver(config);
    int cam = open("/dev/cam0", O_RDWR);
    ASSERT_GE(cam, 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);

    struct pollfd fds[2] = {{pipeFds[0], POLLIN, 0}, {cam, POLLIN, 0}};
    EXPECT_EQ(poll(fds, 2, 0), 0);  // nothing ready, though a memfd would be readable
    EXPECT_EQ(fds[1].revents, 0);

    Device& device = driver->cam(0);
    device.setReadable(false);
    EXPECT_EQ(poll(fds, 2, 20), 0);
    EXPECT_EQ(fds[1].revents, 0);
    EXPECT_EQ(fds[1].fd, cam);  // the caller's array keeps its descriptors

    std::thread driverSide([&] {
        std::lock_guard<std::recursive_mutex> lock(driver->mutex());
        device.setReadable(true);
    });
    EXPECT_EQ(poll(fds, 2, 10000), 1);
    driverSide.join();
    EXPECT_EQ(fds[0].revents, 0);
    EXPECT_EQ(fds[1].revents, POLLIN);

    ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
    struct timespec shortWait {
        0, 1000000
    };
    EXPECT_EQ(ppoll(fds, 2, &shortWait, nullptr), 2);
    EXPECT_EQ(fds[0].revents, POLLIN);
    device.setReadable(false);
    EXPECT_EQ(ppoll(fds, 2, &shortWait, nullptr), 1);
    EXPECT_EQ(fds[0].revents, POLLIN);
    EXPECT_EQ(fds[1].revents, 0);
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(cam);
}

}  // namespace
}  // namespace camdev
