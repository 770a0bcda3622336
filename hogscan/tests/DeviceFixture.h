// A simulated camera with /dev/cam0 and /dev/od0 for tests of libhogscan on its driver, and
// helpers to read what the driver was sent.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camdev/DetectorState.h"
#include "camdev/Simulator.h"
#include "hogscan.h"

namespace hogscan::test {

inline camdev::Config detectorConfig() {
    camdev::Config config;
    config.cams = {0};
    config.ods = {0};
    config.memorySize = 8u << 20;
    return config;
}

class OnTheDetector : public ::testing::Test {
protected:
    void TearDown() override { od_exit(); }

    // od_init, then forget the calls it made.
    void init() {
        ASSERT_EQ(od_init(), 1);
        driver->clearCalls();
    }
    camdev::DetectorState& detector() { return driver->od(0).state().get<camdev::DetectorState>(); }
    camdev::CameraDetectorState& camera() {
        return driver->cam(0).state().get<camdev::CameraDetectorState>();
    }
    // "ioctl:<request>" and "fsync" of the detector, "open:<device>", ... in call order.
    std::vector<std::string> callSummary() {
        std::vector<std::string> summary;
        for (const auto& call : driver->calls()) {
            std::string line =
                std::string(camdev::operationName(call.operation)) + " " + call.device.name();
            if (call.operation == camdev::Operation::ioctl) {
                char number[16];
                std::snprintf(number, sizeof(number), " 0x%08lx", call.request);
                line += number;
            }
            if (call.result < 0) {
                line += " failed";
            }
            summary.push_back(line);
        }
        return summary;
    }

    camdev::TestDriver driver{detectorConfig()};
};

}  // namespace hogscan::test
