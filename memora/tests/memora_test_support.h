// Test helpers: a fixture that owns the object "/memora", child processes, and a raw view of the
// table.
#ifndef MEMORA_TEST_SUPPORT_H
#define MEMORA_TEST_SUPPORT_H

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "memora.h"
#include "memora_layout.h"

namespace memora_test {

// The owner-death tests need the kernel's robust futex list, which qemu-user does not provide.
inline bool underEmulation() {
    const char* value = std::getenv("CAMSOFT_UNDER_EMULATION");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// The object's name is fixed, so test programs of other build folders (other ctest runs on the
// same machine) would use the same object. This process holds a machine-wide lock from its first
// test until it ends.
inline void holdMachineWideLock() {
    static const int lockFd = [] {
        int fd = open("/tmp/memora-shm-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) {
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
        return fd;
    }();
    (void)lockFd;
}

// Each test starts and ends with no object and nothing mapped in this process.
class SharedObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        holdMachineWideLock();
        cleanUp();
    }
    void TearDown() override { cleanUp(); }
    static void cleanUp() {
        vsc_release_memory();
        shm_unlink(MEMORA_OBJECT_NAME);
    }
};

// Runs `body` in a forked child; the child ends with body's return value as its exit status.
inline pid_t forkChild(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        int status = body();
        _exit(status);
    }
    return pid;
}

// Holds forked children until all of them exist, so that their work overlaps.
class StartGate {
public:
    StartGate() {
        if (pipe(fds_) != 0) {
            fds_[0] = fds_[1] = -1;
        }
    }
    ~StartGate() { open(); }
    StartGate(const StartGate&) = delete;
    StartGate& operator=(const StartGate&) = delete;

    // In a child: blocks until the parent opens the gate.
    void wait() {
        close(fds_[1]);
        char byte;
        while (read(fds_[0], &byte, 1) > 0) {
        }
    }
    // In the parent: lets every waiting child go.
    void open() {
        for (int& fd : fds_) {
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
        }
    }

private:
    int fds_[2];
};

// Exit status of a child, or 128 + signal number when a signal ended it, or -1.
inline int waitChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// A mapping of the object made without the library, to hold its mutex or inspect its bytes.
class RawTable {
public:
    RawTable() {
        fd_ = shm_open(MEMORA_OBJECT_NAME, O_RDWR, 0);
        if (fd_ >= 0) {
            void* addr =
                mmap(nullptr, MEMORA_OBJECT_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
            table_ = addr == MAP_FAILED ? nullptr : static_cast<memora_table*>(addr);
        }
    }
    ~RawTable() {
        if (table_ != nullptr) {
            munmap(table_, MEMORA_OBJECT_SIZE);
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    RawTable(const RawTable&) = delete;
    RawTable& operator=(const RawTable&) = delete;

    memora_table* get() const { return table_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    memora_table* table_ = nullptr;
};

// How many mappings of the object this process has.
inline int countObjectMappings() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line)) {
        if (line.find("/dev/shm/memora") != std::string::npos) {
            ++count;
        }
    }
    return count;
}

inline bool objectExists() {
    int fd = shm_open(MEMORA_OBJECT_NAME, O_RDONLY, 0);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

}  // namespace memora_test

#endif  // MEMORA_TEST_SUPPORT_H
