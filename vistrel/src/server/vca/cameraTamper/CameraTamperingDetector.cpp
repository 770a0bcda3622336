// The tampering detector: per-frame block statistics held against debounce and judgement time.
#include "vca/cameraTamper/CameraTamperingDetector.h"

#include <boost/throw_exception.hpp>

#include "common/Common.h"
#include "common/log/LoggerCreater.h"
#include "common/log/LoggerItemStream.h"
#include "common/thread/MutexWrapper.h"
#include "vca/cameraTamper/CTDException.h"
#include "video/VideoBuffer.h"
#include "video/VideoManager.h"

namespace Corvane {
namespace Analytics {
namespace Vca {

namespace {

// Carried as a CTDException with code -1, so what() reads e.g. "Error at openDetectionLib(): -1".
const char* const OPEN_ERROR = "Error at openDetectionLib()";
const char* const PARAM_ERROR = "Error at updateDetectParameters()";
// A change of the raw result has to last this long before judgeDuration acts on it.
constexpr int64_t DEBOUNCE_MS = 500;

[[noreturn]] void throwCtd(const char* function, int line, const char* message) {
    ::boost::throw_exception(CTDException(-1, message),
                             ::boost::source_location("src/server/vca/cameraTamper/CameraTamperingDetector",
                                                      static_cast<boost::uint_least32_t>(line), function));
}

}  // namespace

// These values hold until the first frame sets the image size, init sets the grid and block
// threshold, and setParam sets the rest; the judgement time starts at 10 s.
CameraTamperingDetector::CameraTamperingDetector()
    : paramMutex_("cameratamperingdetection-param"),
      callbackMutex_("cameratamperingdetection-callb"),
      sourceId_(WORKING_SOURCE_ID),
      handle_(nullptr),
      imageSize_{480, 270, 0},
      grid_{5, 0},
      param_{50, 0, 0},
      judgementTime_(10),
      result_(0),
      preFrameResult_(0) {}

CameraTamperingDetector::~CameraTamperingDetector() { closeDetectionLib(); }

// init has to come before setMediaManager, which opens the core with grid_ and param_; the timers
// take the judgement time current now, which is 10 s unless setJudgementTime ran earlier.
void CameraTamperingDetector::init(const InitParams& initParams) {
    grid_.rows = initParams.blockRows;
    grid_.cols = initParams.blockCols;
    param_.blockThreshold = initParams.blockRatioThreshold;
    initTimers();
}

void CameraTamperingDetector::initTimers() {
    debounceTimer_.init(DEBOUNCE_MS);
    // Widened before multiplying so large second counts cannot overflow int; 10 s gives 10000 ms.
    judgementTimer_.init(static_cast<int64_t>(judgementTime_) * 1000);
}

// The manager is kept even when opening fails, and that failure raises a CTDException with
// OPEN_ERROR.
void CameraTamperingDetector::setMediaManager(std::shared_ptr<VideoManager> videoManager) {
    videoManager_ = std::move(videoManager);
    if (openDetectionLib() != 0) {
        throwCtd(BOOST_CURRENT_FUNCTION, __LINE__, OPEN_ERROR);
    }
}

int CameraTamperingDetector::openDetectionLib() {
    const std::shared_ptr<VideoBuffer> buffer = videoManager_->getFrame(sourceId_, VideoSource::GrayScale);
    const VideoSource::Frame frame = buffer->getData();
    imageSize_.width = static_cast<int32_t>(frame.width);
    imageSize_.height = static_cast<int32_t>(frame.height);
    imageSize_.stride = static_cast<int32_t>(frame.stride);
    TprHandle* handle = tpr_open(&imageSize_, &grid_, &param_);
    if (handle == nullptr) {
        return -1;
    }
    handle_ = handle;
    return 0;
}

int CameraTamperingDetector::reopenForFrame(const VideoSource::Frame& frame) {
    const TprImageSize size{static_cast<int32_t>(frame.width), static_cast<int32_t>(frame.height),
                            static_cast<int32_t>(frame.stride)};
    // At the same size as last time, the result of the last open stands, so a size the core
    // refused stays unmeasured, without further logging, until the size changes.
    if (size.width == imageSize_.width && size.height == imageSize_.height &&
        size.stride == imageSize_.stride) {
        return handle_ != nullptr ? 0 : -1;
    }
    // The core works on buffers of the size it was opened for: a frame of another size (a
    // sensor mode switch under the application) reopens it at that size, settings kept. Logged
    // once for each change of size.
    const auto log = [this](Logger::Level level, int line) {
        return LoggerItemStream(safeDeref(LoggerCreater::getLogger()->get()), level, __FILE__,
                                static_cast<uint32_t>(line));
    };
    log(Logger::WARNING, __LINE__)
        << "Frame size changed from " << imageSize_.width << "x" << imageSize_.height << " (stride "
        << imageSize_.stride << ") to " << size.width << "x" << size.height << " (stride "
        << size.stride << "): reopening the detection core.";
    // setParam hands handle_ to the core under the same lock, so it cannot use the handle while it
    // is being closed and replaced.
    MutexWrapper lock(paramMutex_, "reopenForFrame");
    closeDetectionLib();
    imageSize_ = size;
    handle_ = tpr_open(&imageSize_, &grid_, &param_);
    if (handle_ == nullptr) {
        log(Logger::ERROR, __LINE__) << "The detection core refuses frames of " << size.width << "x"
                                     << size.height << ": they are not measured.";
        return -1;
    }
    return 0;
}

int CameraTamperingDetector::closeDetectionLib() {
    if (handle_ != nullptr) {
        tpr_close(handle_);
        handle_ = nullptr;
    }
    return 0;
}

int CameraTamperingDetector::updateDetectParameters() { return tpr_setParam(handle_, &param_) == 0 ? 0 : -1; }

// Only the edge threshold and change ratio change here; the block threshold stays as init set it,
// and the judgement time is applied after the lock is released.
void CameraTamperingDetector::setParam(const Params& params) {
    {
        MutexWrapper lock(paramMutex_, "setParam");
        param_.edgeThreshold = params.edgeThreshold;
        param_.changeRatio = params.changeRatio;
        if (updateDetectParameters() != 0) {
            throwCtd(BOOST_CURRENT_FUNCTION, __LINE__, PARAM_ERROR);
        }
    }
    setJudgementTime(params.judgementTime);
}

void CameraTamperingDetector::setJudgementTime(int32_t seconds) {
    judgementTime_ = seconds;
    judgementTimer_.setTime(static_cast<int64_t>(judgementTime_) * 1000);
    // While a judged alarm is on, the judgement timer is restarted with the new time.
    if (result_ == 1) {
        judgementTimer_.restart();
    }
}

void CameraTamperingDetector::setResultCallback(ResultCallback callback) {
    MutexWrapper lock(callbackMutex_, "setResultCallback");
    callbacks_.push_back(std::move(callback));
}

// One Object is pushed on every call, even for an unmeasured frame, whose fields then stay as
// constructed; events is not touched.
void CameraTamperingDetector::execute(std::vector<Event>& /*events*/, std::vector<Object>& objects) {
    Object object;
    runDetection(object);
    objects.push_back(std::move(object));
}

CameraTamperingDetector::ErrorCode CameraTamperingDetector::getDetailError() const { return ErrorCode::NoError; }

// Returns the judged result, or 0 when the frame is not measured, the core fails, or the block
// details are missing.
int CameraTamperingDetector::runDetection(Object& out) {
    const std::shared_ptr<VideoBuffer> buffer = videoManager_->getFrame(sourceId_, VideoSource::GrayScale);
    const VideoSource::Frame frame = buffer->getData();
    if (reopenForFrame(frame) != 0) {
        return 0;  // not measured: no block information
    }
    // The core maps the frame through its log table in place: the picture as captured is kept
    // first, for whoever wants to look at it.
    auto seen = std::make_shared<VideoBuffer>();
    seen->setData(frame);
    // -1 is the core's failure; judgeDuration is skipped, so the timers and preFrameResult_ keep
    // their state for this frame.
    const int raw = tpr_detect(handle_, frame.data);
    if (raw == -1) {
        return 0;
    }
    // The timers run on the frame timestamp, so debounce and judgement follow capture time, not
    // processing time.
    const int32_t judged = judgeDuration(raw, frame.timestamp);
    out.result = judged;
    out.raw = raw;
    out.frame = std::move(seen);
    out.edgeThreshold = param_.edgeThreshold;
    out.blockThreshold = param_.blockThreshold;
    out.changeRatio = param_.changeRatio;
    // Without block details the ratios are cleared and 0 is returned, although out.result and the
    // judgement state already hold this frame's verdict.
    if (getDetailDetectInfo(out) != 0) {
        out.blockRatios.clear();
        return 0;
    }
    return judged;
}

int CameraTamperingDetector::getDetailDetectInfo(Object& out) {
    TprDetectInformation* info = nullptr;
    if (tpr_getDetectInformation(handle_, &info) != 0 || info == nullptr) {
        return -1;
    }
    out.rows = info->rows;
    out.cols = info->cols;
    // A 5 by 4 grid gives 20 ratios, appended after any already in out.blockRatios.
    const int32_t count = info->rows * info->cols;
    out.blockRatios.insert(out.blockRatios.end(), info->blockRatio, info->blockRatio + count);
    return 0;
}

// With a 10 s judgement time: raw turns 1 at t=0 and the debounce starts, but the output stays 0.
// Once 500 ms have passed with raw 1, judgement starts from t=0 and the output is still 0. Once 10
// s from t=0 have passed with no debounce running, the output becomes 1. If raw falls back to 0 at
// t=12000, the output stays 1 until that debounce ends with raw 0, then drops to 0.
int32_t CameraTamperingDetector::judgeDuration(int32_t raw, TimePoint now) {
    int32_t out = result_;
    if (raw != preFrameResult_) {
        // Each change of raw against the previous frame calls start with this frame's time.
        debounceTimer_.start(now);
    }
    if (debounceTimer_.isStarted() && debounceTimer_.isReached(now)) {
        debounceTimer_.stop();
        if (raw == 1) {
            // A raw change back to 1 during an alarm was a flicker shorter than the debounce
            // measured from its first change: the alarm goes on. The judgement time starts only
            // from a judged 0.
            if (result_ != 1) {
                judgementTimer_.start(debounceTimer_.getStartTime());
            }
        } else {
            judgementTimer_.stop();
            out = 0;
        }
    }
    // While the judgement time runs, the output is forced to 0; once it is reached but a debounce
    // is still running, the previous result stays until the debounce settles.
    if (judgementTimer_.isStarted()) {
        if (!judgementTimer_.isReached(now)) {
            out = 0;
        } else if (!debounceTimer_.isStarted()) {
            judgementTimer_.stop();
            out = 1;
        }
    }
    preFrameResult_ = raw;
    result_ = out;
    return out;
}

}  // namespace Vca
}  // namespace Analytics
}  // namespace Corvane
