// libhogscan on the simulated driver: opening and closing the devices, vmem, and what a load
// sends to the detector.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DeviceFixture.h"
#include "HogscanTestData.h"

namespace {

using camdev::Operation;
using camdev::Repeat;
using hogscan::test::makeModel;
using hogscan::test::OnTheDetector;

// With od0 removed and od5 and od2 added, the expected calls show the order init keeps: open
// camera 0, send it one request, then open od2, the one detector the camera reports, not merely
// whichever detector nodes exist.
TEST_F(OnTheDetector, InitOpensTheCameraAndTheDetectorItNames) {
    driver->removeDevice(camdev::DeviceKind::od, 0);
    driver->addDevice(camdev::DeviceKind::od, 5);
    driver->addDevice(camdev::DeviceKind::od, 2);
    ASSERT_EQ(od_init(), 1);
    EXPECT_EQ(callSummary(),
              (std::vector<std::string>{"open cam0", "ioctl cam0 0x00002e0b", "open od2"}));
    // Exit must close both descriptors and return 1 before the second half, so that half starts
    // with nothing open.
    EXPECT_EQ(od_exit(), 1);

    driver->addDevice(camdev::DeviceKind::cam, 3);
    // Camera 3 is told to report detector 5, and the calls are cleared so the summary holds only
    // what od_init_cam(3) does.
    driver->cam(3).state().get<camdev::CameraDetectorState>().detectorNumber = 5;
    driver->clearCalls();
    ASSERT_EQ(od_init_cam(3), 1);
    EXPECT_EQ(callSummary(),
              (std::vector<std::string>{"open cam3", "ioctl cam3 0x00002e0b", "open od5"}));
    // Exactly one descriptor each stays open: init keeps a single camera and a single detector
    // descriptor.
    EXPECT_EQ(driver->openDescriptors({camdev::DeviceKind::cam, 3}), 1);
    EXPECT_EQ(driver->openDescriptors({camdev::DeviceKind::od, 5}), 1);
    // Both descriptors are closed on exec.
    for (const auto& call : driver->calls()) {
        // Only the calls since clearCalls are checked, so the two opens of od_init_cam(3). Each
        // open's result is its descriptor, and fcntl reads that descriptor's flags in this
        // process.
        if (call.operation == Operation::open) {
            EXPECT_NE(fcntl(static_cast<int>(call.result), F_GETFD) & FD_CLOEXEC, 0);
        }
    }
}

// Each case breaks init at a different step. Closing the camera is also set to fail with EIO, so
// errno must still hold the error of the step that broke.
TEST_F(OnTheDetector, AFailedInitClosesTheCameraAndKeepsTheOpensErrno) {
    const struct {
        const char* name;
        int cam;
        int detectorNumber;
        int openError;    // injected into the detector's open, 0 for none
        int numberError;  // injected into the detector-number request, 0 for none
        int error;
    } cases[] = {
        {"no camera", 1, 0, 0, 0, ENOENT},
        {"no such detector", 0, 7, 0, 0, ENOENT},
        {"detector refuses the open", 0, 0, EACCES, 0, EACCES},
        {"camera refuses the number", 0, 0, 0, EIO, EIO},
        {"no detector present", 0, -1, 0, 0, ENODEV},  // -1: the driver looks for one
    };
    for (const auto& c : cases) {
        // A negative number stands for no number set. Resetting it and removing od0 leaves the
        // driver nothing to find, which gives ENODEV.
        if (c.detectorNumber < 0) {
            camera().detectorNumber.reset();
            driver->removeDevice(camdev::DeviceKind::od, 0);
        } else {
            camera().detectorNumber = c.detectorNumber;
        }
        if (c.openError != 0) {
            // Repeat::once makes only the next open of od0 fail, so the camera's own open still
            // succeeds.
            driver->fail({Operation::open, 0, c.openError, Repeat::once,
                          camdev::DeviceId{camdev::DeviceKind::od, 0}});
        }
        if (c.numberError != 0) {
            driver->failRequest(camdev::CAM_DETECTOR_NUMBER, c.numberError);
        }
        // Closing the camera fails too: it must not overwrite the open's errno.
        driver->fail(
            {Operation::close, 0, EIO, Repeat::once, camdev::DeviceId{camdev::DeviceKind::cam, 0}});
        // Zeroing errno means the check below fails unless od_init_cam itself sets the expected
        // value.
        errno = 0;
        EXPECT_EQ(od_init_cam(c.cam), 0) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
        // Camera 0 must end up closed in every case. In "no camera" it was never opened, because
        // camera 1 does not exist.
        EXPECT_EQ(driver->openDescriptors({camdev::DeviceKind::cam, 0}), 0) << c.name;
        // Clearing is needed because an unused failure would carry into the next case. In "no
        // camera" the close failure is never used, since no camera descriptor was opened. The
        // detector number is not restored between cases, so each case sets its own.
        driver->clearFailures();
    }
}

// Each case inits, makes at most one close fail once, and exits. A failure on either device turns
// the result into 0.
TEST_F(OnTheDetector, ExitIsOneOnlyWhenBothClosesSucceed) {
    const struct {
        const char* name;
        std::optional<camdev::DeviceKind> failing;
        int result;
    } cases[] = {
        {"both close", std::nullopt, 1},
        {"detector close fails", camdev::DeviceKind::od, 0},
        {"camera close fails", camdev::DeviceKind::cam, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(od_init(), 1);
        if (c.failing) {
            driver->fail({Operation::close, 0, EIO, Repeat::once, camdev::DeviceId{*c.failing, 0}});
        }
        EXPECT_EQ(od_exit(), c.result) << c.name;
        // Either way both descriptors are gone and forgotten.
        EXPECT_EQ(driver->openDescriptors({camdev::DeviceKind::cam, 0}), 0) << c.name;
        EXPECT_EQ(driver->openDescriptors({camdev::DeviceKind::od, 0}), 0) << c.name;
        // A second exit returns 0, which shows the descriptors were forgotten even when their
        // close failed.
        EXPECT_EQ(od_exit(), 0) << c.name << ": nothing left to close";
    }
}

// Types 0 to 9 each map to a pool given by the table. The lengths 5000 + type differ for every
// type, so each region's recorded length also shows it came from this call.
TEST_F(OnTheDetector, VmemComesFromThePoolOfItsType) {
    init();
    const uint32_t pools[10] = {1, 2, 2, 1, 2, 2, 2, 2, 2, 1};
    for (unsigned type = 0; type < 10; ++type) {
        // 0 never counts as a valid offset here. Failures come back as negative errno values.
        const int offset = od_vmem_alloc(5000 + type, type);
        ASSERT_GT(offset, 0) << "type " << type;
        ASSERT_EQ(camera().regions.count(static_cast<uint64_t>(offset)), 1u);
        EXPECT_EQ(camera().regions[offset].pool, pools[type]) << "type " << type;
        EXPECT_EQ(camera().regions[offset].length, 5000 + type);
    }
    driver->clearCalls();
    // Type 10 and type -1, which is 0xFFFFFFFF as unsigned, are refused with -EINVAL before any
    // device call, as the empty call list shows.
    EXPECT_EQ(od_vmem_alloc(4096, 10), -EINVAL);
    EXPECT_EQ(od_vmem_alloc(4096, static_cast<unsigned>(-1)), -EINVAL);
    EXPECT_TRUE(driver->calls().empty());
}

TEST_F(OnTheDetector, VmemAllocationFailures) {
    init();
    // The driver answers 0 when it has no room.
    EXPECT_EQ(od_vmem_alloc(64u << 20, 0), -ENOMEM);
    // A zero length gets the same -ENOMEM as a request with no room.
    EXPECT_EQ(od_vmem_alloc(0, 0), -ENOMEM);
    // An ioctl failure comes back negated as -EIO, not as -ENOMEM.
    driver->failRequest(camdev::CAM_VMEM_ALLOC, EIO);
    EXPECT_EQ(od_vmem_alloc(4096, 0), -EIO);
    // No region is left behind by any of the three failures.
    EXPECT_TRUE(camera().regions.empty());
}

TEST_F(OnTheDetector, VmemFreeAndMapping) {
    init();
    const int offset = od_vmem_alloc(8192, 1);
    ASSERT_GT(offset, 0);
    auto* mapped = static_cast<uint8_t*>(od_vmem_mmap(offset, 8192));
    ASSERT_NE(mapped, nullptr);
    // The mapping shares memory with the device both ways: a write through it shows up in device
    // memory, and the device's byte at 8000, near the end of the 8192-byte region, shows up
    // through it.
    std::memcpy(mapped + 100, "model", 5);
    EXPECT_EQ(std::memcmp(driver->cam(0).memory() + offset + 100, "model", 5), 0);
    driver->cam(0).memory()[offset + 8000] = 0x5A;
    EXPECT_EQ(mapped[8000], 0x5A);
    EXPECT_EQ(od_vmem_munmap(mapped, 8192), 0);
    // An offset past the device memory returns nullptr, not MAP_FAILED.
    EXPECT_EQ(od_vmem_mmap(16u << 20, 4096), nullptr);  // past the device memory

    EXPECT_EQ(od_vmem_free(offset), 0);
    EXPECT_TRUE(camera().regions.empty());
    // A second free of the same offset, and a free of an offset never allocated, both give
    // -EINVAL.
    EXPECT_EQ(od_vmem_free(offset), -EINVAL);
    EXPECT_EQ(od_vmem_free(12345), -EINVAL);
}

// A model in vmem at `offset`, written as the caller would through its own mapping.
void writeVmem(camdev::Device& cam, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // Writes straight into the simulated device memory, so no mapping or call is recorded. The
    // caller keeps offset + size within that memory.
    std::memcpy(cam.memory() + offset, bytes.data(), bytes.size());
}

TEST_F(OnTheDetector, LoadSendsTheRecordsOfItsThreeCases) {
    init();
    const auto model = makeModel({{1, 2, 3}}, {}, {{{0, 3, 0}, {{0, 2, 4}, {0, 2, 1}}}});
    const int offset = od_vmem_alloc(8192, 0);
    ASSERT_GT(offset, 0);
    // Not page-aligned: mapped from the page below.
    const uint32_t modelOffset = offset + 4090;
    writeVmem(driver->cam(0), modelOffset, model);
    driver->clearCalls();
    const uint32_t length = static_cast<uint32_t>(model.size());

    // The three calls pick the request: both offsets set gives OD_LOAD_BOTH; a second offset of 0
    // gives model only; a model offset of 0 gives second only. Each record is id, length, 0,
    // offset, 0.
    EXPECT_EQ(od_load(modelOffset, 0xAA, length, 0x3000, 0xBB, 0x40), 0);
    EXPECT_EQ(od_load(modelOffset, 0xAA, length, 0, 0xBB, 0x40), 0);
    EXPECT_EQ(od_load(0, 0xAA, length, 0x3000, 0xBB, 0x40), 0);
    ASSERT_EQ(detector().loads.size(), 3u);
    const camdev::LoadRecord modelRecord = {0xAA, length, 0, modelOffset, 0};
    const camdev::LoadRecord secondRecord = {0xBB, 0x40, 0, 0x3000, 0};
    EXPECT_EQ(detector().loads[0].request, camdev::OD_LOAD_BOTH);
    EXPECT_EQ(detector().loads[0].records,
              (std::vector<camdev::LoadRecord>{modelRecord, secondRecord}));
    EXPECT_EQ(detector().loads[1].request, camdev::OD_LOAD_MODEL);
    EXPECT_EQ(detector().loads[1].records, (std::vector<camdev::LoadRecord>{modelRecord}));
    EXPECT_EQ(detector().loads[2].request, camdev::OD_LOAD_SECOND);
    EXPECT_EQ(detector().loads[2].records, (std::vector<camdev::LoadRecord>{secondRecord}));

    // Each accepted load is followed by fsync of the detector; nothing stays mapped.
    std::vector<std::string> expected;
    // The two loads that carry a model map and unmap camera memory before their ioctl, so the
    // model can be checked. The second-only load skips the mapping and goes straight to the ioctl
    // and fsync.
    for (const char* request : {" 0x40282412", " 0x40142410"}) {
        expected.insert(expected.end(), {"mmap cam0", "munmap cam0",
                                         std::string("ioctl od0") + request, "fsync od0"});
    }
    expected.insert(expected.end(), {"ioctl od0 0x40142411", "fsync od0"});
    EXPECT_EQ(callSummary(), expected);
    EXPECT_TRUE(driver->mappings().empty());

    // Both offsets 0: refused without a device call.
    driver->clearCalls();
    // With both offsets 0 there is nothing to load.
    EXPECT_EQ(od_load(0, 1, 2, 0, 3, 4), -EINVAL);
    EXPECT_TRUE(driver->calls().empty());
}

TEST_F(OnTheDetector, ADriverFailureIsReturnedWithoutFsync) {
    init();
    // EBUSY is injected on the second-only request, which needs no model check and so makes no
    // mapping.
    driver->failRequest(camdev::OD_LOAD_SECOND, EBUSY);
    EXPECT_EQ(od_load(0, 1, 2, 0x3000, 3, 4), -EBUSY);
    // Only the failed ioctl is recorded: no fsync follows a refused load.
    EXPECT_EQ(callSummary(), (std::vector<std::string>{"ioctl od0 0x40142411 failed"}));
}

TEST_F(OnTheDetector, ModelsThatDoNotFitAreRefused) {
    init();
    // Three pages leave room for the model that crosses a page below.
    const int offset = od_vmem_alloc(3 * 4096, 0);
    ASSERT_GT(offset, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> model;
        int result;
    };
    // With root size 3 and part size 2, the bound is 2 × (3 + 1) − 2 − 1 = 5, so position 4 loads
    // and position 5 is refused.
    const Case cases[] = {
        {"part one below its bound", makeModel({}, {}, {{{0, 3, 0}, {{0, 2, 4}, {0, 2, 0}}}}), 0},
        {"part at its bound", makeModel({}, {}, {{{0, 3, 0}, {{0, 2, 5}, {0, 2, 0}}}}), -EINVAL},
    };
    for (const auto& c : cases) {
        writeVmem(driver->cam(0), offset, c.model);
        driver->clearCalls();
        EXPECT_EQ(od_load(offset, 0, static_cast<uint32_t>(c.model.size()), 0, 0, 0), c.result)
            << c.name;
        // A refused model sends nothing to the detector. The list is cleared so each case counts
        // only its own load.
        EXPECT_EQ(detector().loads.size(), c.result == 0 ? 1u : 0u) << c.name;
        detector().loads.clear();
    }
    // Counts reaching past the given length, with the length ending a page: only that page is
    // mapped, so reading the counted descriptors would fault.
    const auto big = makeModel({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {}, {});
    const uint32_t pageEnd = offset + 4096;
    // The model is 4 + 3 × 12 = 40 bytes: 16 fall in the first page and 24 in the next.
    writeVmem(driver->cam(0), pageEnd - 16, big);  // 16 bytes in this page, the rest after it
    // A length of 16 covers the header, but its counts claim 40 bytes, so the load is refused. A
    // length of 0 is refused the same way.
    EXPECT_EQ(od_load(pageEnd - 16, 0, 16, 0, 0, 0), -EINVAL);
    EXPECT_EQ(od_load(pageEnd - 16, 0, 0, 0, 0, 0), -EINVAL);
    EXPECT_TRUE(detector().loads.empty());
    // With the full 40 bytes given, both pages are mapped and the same model is accepted.
    EXPECT_EQ(od_load(pageEnd - 16, 0, static_cast<uint32_t>(big.size()), 0, 0, 0), 0);
}

}  // namespace
