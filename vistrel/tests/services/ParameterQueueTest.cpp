// Queued writes on "ParameterPollingThread", and the handle table used from two threads at once.
#include <gtest/gtest.h>

#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PlatformRoot.h"
#include "common/application/ParameterManager.h"

using Corvane::Embra::ParameterManager;
using namespace Corvane::Testing;

namespace {

// The group whose parameters the queued writes target.
const std::string APP = "Vistrel";

// Polls every 5 ms for up to 10 seconds. Returns true as soon as the platform holds value, and
// false on timeout.
bool waitForValue(ParameterManager& manager, const std::string& name, const std::string& value) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (manager.getParameter(APP, name) == value) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Each test gets its own platform files and an emptied system-log capture.
class ParameterQueue : public ::testing::Test {
protected:
    void SetUp() override {
        ensureLogger();
        SyslogCapture::clear();
    }

    PlatformRoot root;
};

// Writes are processed in queue order, so the info line for 20 means all twenty are done. Exactly
// twenty set lines must then appear, in order 1 through 20.
TEST_F(ParameterQueue, WorkerWritesQueuedValuesInOrder) {
    ParameterManager manager(APP, root.paramConfPath());
    EXPECT_EQ(manager.getParamConfList().size(), 6u);
    for (int i = 1; i <= 20; ++i) {
        manager.setParameterAsyncInternal(APP, "Sensitivity", std::to_string(i), false);
    }
    // The line is logged right after the platform stored the value.
    ASSERT_TRUE(SyslogCapture::waitForMessage("Parameter set: Vistrel.Sensitivity = [20]",
                                              std::chrono::seconds(10)));
    EXPECT_EQ(manager.getParameter(APP, "Sensitivity"), "20");
    std::vector<std::string> writes;
    for (const std::string& text : loggedAt(LOG_INFO)) {
        if (text.rfind("Parameter set: ", 0) == 0) {
            writes.push_back(text);
        }
    }
    ASSERT_EQ(writes.size(), 20u);
    for (int i = 1; i <= 20; ++i) {
        EXPECT_EQ(writes[i - 1], "Parameter set: Vistrel.Sensitivity = [" + std::to_string(i) + "]");
    }
}

// The constructor given a group and a param.conf path has already started the worker. The explicit
// start therefore only logs "already started", and each line appears exactly once.
TEST_F(ParameterQueue, WorkerStartsOnce) {
    ParameterManager manager(APP, root.paramConfPath());
    manager.startPollingThread();
    const auto info = loggedAt(LOG_INFO);
    EXPECT_EQ(std::count(info.begin(), info.end(), "Polling thread has been started."), 1);
    EXPECT_EQ(std::count(info.begin(), info.end(), "Polling thread already started."), 1);
}

// The worker opens handles while the caller's thread opens others on the same instance.
TEST_F(ParameterQueue, HandleTableIsSharedSafelyBetweenWorkerAndCaller) {
    // This manager has no group or path, so the worker is started explicitly.
    ParameterManager manager;
    manager.startPollingThread();
    const char* const groups[] = {"Brand", "Image.I0.Appearance", "ImageSource.I0",
                                  "PTZ.ImageSource.I0", "PTZ.Preset.P0"};
    for (int round = 0; round < 10; ++round) {
        // Each queued write is followed by five registrations on this thread, so the worker opens
        // handles while the caller does the same.
        manager.setParameterAsyncInternal(APP, "ChangeRatio", std::to_string(round), false);
        for (const char* group : groups) {
            EXPECT_NE(manager.registerApplication(group), nullptr);
        }
    }
    // 9 is the last value queued. Seeing it means every queued write completed while the handle
    // table was shared.
    ASSERT_TRUE(waitForValue(manager, "ChangeRatio", "9"));
    EXPECT_EQ(manager.getParameter("Image.I0.Appearance", "Resolution"), "1920x1080");
}

// The platform refuses 1000. The exception ends the worker, and this is logged as unhandled. The
// write of 7 queued afterwards is never processed, yet leaving the scope must still return. The
// reader then finds the initial 50.
TEST_F(ParameterQueue, RefusedWriteEndsTheWorkerAndDestructionStillReturns) {
    {
        ParameterManager manager(APP, root.paramConfPath());
        manager.setParameterAsyncInternal(APP, "Sensitivity", "1000", true);
        EXPECT_TRUE(SyslogCapture::waitForMessage("Unhandled exception in [ParameterPollingThread]",
                                                  std::chrono::seconds(10)));
        // Queued after the worker ended: never written.
        manager.setParameterAsyncInternal(APP, "Sensitivity", "7", true);
    }
    ParameterManager reader;
    EXPECT_EQ(reader.getParameter(APP, "Sensitivity"), "50");
}

// Destroying a manager with pending writes must return. How many writes landed depends on timing,
// so only the range 1..10 is checked. That range includes both the initial 5 and every queued
// value.
TEST_F(ParameterQueue, DestructionWithQueuedWritesReturns) {
    for (int round = 0; round < 5; ++round) {
        ParameterManager manager(APP, root.paramConfPath());
        for (int i = 0; i < 10; ++i) {
            manager.setParameterAsyncInternal(APP, "JudgementTime", std::to_string(i + 1), false);
        }
    }
    ParameterManager reader;
    const int value = std::stoi(reader.getParameter(APP, "JudgementTime"));
    EXPECT_GE(value, 1);
    EXPECT_LE(value, 10);
}

// getInstance with arguments returns one shared instance whose declarations come from the first
// param.conf, so the second path does not replace them and Sensitivity stays 50. getInstance()
// without arguments returns a different instance, the same one on every call.
TEST_F(ParameterQueue, ProcessWideDeclarationInstanceKeepsItsFirstParamConf) {
    root.write("/tmp/other.conf", "Sensitivity=\"77\" type=\"int:\"\n");
    const auto first = ParameterManager::getInstance(APP, root.paramConfPath());
    const auto second = ParameterManager::getInstance(APP, root.file("/tmp/other.conf"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->getInitValue(APP, root.file("/tmp/other.conf"), "Sensitivity"), "50");
    EXPECT_NE(first, ParameterManager::getInstance());
    EXPECT_EQ(ParameterManager::getInstance(), ParameterManager::getInstance());
}

}  // namespace
