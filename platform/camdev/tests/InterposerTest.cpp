// The simulator linked into a test program: the calls a deliverable makes on the nodes, made
// through the ordinary libc names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "CallerMemory.h"
#include "Interposition.h"
#include "TestRequests.h"
#include "camdev/Simulator.h"

// The fortified entry points the headers declare only under _FORTIFY_SOURCE.
extern "C" {
// These are called directly below to show that the fortified spellings of open are served as well.
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
}

namespace camdev {
namespace {

using test::MapRecord;

// Every fixture test sees cam0 and cam1 configured, plus od0.
const DeviceId CAM0{DeviceKind::cam, 0};
const DeviceId CAM1{DeviceKind::cam, 1};
const DeviceId OD0{DeviceKind::od, 0};

// Two cams and one od, 1 MiB of memory each, and devicetree content holding 0x01020304.
Config standardConfig() {
    Config config;
    config.cams = {0, 1};
    config.ods = {0};
    config.memorySize = 1 << 20;
    config.gpuHeapSize(0x01020304);
    return config;
}

// Owns a descriptor for the length of a test.
struct Fd {
    int fd = -1;
    // Takes ownership of an already-open descriptor; a negative value is kept but never closed.
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Not copyable, so no descriptor can be closed twice.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

class InterposerTest : public ::testing::Test {
protected:
    // Each test gets a fresh TestDriver, so the call log, descriptor counts and mappings start
    // empty.
    TestDriver driver{standardConfig()};

