// Readiness as a driver keeps it per open descriptor: set by a handler for its own open file,
// seen by poll and ppoll; select and epoll refused on device descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <thread>

#include "camdev/Request.h"
#include "camdev/Simulator.h"

namespace camdev {
namespace {

// A made-up request: argument 1 makes the calling descriptor's open file readable, 0 clears it.
constexpr unsigned long SET_READY = makeRequest(0, 'R', 1, 0);

// Fixture with one simulated cam device and two separate opens of its node. The two descriptors
// are two open files of one device, which is what lets a test tell per-open-file readiness apart
// from per-device readiness.
class ReadinessTest : public ::testing::Test {
protected:
    // The driver is built with a 1 MiB memory size, and SET_READY is installed as an override. The
    // handler sets the flag on request.file(), the open file that made the call, and not on the
    // device. It calls wake() after the flag changes, which the test with an unbounded poll
    // depends on to return.
    ReadinessTest() {
        Config config;
        config.cams = {0};
        config.memorySize = 1 << 20;
        driver_ = std::make_unique<TestDriver>(config);
        override_ = (*driver_)->overrideRequest(
            {DeviceKind::cam, SET_READY, "SET_READY", [](Request& request) {
                 request.file().setReadable(request.argument() == 1);
                 request.device().wake();
                 return 0L;
             }});
        // Both opens happen after the override is in place, so either descriptor can use
        // SET_READY. If an open fails, the descriptor stays negative and the tests' ASSERT_GE
        // checks stop them.
        first_ = open("/dev/cam0", O_RDWR);
        second_ = open("/dev/cam0", O_RDWR);
    }
    // Runs before the members are destroyed, so both descriptors are closed while the driver still
    // exists.
    ~ReadinessTest() override {
        close(first_);
        close(second_);
    }

    // Members are destroyed in reverse order, so override_ goes before driver_ and is never left
    // behind without its driver.
    std::unique_ptr<TestDriver> driver_;
    Simulator::Override override_;
    int first_ = -1;
    int second_ = -1;
};

TEST_F(ReadinessTest, OneOpenFileReadyLeavesTheOtherWaiting) {
    ASSERT_GE(first_, 0);
    ASSERT_GE(second_, 0);
    struct pollfd fds[2] = {{first_, POLLIN, 0}, {second_, POLLIN, 0}};
    // A timeout of 0 makes poll a check that does not wait. Neither open file starts readable, so
    // the count is 0.
    EXPECT_EQ(poll(fds, 2, 0), 0);
    ASSERT_EQ(ioctl(first_, SET_READY, 1UL), 0);
    // The count is 1 because only first_'s open file was marked. second_ shares the device but not
    // the open file, so its revents stays 0.
    EXPECT_EQ(poll(fds, 2, 0), 1);
    EXPECT_EQ(fds[0].revents, POLLIN);
    EXPECT_EQ(fds[1].revents, 0);
    // A duplicate shares the open file, and so its readiness.
    int copy = dup(first_);
    struct pollfd viaCopy {
        copy, POLLIN, 0
    };
    struct timespec none {};
    // A zeroed timespec makes ppoll return at once, and nullptr keeps the signal mask unchanged.
    // It sees the readiness set through first_.
    EXPECT_EQ(ppoll(&viaCopy, 1, &none, nullptr), 1);
    close(copy);
    // Clearing the flag on the shared open file brings both descriptors back to a count of 0.
    ASSERT_EQ(ioctl(first_, SET_READY, 0UL), 0);
    EXPECT_EQ(poll(fds, 2, 0), 0);
}

TEST_F(ReadinessTest, APollWithoutTimeOutWakesWhenItsDescriptorBecomesReady) {
    struct pollfd fds[2] = {{first_, POLLIN, 0}, {second_, POLLIN, 0}};
    // This thread marks second_ ready after 20 ms, while the main thread is already blocked in
    // poll with no timeout. A failed ASSERT inside the lambda only ends the lambda.
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(ioctl(second_, SET_READY, 1UL), 0);
    });
    EXPECT_EQ(poll(fds, 2, -1), 1);
    // Joined before the revents checks, so the thread never outlives the fixture's descriptors.
    other.join();
    EXPECT_EQ(fds[0].revents, 0);
    EXPECT_EQ(fds[1].revents, POLLIN);
}

TEST_F(ReadinessTest, SelectAndEpollAreRefusedOnDeviceDescriptors) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(first_, &readable);
    struct timeval none {};
    // The simulator reports refused calls on stderr, so stderr is captured here and checked once
    // both calls are done.
    testing::internal::CaptureStderr();
    EXPECT_EQ(select(first_ + 1, &readable, nullptr, nullptr, &none), -1);
    EXPECT_EQ(errno, EINVAL);
    int epollFd = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event event {};
    event.events = EPOLLIN;
    // epoll_ctl is refused with EPERM, while select at the line above is refused with EINVAL.
    EXPECT_EQ(epoll_ctl(epollFd, EPOLL_CTL_ADD, second_, &event), -1);
    EXPECT_EQ(errno, EPERM);
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("select on the simulated device descriptor " + std::to_string(first_) +
                           " is not modelled; use poll or ppoll"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("epoll_ctl on the simulated device descriptor"), std::string::npos);

    // Other descriptors are untouched.
    int pipeFds[2];
    // A pipe shows that the refusal applies only to device descriptors. epoll_ctl accepts it, and
    // select with a zero timeout returns 0 because nothing was written.
    ASSERT_EQ(pipe(pipeFds), 0);
    EXPECT_EQ(epoll_ctl(epollFd, EPOLL_CTL_ADD, pipeFds[0], &event), 0);
    FD_ZERO(&readable);
    FD_SET(pipeFds[0], &readable);
    EXPECT_EQ(select(pipeFds[0] + 1, &readable, nullptr, nullptr, &none), 0);
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(epollFd);
}

}  // namespace
}  // namespace camdev
