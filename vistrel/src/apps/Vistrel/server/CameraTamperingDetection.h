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

#include "apps/Vistrel/server/PassRecord.h"
#include "common/application/EmbraApplication.h"
#include "common/application/Parameters.h"
#include "common/log/Logger.h"
#include "common/log/LoggerItemStream.h"
#include "common/thread/Mutex.h"
#include "event/EventManager.h"
#include "image/imageConfiguration/ImageConfiguration.h"
#include "vca/cameraTamper/CameraTamperingDetector.h"

namespace Corvane {

class VideoManager;

namespace Embra {

class PtzManager;

namespace CameraTamperingDetection {

extern const std::string PACKAGE_CONF_PATH;
extern const std::string PARAM_CONF_PATH;
extern const std::string DEBUG_CONF_PATH;

enum ExcecuteStatus : int { Normal = 0, Stop = 1 };

class CameraTamperingDetection : public Application {
public:
    using Clock = std::chrono::steady_clock;
    // How the worker waits out the rest of its interval; tests replace it.
    using Sleeper = std::function<void(std::chrono::microseconds)>;
    // Where the worker reads the time for its pacing; tests replace it.
    using Now = std::function<Clock::time_point()>;

    static const int32_t sensitivityTable_[100];
    static constexpr std::chrono::microseconds CYCLE{333333};
    static constexpr std::chrono::microseconds COMMIT_QUIET{66666};

    CameraTamperingDetection();
    ~CameraTamperingDetection() override;

    void init() override;
    Config getApplicationConfig() const override;
    InvalidParam setParamList(const std::map<std::string, std::string>& params) override;
    InvalidParam updateParam(const std::pair<std::string, std::string>& param) override;
    void execute() override;
    void handleCgiRequest(const std::string& cgiName, const std::map<std::string, std::string>& query,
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
    void keepResultData(const std::vector<Analytics::Vca::CameraTamperingDetector::Object>& objects);

    static int32_t edgeThresholdForSensitivity(int64_t sensitivity);
    // The detector settings the committed parameters give.
    Analytics::Vca::CameraTamperingDetector::Params currentSettings() { return getDetectionSettings(); }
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
    void updateDetectionSettings();
    Analytics::Vca::CameraTamperingDetector::Params getDetectionSettings();
    void matchInternalFrameRate();
    void getExcecuteStatus();
    void doStatus();
    void doNormal();
    void doStop();
    void commitRawParams();
    void checkUpdateCameraConfig();
    void executeInternal();
    void sendChangedEvent(bool flag);
    // Replaces the latest pass record (under triggerMutex_, held by the caller).
    void keepPassRecord(const Analytics::Vca::CameraTamperingDetector::Object& object, bool changed);
    // Splits a parameter set into what the five-key model takes and what it refuses.
    InvalidParam filterParams(const std::map<std::string, std::string>& params,
                              std::map<std::string, std::string>& accepted);
    size_t pendingCount();
    LoggerItemStream log(Logger::Level level, int line);

    // Written by the HTTP path (main loop), read by the worker between passes.
    std::atomic<int32_t> cgiStatus_;
    uint32_t eventId_;
    std::unique_ptr<PtzManager> ptzManager_;
    bool ptzEnabled_;
    // Written by the worker, read by detectionStatus.cgi on the main loop.
    std::atomic<ExcecuteStatus> status_;
    ExcecuteStatus previousStatus_;
    EventManager events_;
    std::shared_ptr<Logger>* logger_;
    std::shared_ptr<VideoManager> videoManager_;
    Mutex rawParamMutex_;
    Mutex triggerMutex_;
    bool useHomePreset_;
    Analytics::Vca::CameraTamperingDetector detector_;
    Clock::time_point lastCycleTime_;
    bool triggered_;
    std::vector<int32_t> blockRatios_;
    int32_t rows_;
    int32_t cols_;
    // The latest measured pass, replaced whole by the worker under triggerMutex_; readers copy
    // the pointer under the lock and use the record after releasing it.
    std::shared_ptr<const PassRecord> lastPass_;
    std::optional<PassRecord::Time> judgedChanged_;
    Parameters::Parameters interParameters_;
    Parameters::Parameters parameters_;
    std::map<std::string, std::string> pendingRawParams_;
    std::map<std::string, std::string> defaultRawParams_;
    // Every value handed to the parameter model so far (what `parameters_` was built from).
    std::map<std::string, std::string> rawParams_;
    ImageConfiguration imageConfiguration_;
    ImageConfiguration cachedImageConf_;
    Sleeper sleeper_;
    Now now_;
};

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