    // The calls of one operation, in order.
    std::vector<CallRecord> callsOf(Operation operation) {
        // Keeps the log order, so index 0 is the earliest call of that operation.
        std::vector<CallRecord> found;
        for (const auto& call : driver->calls()) {
            if (call.operation == operation) {
                found.push_back(call);
            }
        }
        return found;
    }
};

TEST_F(InterposerTest, OpenGivesARealDescriptor) {
    // Served opens return real kernel descriptors: fstat works, and the access mode and
    // close-on-exec flag follow the open flags.
    Fd cam(open("/dev/cam0", O_RDWR | O_CLOEXEC));
    ASSERT_GE(cam.fd, 0) << std::strerror(errno);
    struct stat info {};
    EXPECT_EQ(fstat(cam.fd, &info), 0);
    EXPECT_EQ(fcntl(cam.fd, F_GETFL) & O_ACCMODE, O_RDWR);
    EXPECT_NE(fcntl(cam.fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(driver->openDescriptors(CAM0), 1);
    auto opens = callsOf(Operation::open);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].device, CAM0);
    EXPECT_EQ(opens[0].fd, cam.fd);
}

// The buffer the driver reports is the same memory for the caller and for the simulator.
TEST_F(InterposerTest, MmapAtDriverOffsetSharesMemory) {
    Fd cam(open("/dev/cam0", O_RDWR));
    ASSERT_GE(cam.fd, 0);
    MapRecord record{};
    ASSERT_EQ(ioctl(cam.fd, test::TEST_MAP, &record), 0) << std::strerror(errno);
    // The allocator never hands out offset 0, so a zero offset would mean the handler returned
    // nothing.
    ASSERT_NE(record.offset, 0u);
    ASSERT_EQ(record.length, test::TEST_MAP_LENGTH);

    Device& device = driver->cam(0);
    // Written before the caller maps the buffer, so the check below shows that existing contents
    // are visible through the new mapping.
    device.write<uint32_t>(record.offset + 16, 0xCAFE0001u);  // the driver fills a buffer

    auto* buffer = static_cast<uint8_t*>(
        mmap(nullptr, record.length, PROT_READ | PROT_WRITE, MAP_SHARED, cam.fd, record.offset));
    ASSERT_NE(buffer, MAP_FAILED) << std::strerror(errno);
    uint32_t seen;
    std::memcpy(&seen, buffer + 16, sizeof(seen));
    EXPECT_EQ(seen, 0xCAFE0001u);

    const uint32_t handedBack = 0x00000002u;  // the caller hands it back
    std::memcpy(buffer + record.length - 4, &handedBack, sizeof(handedBack));
    // The caller's write through its mapping is read back through the device, proving the sharing
    // runs both ways.
    EXPECT_EQ(device.read<uint32_t>(record.offset + record.length - 4), handedBack);

    auto mappings = driver->mappings();
    ASSERT_EQ(mappings.size(), 1u);
    EXPECT_EQ(mappings[0].device, CAM0);
    EXPECT_EQ(mappings[0].offset, record.offset);
    EXPECT_EQ(mappings[0].address, reinterpret_cast<uintptr_t>(buffer));
    EXPECT_EQ(munmap(buffer, record.length), 0);
    // munmap removes the mapping record, and that munmap call is logged.
    EXPECT_TRUE(driver->mappings().empty());
    EXPECT_EQ(callsOf(Operation::munmap).size(), 1u);
}

TEST_F(InterposerTest, Mmap64IsServedToo) {
    Fd od(open("/dev/od0", O_RDWR));
    ASSERT_GE(od.fd, 0);
    MapRecord record{};
    ASSERT_EQ(ioctl(od.fd, test::TEST_MAP, &record), 0);
    auto* buffer = static_cast<uint8_t*>(
        mmap64(nullptr, record.length, PROT_READ | PROT_WRITE, MAP_SHARED, od.fd, record.offset));
    ASSERT_NE(buffer, MAP_FAILED);
    buffer[0] = 0x5A;
    EXPECT_EQ(driver->od(0).read<uint8_t>(record.offset), 0x5A);
    EXPECT_EQ(callsOf(Operation::mmap).size(), 1u);
    munmap(buffer, record.length);
}

TEST_F(InterposerTest, PartialUnmapKeepsTheRest) {
    Fd cam(open("/dev/cam0", O_RDWR));
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Maps pages 4 to 6 of device memory directly, without any request handing them out.
    auto* buffer = static_cast<uint8_t*>(
        mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_SHARED, cam.fd, 4 * page));
    ASSERT_NE(buffer, MAP_FAILED);
    // Unmapping the middle page splits the record in two: the second piece keeps its true device
    // offset, 6*page, not 5*page.
    ASSERT_EQ(munmap(buffer + page, page), 0);
    auto mappings = driver->mappings();
    ASSERT_EQ(mappings.size(), 2u);
    EXPECT_EQ(mappings[0].address, reinterpret_cast<uintptr_t>(buffer));
    EXPECT_EQ(mappings[0].length, page);
    EXPECT_EQ(mappings[0].offset, 4 * page);
    EXPECT_EQ(mappings[1].address, reinterpret_cast<uintptr_t>(buffer + 2 * page));
    EXPECT_EQ(mappings[1].length, page);
    EXPECT_EQ(mappings[1].offset, 6 * page);
    // Unmapping the whole range across the hole drops both pieces.
    munmap(buffer, 3 * page);
    EXPECT_TRUE(driver->mappings().empty());
}

TEST_F(InterposerTest, MmapOutsideDeviceMemoryIsRefused) {
    Fd cam(open("/dev/cam0", O_RDWR));
    const size_t size = static_cast<size_t>(driver->cam(0).memorySize());
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    errno = 0;
    // Mapping two pages from size - page would end one page past device memory, so the call fails
    // with EINVAL and no record is made.
    EXPECT_EQ(mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, cam.fd, size - page), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(driver->mappings().empty());
}

TEST_F(InterposerTest, InjectedMmapFailureReachesCaller) {
    // A once failure applies to the next mmap on cam0 only; the retry below succeeds.
    driver->fail({Operation::mmap, 0, ENOMEM, Repeat::once, CAM0});
    Fd cam(open("/dev/cam0", O_RDWR));
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    errno = 0;
    EXPECT_EQ(mmap(nullptr, page, PROT_READ, MAP_SHARED, cam.fd, page), MAP_FAILED);
    EXPECT_EQ(errno, ENOMEM);
    void* second = mmap(nullptr, page, PROT_READ, MAP_SHARED, cam.fd, page);
    EXPECT_NE(second, MAP_FAILED);
    munmap(second, page);
}

TEST_F(InterposerTest, AbsentNodesGiveEnoent) {
    for (const char* path : {"/dev/cam2", "/dev/od1"}) {
        errno = 0;
        EXPECT_EQ(open(path, O_RDWR), -1) << path;
        EXPECT_EQ(errno, ENOENT) << path;
    }
    // A removed node behaves like one never configured. All three failed opens are logged, each
    // with its error.
    driver->removeDevice(DeviceKind::cam, 1);
    errno = 0;
    EXPECT_EQ(open("/dev/cam1", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    auto opens = callsOf(Operation::open);
    ASSERT_EQ(opens.size(), 3u);
    EXPECT_EQ(opens[2].error, ENOENT);
}

TEST_F(InterposerTest, OpenFlagsADeviceRefuses) {
    errno = 0;
    // Device nodes exist and are not directories, so O_CREAT|O_EXCL gives EEXIST and O_DIRECTORY
    // gives ENOTDIR, as a real character device would.
    EXPECT_EQ(open("/dev/cam0", O_RDWR | O_CREAT | O_EXCL, 0600), -1);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(open("/dev/cam0", O_RDONLY | O_DIRECTORY), -1);
    EXPECT_EQ(errno, ENOTDIR);
    driver->fail({Operation::open, 0, EBUSY, Repeat::once, CAM1});
    errno = 0;
    EXPECT_EQ(open("/dev/cam1", O_RDWR), -1);
    EXPECT_EQ(errno, EBUSY);
    Fd again(open("/dev/cam1", O_RDWR));
    EXPECT_GE(again.fd, 0);
}

// Every spelling of open reaches the simulator.
TEST_F(InterposerTest, OpenVariantsAreServed) {
    // Each variant must both count as an open descriptor of cam0 and have its ioctl served.
    std::vector<int> fds = {
        open64("/dev/cam0", O_RDWR),
        openat(AT_FDCWD, "/dev/cam0", O_RDWR),
        openat64(AT_FDCWD, "/dev/cam0", O_RDWR),
        __open_2("/dev/cam0", O_RDWR),
        __open64_2("/dev/cam0", O_RDWR),
        __openat_2(AT_FDCWD, "/dev/cam0", O_RDWR),
        __openat64_2(AT_FDCWD, "/dev/cam0", O_RDWR),
    };
    for (int fd : fds) {
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ioctl(fd, test::TEST_DOUBLE, 21), 42);
    }
    EXPECT_EQ(driver->openDescriptors(CAM0), static_cast<int>(fds.size()));
    for (int fd : fds) {
        close(fd);
    }
    EXPECT_EQ(driver->openDescriptors(CAM0), 0);
}

TEST_F(InterposerTest, OrdinaryPathsReachTheFilesystemUntouched) {
    // The process id keeps the directory apart from concurrent test runs.
    auto dir = std::filesystem::temp_directory_path() / ("camdev-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "plain.txt").string();
    {
        Fd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        ASSERT_GE(file.fd, 0);
        ASSERT_EQ(write(file.fd, "hello", 5), 5);
        EXPECT_EQ(fsync(file.fd), 0);
    }
    {
        Fd file(openat(AT_FDCWD, path.c_str(), O_RDONLY));
        ASSERT_GE(file.fd, 0);
        int available = -1;
        // FIONREAD on a plain file reports the bytes left to read.
        EXPECT_EQ(ioctl(file.fd, FIONREAD, &available), 0);  // the real ioctl
        EXPECT_EQ(available, 5);
        char bytes[8] = {};
        EXPECT_EQ(read(file.fd, bytes, sizeof(bytes)), 5);
        EXPECT_STREQ(bytes, "hello");
        void* mapped = mmap(nullptr, 5, PROT_READ, MAP_PRIVATE, file.fd, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        EXPECT_EQ(std::memcmp(mapped, "hello", 5), 0);
        munmap(mapped, 5);
    }
    FILE* stream = fopen(path.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    char line[8] = {};
    EXPECT_NE(fgets(line, sizeof(line), stream), nullptr);
    EXPECT_STREQ(line, "hello");
    fclose(stream);
    errno = 0;
    // "/dev/cam0x" is not a served path, so its ENOENT comes from the filesystem.
    EXPECT_EQ(open("/dev/cam0x", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    std::filesystem::remove_all(dir);
    // Nothing done on ordinary paths is logged or tracked.
    EXPECT_TRUE(driver->calls().empty());
    EXPECT_TRUE(driver->mappings().empty());
}

TEST_F(InterposerTest, InjectedErrorReachesCaller) {
    Fd cam(open("/dev/cam0", O_RDWR));
    // The default repeat is once, so the second call succeeds.
    driver->failRequest(test::TEST_DOUBLE, EINVAL);
    errno = 0;
    EXPECT_EQ(ioctl(cam.fd, test::TEST_DOUBLE, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ioctl(cam.fd, test::TEST_DOUBLE, 1), 2);  // once only

    driver->failRequest(test::TEST_DOUBLE, EIO, Repeat::always);
    for (int i = 0; i < 3; ++i) {
        errno = 0;
        EXPECT_EQ(ioctl(cam.fd, test::TEST_DOUBLE, 1), -1);
        EXPECT_EQ(errno, EIO);
    }
    driver->clearFailures();
    EXPECT_EQ(ioctl(cam.fd, test::TEST_DOUBLE, 4), 8);
    auto records = driver->requests(test::TEST_DOUBLE);
    // The log holds six requests: EINVAL, then 2, then three EIO, then 8. Failed calls are logged
    // too.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0].error, EINVAL);
    EXPECT_EQ(records[1].result, 2);
}

TEST_F(InterposerTest, InjectedErrorCanTargetOneDevice) {
    Fd cam0(open("/dev/cam0", O_RDWR));
    Fd cam1(open("/dev/cam1", O_RDWR));
    // A device-targeted failure leaves cam0's requests untouched.
    driver->failRequest(test::TEST_DOUBLE, EBUSY, Repeat::always, CAM1);
    EXPECT_EQ(ioctl(cam0.fd, test::TEST_DOUBLE, 5), 10);
    errno = 0;
    EXPECT_EQ(ioctl(cam1.fd, test::TEST_DOUBLE, 5), -1);
    EXPECT_EQ(errno, EBUSY);
}

TEST_F(InterposerTest, UnknownRequestIsEnotty) {
    Fd cam(open("/dev/cam0", O_RDWR));
    Fd od(open("/dev/od0", O_RDWR));
    errno = 0;
    // TEST_UNKNOWN has no handler on any device kind.
    EXPECT_EQ(ioctl(cam.fd, test::TEST_UNKNOWN, 0), -1);
    EXPECT_EQ(errno, ENOTTY);
    // Registered for /dev/cam only.
    errno = 0;
    EXPECT_EQ(ioctl(od.fd, test::TEST_DOUBLE, 1), -1);
    EXPECT_EQ(errno, ENOTTY);
    auto records = driver->requests(test::TEST_UNKNOWN);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].error, ENOTTY);
}

// Records are copied with process_vm_readv/writev, or through a pipe where those are missing
// (qemu user emulation); both must behave alike.
class RecordCopyTest : public InterposerTest, public ::testing::WithParamInterface<bool> {
protected:
    // copyThroughPipe is a global switch; it is set per parameter and reset in the destructor so
    // later tests use the default path.
    RecordCopyTest() { detail::copyThroughPipe = GetParam(); }
    ~RecordCopyTest() override { detail::copyThroughPipe = false; }
};

INSTANTIATE_TEST_SUITE_P(CopyPaths, RecordCopyTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pipe" : "VmCopy"; });

TEST_P(RecordCopyTest, RecordIsCopiedInAndOutAndLogged) {
    Fd cam(open("/dev/cam0", O_RDWR));
    std::array<uint8_t, 16> record{};
    for (size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<uint8_t>(i * 16);
    }
    const auto sent = record;
    // TEST_ECHO adds 1 to every byte of the 16-byte record.
    ASSERT_EQ(ioctl(cam.fd, test::TEST_ECHO, record.data()), 0);
    for (size_t i = 0; i < record.size(); ++i) {
        EXPECT_EQ(record[i], static_cast<uint8_t>(sent[i] + 1)) << i;
    }
    auto records = driver->requests(test::TEST_ECHO);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "TEST_ECHO");
    // The log keeps the record as it went in and as it came out, along with the caller's address.
    EXPECT_EQ(records[0].input, std::vector<uint8_t>(sent.begin(), sent.end()));
    EXPECT_EQ(records[0].output, std::vector<uint8_t>(record.begin(), record.end()));
    EXPECT_EQ(records[0].argument, reinterpret_cast<uintptr_t>(record.data()));
}

// A driver reads records the caller may keep in read-only memory, and never writes them back.
TEST_P(RecordCopyTest, ReadOnlyRecordIsNotWrittenBack) {
    static const uint8_t constantRecord[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Fd cam(open("/dev/cam0", O_RDWR));
    // 1 + 2 + ... + 8 = 36. The record sits in read-only storage, so any write-back would fault
    // instead of returning.
    EXPECT_EQ(ioctl(cam.fd, test::TEST_SUM, constantRecord), 36);
}

TEST_P(RecordCopyTest, BadRecordAddressIsEfault) {
    Fd cam(open("/dev/cam0", O_RDWR));
    errno = 0;
    // Address 16 and nullptr have nothing mapped, so copying the record in fails with EFAULT.
    EXPECT_EQ(ioctl(cam.fd, test::TEST_ECHO, reinterpret_cast<void*>(16)), -1);
    EXPECT_EQ(errno, EFAULT);
    errno = 0;
    EXPECT_EQ(ioctl(cam.fd, test::TEST_ECHO, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    // Readable but not writable: the record goes in, the answer cannot come back.
    static const uint8_t constantRecord[16] = {9};
    errno = 0;
    EXPECT_EQ(ioctl(cam.fd, test::TEST_ECHO, constantRecord), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(constantRecord[0], 9);
    // Nothing of the failed copies is left over for the next request.
    std::array<uint8_t, 16> record{};
    record[15] = 41;
    // The record is all zero except byte 15. Echo gives 1 and 42, so no bytes from the failed
    // copies above leaked in.
    ASSERT_EQ(ioctl(cam.fd, test::TEST_ECHO, record.data()), 0);
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[15], 42);
}

// Caller buffers a record points at, read and written by handlers on the same copy paths: a
// run of writable pages, then a read-only page, then an unmapped one.
class CallerBufferTest : public RecordCopyTest {
protected:
    static constexpr size_t WRITABLE_PAGES = 20;  // more than a pipe holds at once

    CallerBufferTest() {
        // Layout: pages 0 to 19 writable, page 20 read-only, page 21 unmapped. The pattern is
        // written into pages 0 to 20 before page 20 is made read-only.
        total_ = (WRITABLE_PAGES + 2) * page_;
        void* mapped =
            mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            throw std::runtime_error("mmap");
        }
        base_ = static_cast<uint8_t*>(mapped);
        for (size_t i = 0; i < readOnly() + page_; ++i) {
            base_[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        mprotect(base_ + readOnly(), page_, PROT_READ);
        munmap(base_ + unmapped(), page_);
    }
    // Unmaps only up to page 21, which the constructor already released.
    ~CallerBufferTest() override { munmap(base_, unmapped()); }

    size_t readOnly() const { return WRITABLE_PAGES * page_; }
    size_t unmapped() const { return readOnly() + page_; }
    // The byte sum in 32 bits, matching what TEST_GATHER returns.
    uint32_t sumOf(size_t offset, size_t length) const {
        uint32_t total = 0;
        for (size_t i = offset; i < offset + length; ++i) {
            total += base_[i];
        }
        return total;
    }

    const size_t page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t total_ = 0;
    uint8_t* base_ = nullptr;
    // Opened as a member so each parameter run has its own cam0 descriptor.
    Fd cam_{open("/dev/cam0", O_RDWR)};
};

INSTANTIATE_TEST_SUITE_P(CopyPaths, CallerBufferTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pipe" : "VmCopy"; });

// Where a handler's read or write of caller memory starts and ends, and whether it faults.
struct BufferCase {
    const char* what;
    bool unmappedStart;  // a low address nothing is mapped at
    int startPage;       // page of the buffer start, from the readable pages' end when < 0
    size_t startOffset;  // within that page
    size_t length;
    // 0 means the call must succeed.
    int readErrno;
    int writeErrno;
};

TEST_P(CallerBufferTest, HandlerReachesCallerMemoryOrFaults) {
    const int PAGES = static_cast<int>(WRITABLE_PAGES);
    // Reads may reach the read-only page but writes may not; a range that touches the unmapped
    // page fails both ways. A zero length succeeds without touching memory.
    const BufferCase cases[] = {
        {"inside one page", false, 0, 8, 64, 0, 0},
        {"across every writable page", false, 0, 0, WRITABLE_PAGES * page_, 0, 0},
        {"nothing at all", false, 3, 5, 0, 0, 0},
        {"into the read-only page", false, PAGES - 1, page_ - 8, 16, 0, EFAULT},
        {"read-only page only", false, PAGES, 0, 32, 0, EFAULT},
        {"into the unmapped page", false, PAGES, page_ - 4, 8, EFAULT, EFAULT},
        {"unmapped address", true, 0, 16, 4, EFAULT, EFAULT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // For "into the read-only page" with 4096-byte pages: offset = 19*4096 + 4088, so 8 bytes
        // lie in writable memory and 8 in the read-only page.
        const size_t offset = static_cast<size_t>(c.startPage) * page_ + c.startOffset;
        const uintptr_t address =
            c.unmappedStart ? c.startOffset : reinterpret_cast<uintptr_t>(base_) + offset;

        // value is preset to 0xFFFFFFFF so a failed gather can be told apart from a sum.
        test::BufferRecord record{address, static_cast<uint32_t>(c.length), 0xFFFFFFFFu};
        errno = 0;
        EXPECT_EQ(ioctl(cam_.fd, test::TEST_GATHER, &record), c.readErrno ? -1 : 0);
        EXPECT_EQ(errno, c.readErrno);
        if (c.readErrno == 0) {
            EXPECT_EQ(record.value, sumOf(offset, c.length));
        } else {
            EXPECT_EQ(record.value, 0xFFFFFFFFu);  // a failed request hands nothing back
        }

        test::BufferRecord fill{address, static_cast<uint32_t>(c.length), 0xA5};
        errno = 0;
        EXPECT_EQ(ioctl(cam_.fd, test::TEST_SCATTER, &fill), c.writeErrno ? -1 : 0);
        EXPECT_EQ(errno, c.writeErrno);
        if (c.writeErrno == 0 && c.length != 0) {
            EXPECT_EQ(sumOf(offset, c.length), 0xA5u * c.length);
            EXPECT_NE(base_[offset + c.length], 0xA5);  // and not one byte more
        }
        auto requests = driver->requests(test::TEST_SCATTER);
        ASSERT_FALSE(requests.empty());
        // The logged TEST_SCATTER request carries the same errno the caller saw.
        EXPECT_EQ(requests.back().error, c.writeErrno);
    }
}

// getCaller/putCaller throw where the memory cannot be reached; the caller sees EFAULT.
TEST_P(CallerBufferTest, ThrownCallerFaultIsEfault) {
    uint32_t word = 41;
    test::BufferRecord record{reinterpret_cast<uintptr_t>(&word), 4, 0};
    // TEST_INCREMENT returns the old word and stores it plus one.
    EXPECT_EQ(ioctl(cam_.fd, test::TEST_INCREMENT, &record), 41);
    EXPECT_EQ(word, 42u);

    const uint32_t before = base_[readOnly()];
    record.address = reinterpret_cast<uintptr_t>(base_ + readOnly());  // read-only
    errno = 0;
    EXPECT_EQ(ioctl(cam_.fd, test::TEST_INCREMENT, &record), -1);
    EXPECT_EQ(errno, EFAULT);
    // The word in the read-only page can be read but not written back, so it is unchanged.
    EXPECT_EQ(base_[readOnly()], before);

    // The 4-byte word has 2 bytes in the read-only page and 2 in the unmapped one, so the read
    // itself faults.
    record.address = reinterpret_cast<uintptr_t>(base_ + unmapped() - 2);  // half unmapped
    errno = 0;
    EXPECT_EQ(ioctl(cam_.fd, test::TEST_INCREMENT, &record), -1);
    EXPECT_EQ(errno, EFAULT);
}

// A request whose number encodes a record size but passes the value is not dereferenced.
TEST_F(InterposerTest, ValueRequestIsNotDereferenced) {
    Fd cam(open("/dev/cam0", O_RDWR));
    // TEST_VALUE_ENCODED returns its argument plus one; nothing is copied in, so the logged input
    // is empty.
    EXPECT_EQ(ioctl(cam.fd, test::TEST_VALUE_ENCODED, 41), 42);
    auto records = driver->requests(test::TEST_VALUE_ENCODED);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].input.empty());
    EXPECT_EQ(records[0].argument, 41u);
}

TEST_F(InterposerTest, ThrowingHandlerGivesEio) {
    Fd cam(open("/dev/cam0", O_RDWR));
    errno = 0;
    // An exception escaping a handler becomes EIO instead of ending the process.
    EXPECT_EQ(ioctl(cam.fd, test::TEST_THROWS, 0), -1);
    EXPECT_EQ(errno, EIO);
}

TEST_F(InterposerTest, DuplicatesShareTheOpenFile) {
    int first = open("/dev/cam0", O_RDWR);
    ASSERT_GE(first, 0);
    // TEST_COUNT counts per open file. Duplicates share one counter (1, 2, 3, then 4 after the
    // original is closed), while a separate open starts again at 1.
    EXPECT_EQ(ioctl(first, test::TEST_COUNT), 1);
    int copy = dup(first);
    int high = fcntl(first, F_DUPFD_CLOEXEC, 100);
    ASSERT_GE(copy, 0);
    ASSERT_GE(high, 100);
    EXPECT_EQ(ioctl(copy, test::TEST_COUNT), 2);
    EXPECT_EQ(ioctl(high, test::TEST_COUNT), 3);
    EXPECT_EQ(driver->openDescriptors(CAM0), 3);

    // Another open has its own per-open state.
    Fd other(open("/dev/cam0", O_RDWR));
    EXPECT_EQ(ioctl(other.fd, test::TEST_COUNT), 1);

    EXPECT_EQ(close(first), 0);
    EXPECT_EQ(ioctl(copy, test::TEST_COUNT), 4);
    EXPECT_EQ(close(copy), 0);
    EXPECT_EQ(close(high), 0);
    EXPECT_EQ(driver->openDescriptors(CAM0), 1);
    // dup and F_DUPFD_CLOEXEC are both logged as dup. The closes are first, copy and high; other
    // is still open.
    EXPECT_EQ(callsOf(Operation::dup).size(), 2u);
    EXPECT_EQ(callsOf(Operation::close).size(), 3u);
}

// dup2 over a device descriptor closes it: the number then names the other file.
TEST_F(InterposerTest, Dup2ReplacesATrackedDescriptor) {
    Fd cam(open("/dev/cam0", O_RDWR));
    Fd od(open("/dev/od0", O_RDWR));
    // Closing od0's descriptor moves od's count to 0, while cam0 now has two descriptors.
    ASSERT_EQ(dup2(cam.fd, od.fd), od.fd);
    EXPECT_EQ(ioctl(od.fd, test::TEST_DOUBLE, 3), 6);  // a cam0 request now
    EXPECT_EQ(driver->openDescriptors(OD0), 0);
    EXPECT_EQ(driver->openDescriptors(CAM0), 2);
}

TEST_F(InterposerTest, Dup3AndFcntl64DuplicatesAreServed) {
    Fd cam(open("/dev/cam0", O_RDWR));
    Fd target(open("/dev/null", O_RDONLY));
    ASSERT_EQ(dup3(cam.fd, target.fd, O_CLOEXEC), target.fd);
    // fcntl64 F_DUPFD returns the lowest free number at or above 200.
    Fd high(fcntl64(cam.fd, F_DUPFD, 200));
    ASSERT_GE(high.fd, 200);
    EXPECT_EQ(ioctl(cam.fd, test::TEST_COUNT), 1);
    EXPECT_EQ(ioctl(target.fd, test::TEST_COUNT), 2);
    EXPECT_EQ(ioctl(high.fd, test::TEST_COUNT), 3);
    EXPECT_EQ(driver->openDescriptors(CAM0), 3);
}

// A descriptor made without the libc names (a raw syscall, SCM_RIGHTS) is recognised by the
// memory it refers to; it gets per-open state of its own.
TEST_F(InterposerTest, DescriptorFromARawSyscallIsServed) {
    Fd cam(open("/dev/cam0", O_RDWR));
    EXPECT_EQ(ioctl(cam.fd, test::TEST_COUNT), 1);
    Fd raw(static_cast<int>(syscall(SYS_dup, cam.fd)));
    ASSERT_GE(raw.fd, 0);
    EXPECT_EQ(ioctl(raw.fd, test::TEST_DOUBLE, 8), 16);
    // The counter starts again at 1, not 2.
    EXPECT_EQ(ioctl(raw.fd, test::TEST_COUNT), 1);
    EXPECT_EQ(driver->openDescriptors(CAM0), 2);
}

// A device descriptor closed behind the simulator's back, its number reused by an ordinary file.
TEST_F(InterposerTest, DescriptorClosedByARawSyscallIsDropped) {
    int cam = open("/dev/cam0", O_RDWR);
    ASSERT_GE(cam, 0);
    // The raw syscall bypasses the simulator, and the next open reuses the lowest free number.
    ASSERT_EQ(syscall(SYS_close, cam), 0);
    Fd plain(open("/dev/null", O_RDWR));
    ASSERT_EQ(plain.fd, cam);
    driver->clearCalls();
    char byte = 0;
    EXPECT_EQ(write(plain.fd, "x", 1), 1);
    EXPECT_EQ(read(plain.fd, &byte, 1), 0);
    // On a dropped descriptor every call passes through untouched, and none is logged.
    EXPECT_EQ(fsync(plain.fd), -1);  // /dev/null's own answer
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ioctl(plain.fd, test::TEST_DOUBLE, 1), -1);  // the real /dev/null refuses it
    EXPECT_TRUE(driver->calls().empty());
    EXPECT_EQ(driver->openDescriptors(CAM0), 0);
}

TEST_F(InterposerTest, InjectedCloseFailureStillClosesTheDescriptor) {
    int cam = open("/dev/cam0", O_RDWR);
    ASSERT_GE(cam, 0);
    driver->fail({Operation::close, 0, EIO, Repeat::once, CAM0});
    errno = 0;
    EXPECT_EQ(close(cam), -1);
    EXPECT_EQ(errno, EIO);
    // fcntl fails because the descriptor no longer exists, and it is not counted.
    EXPECT_EQ(fcntl(cam, F_GETFD), -1);  // gone all the same, as after a failing release
    EXPECT_EQ(driver->openDescriptors(CAM0), 0);
}

// After close the number may come back for an ordinary file, which the simulator leaves alone.
TEST_F(InterposerTest, ClosedDescriptorIsForgotten) {
    int cam = open("/dev/cam0", O_RDWR);
    ASSERT_GE(cam, 0);
    ASSERT_EQ(close(cam), 0);
    int plain = open("/dev/null", O_RDWR);
    // The loop is skipped because POSIX guarantees open returns the lowest free number.
    ASSERT_EQ(plain, cam);  // lowest free number
    driver->clearCalls();
    EXPECT_EQ(ioctl(plain, test::TEST_DOUBLE, 1), -1);  // the real /dev/null refuses it
    EXPECT_EQ(write(plain, "x", 1), 1);
    EXPECT_TRUE(driver->calls().empty());
    close(plain);
}

TEST_F(InterposerTest, FsyncSucceedsReadAndWriteAreRefused) {
    Fd cam(open("/dev/cam0", O_RDWR));
    // Device nodes accept fsync but refuse read and write with EINVAL. Both fsync calls are
    // logged, the failed one included.
    EXPECT_EQ(fsync(cam.fd), 0);
    driver->fail({Operation::fsync, 0, EIO, Repeat::once, {}});
    errno = 0;
    EXPECT_EQ(fsync(cam.fd), -1);
    EXPECT_EQ(errno, EIO);
    char byte = 0;
    errno = 0;
    EXPECT_EQ(read(cam.fd, &byte, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(write(cam.fd, &byte, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(callsOf(Operation::fsync).size(), 2u);
}

struct DevicetreeCase {
    const char* name;
    std::optional<std::vector<uint8_t>> content;
    // The number of bytes a read returns; -1 means open fails with ENOENT.
    ssize_t expectedCount;  // -1: open fails with ENOENT
};

class DevicetreeTest : public ::testing::TestWithParam<DevicetreeCase> {
protected:
    // The default config; each case sets the devicetree content itself.
    TestDriver driver{};
};

TEST_P(DevicetreeTest, ReadsBackConfiguredBytes) {
    driver->setDevicetreeContent(GetParam().content);
    uint8_t bytes[16] = {};
    errno = 0;
    int fd = open(DEVICETREE_GPU_HEAP_SIZE_PATH, O_RDONLY);
    if (GetParam().expectedCount < 0) {
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(fopen(DEVICETREE_GPU_HEAP_SIZE_PATH, "r"), nullptr);
        return;
    }
    ASSERT_GE(fd, 0);
    // The whole content comes back in one read, then end-of-file follows.
    EXPECT_EQ(read(fd, bytes, sizeof(bytes)), GetParam().expectedCount);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + GetParam().expectedCount), *GetParam().content);
    EXPECT_EQ(read(fd, bytes, sizeof(bytes)), 0);  // end of file
    close(fd);

    // "re" opens with close-on-exec and must read the same bytes through stdio.
    FILE* stream = fopen(DEVICETREE_GPU_HEAP_SIZE_PATH, "re");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(fread(bytes, 1, sizeof(bytes), stream),
              static_cast<size_t>(GetParam().expectedCount));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + GetParam().expectedCount), *GetParam().content);
    fclose(stream);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, DevicetreeTest,
    ::testing::Values(DevicetreeCase{"BigEndianCell", std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00},
                                     4},
                      DevicetreeCase{"Short", std::vector<uint8_t>{0x12, 0x34}, 2},
                      DevicetreeCase{"Empty", std::vector<uint8_t>{}, 0},
                      DevicetreeCase{"Absent", std::nullopt, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InterposerTest, DevicetreeHoldsTheHeapSizeBigEndian) {
    uint8_t bytes[4] = {};
    Fd file(open(DEVICETREE_GPU_HEAP_SIZE_PATH, O_RDONLY));
    ASSERT_GE(file.fd, 0);
    ASSERT_EQ(read(file.fd, bytes, sizeof(bytes)), 4);
    // standardConfig's 0x01020304 is stored most significant byte first.
    const uint32_t value = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                           (uint32_t{bytes[2]} << 8) | bytes[3];
    EXPECT_EQ(value, 0x01020304u);
}

TEST_F(InterposerTest, DevicetreeIsReadOnly) {
    // Any write access, or O_TRUNC, is refused with EACCES; a write on a read-only descriptor
    // gives EBADF.
    for (int flags : {O_WRONLY, O_RDWR, O_RDONLY | O_TRUNC}) {
        errno = 0;
        EXPECT_EQ(open(DEVICETREE_GPU_HEAP_SIZE_PATH, flags), -1) << flags;
        EXPECT_EQ(errno, EACCES) << flags;
    }
    EXPECT_EQ(fopen(DEVICETREE_GPU_HEAP_SIZE_PATH, "w"), nullptr);
    Fd file(open(DEVICETREE_GPU_HEAP_SIZE_PATH, O_RDONLY));
    errno = 0;
    EXPECT_EQ(write(file.fd, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
}

// Hooks change device memory as the driver would when a request arrives.
TEST_F(InterposerTest, ObserverActsOnRequests) {
    Fd cam(open("/dev/cam0", O_RDWR));
    MapRecord record{};
    ASSERT_EQ(ioctl(cam.fd, test::TEST_MAP, &record), 0);
    Device& device = driver->cam(0);
    int seen = 0;
    // Observers run after the handler and see its result, so this one stores 100 into device
    // memory. After removeObserver it is never called again.
    int id = driver->addObserver([&](const CallRecord& call) {
        if (call.operation == Operation::ioctl && call.request == test::TEST_DOUBLE) {
            ++seen;
            device.write<uint32_t>(record.offset, static_cast<uint32_t>(call.result));
        }
    });
    EXPECT_EQ(ioctl(cam.fd, test::TEST_DOUBLE, 50), 100);
    EXPECT_EQ(device.read<uint32_t>(record.offset), 100u);
    driver->removeObserver(id);
    EXPECT_EQ(ioctl(cam.fd, test::TEST_DOUBLE, 1), 2);
    EXPECT_EQ(seen, 1);
}

TEST_F(InterposerTest, OverrideReplacesAHandlerForItsScope) {
    Fd cam(open("/dev/cam0", O_RDWR));
    {
        // The guard restores the original handler, and removes any added one, when it leaves
        // scope. A handler returning a negative errno makes the caller see -1 with that errno.
        auto guard = driver->overrideRequest(
            {DeviceKind::cam, test::TEST_DOUBLE, "TRIPLE",
             [](Request& request) { return static_cast<long>(request.argument() * 3); }});
        EXPECT_EQ(ioctl(cam.fd, test::TEST_DOUBLE, 5), 15);
        auto added = driver->overrideRequest(
            {DeviceKind::cam, test::TEST_UNKNOWN, "NEW", [](Request&) { return -EAGAIN; }});
        errno = 0;
        EXPECT_EQ(ioctl(cam.fd, test::TEST_UNKNOWN), -1);
        EXPECT_EQ(errno, EAGAIN);
    }
    EXPECT_EQ(ioctl(cam.fd, test::TEST_DOUBLE, 5), 10);
    errno = 0;
    EXPECT_EQ(ioctl(cam.fd, test::TEST_UNKNOWN), -1);
    EXPECT_EQ(errno, ENOTTY);
}

TEST_F(InterposerTest, CallLogIsBounded) {
    Config config = standardConfig();
    config.callLogLimit = 3;
    // With a limit of 3, only the newest calls are kept: the open plus five ioctls make six,
    // leaving the ioctls with arguments 3, 4 and 5 and consecutive sequence numbers.
    driver->reset(config);
    Fd cam(open("/dev/cam0", O_RDWR));
    for (int i = 1; i <= 5; ++i) {
        ioctl(cam.fd, test::TEST_DOUBLE, i);
    }
    auto calls = driver->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls.back().argument, 5u);
    EXPECT_EQ(calls.front().argument, 3u);
    EXPECT_EQ(calls.back().sequence, calls.front().sequence + 2);
}

// Descriptors left open across a reset are ordinary files afterwards.
TEST_F(InterposerTest, ResetForgetsDescriptors) {
    Fd cam(open("/dev/cam0", O_RDWR));
    driver->reset(standardConfig());
    EXPECT_EQ(ioctl(cam.fd, test::TEST_DOUBLE, 1), -1);  // the memfd itself refuses it
    // Reset also clears the descriptor counts and the call log.
    EXPECT_EQ(driver->openDescriptors(CAM0), 0);
    EXPECT_TRUE(driver->calls().empty());
}

}  // namespace
}  // namespace camdev
