// The tampering detector: runs the per-frame block statistics on the working stream and holds the
// raw answer against a 500 ms debounce and the user's judgement time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/thread/Mutex.h"
#include "vca/Executor.h"
#include "vca/cameraTamper/DetectionTimer.h"
#include "vca/cameraTamper/tpr_detect.h"
#include "video/VideoSource.h"

namespace Corvane {

class VideoManager;
class VideoBuffer;

namespace Analytics {
namespace Vca {

namespace detail_CameraTamperingDetection {

struct InitParams {
    int32_t blockRows;
    int32_t blockCols;
    int32_t blockRatioThreshold;
};

struct Params {
    int32_t edgeThreshold;
    int32_t changeRatio;
    int32_t judgementTime;  // seconds
};

struct Object {
    int32_t result = 0;  // 1: tampering judged
    int32_t rows = 0;
    int32_t cols = 0;
    std::vector<int32_t> blockRatios;  // row-major, rows x cols entries of 0..100
    int32_t raw = 0;                   // the frame's own answer before debounce and judgement
    std::shared_ptr<VideoBuffer> frame;  // the grey working frame as captured (before the core)
    int32_t edgeThreshold = 0;           // the thresholds the pass used
    int32_t blockThreshold = 0;
    int32_t changeRatio = 0;
};

struct Event {};

enum ErrorCode : int32_t { NoError = 0 };

}  // namespace detail_CameraTamperingDetection

class CameraTamperingDetector
    : public Executor<detail_CameraTamperingDetection::Event, detail_CameraTamperingDetection::Object,
                      detail_CameraTamperingDetection::ErrorCode,
                      detail_CameraTamperingDetection::InitParams,
                      detail_CameraTamperingDetection::Params, VideoManager> {
public:
    // The video source that carries the grey working stream; the application opens it.
    static constexpr int32_t WORKING_SOURCE_ID = 4;

    using InitParams = detail_CameraTamperingDetection::InitParams;
    using Params = detail_CameraTamperingDetection::Params;
    using Object = detail_CameraTamperingDetection::Object;
    using Event = detail_CameraTamperingDetection::Event;
    using ErrorCode = detail_CameraTamperingDetection::ErrorCode;
    using DetectionTimer = Vca::DetectionTimer;
    using TimePoint = DetectionTimer::TimePoint;

    CameraTamperingDetector();
    ~CameraTamperingDetector() override;

    void init(const InitParams& initParams) override;
    void setParam(const Params& params) override;
    void setMediaManager(std::shared_ptr<VideoManager> videoManager) override;
    void setResultCallback(ResultCallback callback) override;
    void execute(std::vector<Event>& events, std::vector<Object>& objects) override;
    ErrorCode getDetailError() const override;

    int closeDetectionLib();

    // One step of the judgement: the raw per-frame answer at the frame's time -> the judged state.
    int32_t judgeDuration(int32_t raw, TimePoint now);
    // The judgement time's part of setParam: re-arms a running alarm's timer with the new duration.
    void setJudgementTime(int32_t seconds);

private:
    int openDetectionLib();
    // Reopens the core when the frame's width, height or stride differ from its own (logged);
    // -1 when there is no open core for the frame's size.
    int reopenForFrame(const VideoSource::Frame& frame);
    int updateDetectParameters();
    int runDetection(Object& out);
    int getDetailDetectInfo(Object& out);
    void initTimers();

    Mutex paramMutex_;
    Mutex callbackMutex_;
    std::vector<ResultCallback> callbacks_;
    int32_t sourceId_;
    std::shared_ptr<VideoManager> videoManager_;
    TprHandle* handle_;
    TprImageSize imageSize_;
    TprBlockGrid grid_;
    TprParam param_;
    int32_t judgementTime_;
    int32_t result_;
    DetectionTimer debounceTimer_;
    DetectionTimer judgementTimer_;
    // The previous frame's raw answer. There is one detector per process (the core has one
    // context), so this is the process's previous raw answer.
    int32_t preFrameResult_;
};

}  // namespace Vca
}  // namespace Analytics
}  // namespace Corvane
