// The tampering detection application: watches the working stream three times a second and
// publishes the judged state as a stateful event and through detectionStatus.cgi.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vistrel/server/DetectionSettings.h"
#include "apps/Vistrel/server/MechanicalPtz.h"
#include "apps/Vistrel/server/PackagePaths.h"
#include "apps/Vistrel/server/PassPacer.h"
#include "apps/Vistrel/server/PassRecord.h"
#include "apps/Vistrel/server/PassRecorder.h"
#include "apps/Vistrel/server/TamperingEvent.h"
#include "apps/Vistrel/server/WorkingStream.h"
#include "common/application/EmbraApplication.h"
#include "common/thread/Mutex.h"
#include "image/imageConfiguration/ImageConfiguration.h"
#include "vca/cameraTamper/CameraTamperingDetector.h"

namespace Corvane {

class VideoManager;

namespace Embra {

namespace CameraTamperingDetection {

enum ExcecuteStatus : int { Normal = 0, Stop = 1 };

class CameraTamperingDetection : public Application {
public:
    using Clock = PassPacer::Clock;
    // How the worker waits out the rest of its interval; tests replace it.
    using Sleeper = PassPacer::Sleeper;
    // Where the worker reads the time for its pacing; tests replace it.
    using Now = PassPacer::Now;

    CameraTamperingDetection();
    ~CameraTamperingDetection() override;

    void init() override;
    Config getApplicationConfig() const override;
    InvalidParam setParamList(const std::map<std::string, std::string>& params) override;
    InvalidParam updateParam(const std::pair<std::string, std::string>& param) override;
    void execute() override;
    void handleCgiRequest(const std::string& cgiName,
                          const std::map<std::string, std::string>& query,
                          const OutputStream& output) override;
    void reset() override;

    // The answer of detectionStatus.cgi.
    std::string handleDetectionStatusCgi(const std::map<std::string, std::string>& query);
    // The answers of snapshot.cgi (a JPEG of the latest working frame, `blocks=1`: with the grid)
    // and blocks.cgi (the latest pass's block ratios, results, thresholds and times).
    std::string handleSnapshotCgi(const std::map<std::string, std::string>& query);
    std::string handleBlocksCgi(const std::map<std::string, std::string>& query);
    // The latest measured pass (none before the first one).
    std::shared_ptr<const PassRecord> lastPass();
    // Keeps a detector result record and sends the event when the judged state changed.
    void keepResultData(
        const std::vector<Analytics::Vca::CameraTamperingDetector::Object>& objects);

    // The detector settings the committed parameters give.
    Analytics::Vca::CameraTamperingDetector::Params currentSettings() const {
        return settings_.current();
    }
    void setSleeper(Sleeper sleeper);
    // Takes the clock and starts the current interval at its present time.
    void setClock(Now now);
    bool isTriggered();
    ImageConfiguration getImageConfiguration() const { return imageConfiguration_; }

private:
    void initInterParameter();
    void initParameter();
    void initEvent();
    void checkMechanicalPtz();
    void videoManagerOpen();
    void updateDetectionSettings(const Analytics::Vca::CameraTamperingDetector::Params& params);
    void matchInternalFrameRate();
    void getExcecuteStatus();
    void doStatus();
    void doNormal();
    void doStop();
    void commitRawParams();
    void checkUpdateCameraConfig();
    void executeInternal();
    void sendChangedEvent(bool flag);

    // Written by the HTTP path (main loop), read by the worker between passes.
    std::atomic<int32_t> cgiStatus_;
    // Whether the camera has mechanical PTZ enabled, with its PTZ manager.
    MechanicalPtz ptz_;
    // Written by the worker, read by detectionStatus.cgi on the main loop.
    std::atomic<ExcecuteStatus> status_;
    ExcecuteStatus previousStatus_;
    TamperingEvent event_;
    std::shared_ptr<VideoManager> videoManager_;
    WorkingStream stream_;
    Mutex triggerMutex_;
    bool useHomePreset_;
    Analytics::Vca::CameraTamperingDetector detector_;
    // The interval of passes (its start stands for lastCycleTime) and the commit's quiet wait.
    PassPacer pacer_;
    bool triggered_;
    std::vector<int32_t> blockRatios_;
    int32_t rows_;
    int32_t cols_;
    // The latest measured pass, replaced whole by the worker under triggerMutex_; readers copy
    // the pointer under the lock and use the record after releasing it.
    PassRecorder passes_;
    // The parameters, with the changes waiting under "uncommitedRawParams_".
    DetectionSettings settings_;
    ImageConfiguration imageConfiguration_;
    ImageConfiguration cachedImageConf_;
};

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
