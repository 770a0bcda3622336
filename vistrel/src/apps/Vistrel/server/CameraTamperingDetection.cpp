// The tampering detection application: parameters, pacing, image-configuration changes, the
// stateful event and detectionStatus.cgi around the detector.
#include "apps/Vistrel/server/CameraTamperingDetection.h"

#include <unistd.h>

#include <sstream>
#include <thread>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/throw_exception.hpp>
#include <glib.h>

#include "apps/Vistrel/server/DetectionViewAnswers.h"
#include "common/Common.h"
#include "common/application/EmbraStatusHandler.h"
#include "common/application/ParameterManager.h"
#include "common/log/LoggerCreater.h"
#include "common/thread/MutexWrapper.h"
#include "embra_root.h"
#include "ptz/PtzManager.h"
#include "vca/cameraTamper/CTDException.h"
#include "video/VideoManager.h"

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

const std::string PACKAGE_CONF_PATH = "/usr/local/packages/Vistrel/package.conf";
const std::string PARAM_CONF_PATH = "/usr/local/packages/Vistrel/param.conf";
const std::string DEBUG_CONF_PATH = "/usr/local/packages/Vistrel/debugParam.ini";

// Sensitivity s (1..100) -> edge threshold ceil(s / 5).
const int32_t CameraTamperingDetection::sensitivityTable_[100] = {
    1,  1,  1,  1,  1,  2,  2,  2,  2,  2,  3,  3,  3,  3,  3,  4,  4,  4,  4,  4,
    5,  5,  5,  5,  5,  6,  6,  6,  6,  6,  7,  7,  7,  7,  7,  8,  8,  8,  8,  8,
    9,  9,  9,  9,  9,  10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12,
    13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 16, 16, 16, 16, 16,
    17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 19, 19, 19, 19, 19, 20, 20, 20, 20, 20};

constexpr std::chrono::microseconds CameraTamperingDetection::CYCLE;
constexpr std::chrono::microseconds CameraTamperingDetection::COMMIT_QUIET;

namespace {

using Analytics::Vca::CameraTamperingDetector;
using Parameters::Key;

const char* const JUDGEMENT_TIME = "JudgementTime";
const char* const SENSITIVITY = "Sensitivity";
const char* const CHANGE_RATIO = "ChangeRatio";
const char* const WORKING_RESOLUTION = "WorkingResolution";
const char* const SENSOR_ASPECT_RATIO = "SensorAspectRatio";
const char* const USE_HOME_PRESET = "UseHomePreset";
const char* const WORKING_WIDTH = "WorkingResolutionWidth";
const char* const WORKING_HEIGHT = "WorkingResolutionHeight";
constexpr int SOURCE_ID = 4;

Parameters::MapDefinition parameterDefinition() {
    Parameters::MapDefinition definition;
    definition.emplace(WORKING_RESOLUTION, Parameters::LeafDefinition{Parameters::String});
    definition.emplace(SENSOR_ASPECT_RATIO, Parameters::LeafDefinition{Parameters::String});
    definition.emplace(JUDGEMENT_TIME, Parameters::LeafDefinition{Parameters::Integer});
    definition.emplace(SENSITIVITY, Parameters::LeafDefinition{Parameters::Integer});
    definition.emplace(CHANGE_RATIO, Parameters::LeafDefinition{Parameters::Integer});
    return definition;
}

Parameters::MapDefinition interParameterDefinition() {
    Parameters::MapDefinition definition;
    definition.emplace(WORKING_WIDTH, Parameters::LeafDefinition{Parameters::Integer});
    definition.emplace(WORKING_HEIGHT, Parameters::LeafDefinition{Parameters::Integer});
    return definition;
}

// A fixed platform path resolved under the platform root.
std::string platformPath(const std::string& fixedPath) {
    gchar* path = embra_root_path(fixedPath.c_str());
    std::string resolved = path != nullptr ? path : fixedPath;
    g_free(path);
    return resolved;
}

std::string describe(const ImageConfiguration& configuration) {
    std::ostringstream text;
    text << " width=" << configuration.width << " height=" << configuration.height
         << " rotation=" << configuration.rotation << " mirrored=" << (configuration.mirrored ? "true" : "false")
         << " sensorAspectRatio=" << configuration.sensorAspectRatio.first << ":"
         << configuration.sensorAspectRatio.second;
    return text.str();
}

int64_t readInteger(const Parameters::Parameters& parameters, const char* name) {
    Key key;
    key.push(name);
    return boost::get<int64_t>(parameters.findNode(key));
}

}  // namespace

CameraTamperingDetection::CameraTamperingDetection()
    : cgiStatus_(0),
      eventId_(0),
      ptzEnabled_(false),
      status_(Normal),
      previousStatus_(Normal),
      logger_(LoggerCreater::getLogger()),
      videoManager_(std::make_shared<VideoManager>()),
      rawParamMutex_("uncommitedRawParams_"),
      triggerMutex_("triggerStatus_"),
      useHomePreset_(true),
      lastCycleTime_(Clock::now()),
      triggered_(false),
      rows_(0),
      cols_(0),
      defaultRawParams_{{JUDGEMENT_TIME, "20"}, {SENSITIVITY, "50"}, {CHANGE_RATIO, "50"}},
      sleeper_([](std::chrono::microseconds wait) { std::this_thread::sleep_for(wait); }),
      now_([] { return Clock::now(); }) {}

CameraTamperingDetection::~CameraTamperingDetection() {
    try {
        log(Logger::INFO, __LINE__) << "~Vistrel";
        videoManager_->close(SOURCE_ID);
        if (eventId_ != 0) {
            events_.undeclareEvent(eventId_);
        }
    } catch (...) {
        // Nothing may leave a destructor; the process is going away.
    }
}

LoggerItemStream CameraTamperingDetection::log(Logger::Level level, int line) {
    return LoggerItemStream(safeDeref(safeDeref(logger_).get()), level, __FILE__, static_cast<uint32_t>(line));
}

void CameraTamperingDetection::setSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

void CameraTamperingDetection::setClock(Now now) {
    now_ = std::move(now);
    lastCycleTime_ = now_();
}

int32_t CameraTamperingDetection::edgeThresholdForSensitivity(int64_t sensitivity) {
    if (sensitivity < 1 || sensitivity > 100) {
        return sensitivityTable_[50];
    }
    return sensitivityTable_[sensitivity - 1];
}

Application::Config CameraTamperingDetection::getApplicationConfig() const {
    return {platformPath(PACKAGE_CONF_PATH), platformPath(PARAM_CONF_PATH)};
}

void CameraTamperingDetection::init() {
    initInterParameter();
    initParameter();
    imageConfiguration_ = ImageConfiguration::getImageConfiguration();
    // The configuration the stream is opened with is the one later passes compare against.
    cachedImageConf_ = imageConfiguration_;
    videoManagerOpen();
    try {
        detector_.init({10, 10, 95});
        detector_.setMediaManager(videoManager_);
    } catch (const Analytics::Vca::CTDException& error) {
        log(Logger::ERROR, __LINE__) << "Error Init:" << error.what();
        BOOST_THROW_EXCEPTION(FailAnalyticsException(error.what()));
    }
    log(Logger::INFO, __LINE__) << "Default parameters have been written.";
    try {
        initEvent();
    } catch (const std::exception& error) {
        log(Logger::ERROR, __LINE__) << "Error while init event configuration:" << error.what();
        throw;
    }
    checkMechanicalPtz();
}

void CameraTamperingDetection::initInterParameter() {
    interParameters_.setDefinition(interParameterDefinition());
    std::map<std::string, std::string> values{{WORKING_WIDTH, "320"}, {WORKING_HEIGHT, "180"}};
    for (const auto& [key, value] : values) {
        log(Logger::DEBUG, __LINE__) << "  Key=" << key << " value=" << value;
    }
    interParameters_.addData(values);

    GKeyFile* file = g_key_file_new();
    const std::string path = platformPath(DEBUG_CONF_PATH);
    if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gsize count = 0;
        gchar** keys = g_key_file_get_keys(file, "Vistrel", &count, nullptr);
        std::map<std::string, std::string> overrides;
        for (gsize i = 0; keys != nullptr && i < count; ++i) {
            gchar* value = g_key_file_get_value(file, "Vistrel", keys[i], nullptr);
            if (value != nullptr) {
                log(Logger::DEBUG, __LINE__) << "[debugParam.ini]  Key=" << keys[i] << " value=" << value;
                overrides[keys[i]] = value;
                g_free(value);
            }
        }
        g_strfreev(keys);
        try {
            interParameters_.addData(overrides);
        } catch (...) {
            g_key_file_free(file);
            throw;
        }
    }
    g_key_file_free(file);
}

void CameraTamperingDetection::initParameter() {
    parameters_.setDefinition(parameterDefinition());
    log(Logger::INFO, __LINE__) << "Parameter definition has been set up.";
}

void CameraTamperingDetection::initEvent() {
    EventManager::EventData active;
    active.key = "active";
    active.niceName = "Active";
    active.type = EventManager::Data;
    active.initialValue = false;
    EventManager::EventElement element;
    element.topic1Name = "Vistrel";
    element.topic1NiceName = "Vistrel";
    element.topic2Name = "Vistrel";
    element.topic2NiceName = "Vistrel";
    element.data.push_back(active);
    eventId_ = events_.declareEvent(element, false);
}

void CameraTamperingDetection::checkMechanicalPtz() {
    try {
        const auto manager = ParameterManager::getInstance();
        if (!manager->hasParameter("PTZ.ImageSource.I0", "PTZEnabled")) {
            ptzEnabled_ = false;
            return;
        }
        ptzEnabled_ = manager->getParameter("PTZ.ImageSource.I0", "PTZEnabled") == "true";
    } catch (const ParameterManager::FailGetParameterException& error) {
        log(Logger::ERROR, __LINE__) << "Error retrieving PTZ Enabled parameter:" << error.what();
        BOOST_THROW_EXCEPTION(std::runtime_error(error.what()));
    }
    if (!ptzEnabled_) {
        return;
    }
    try {
        ptzManager_ = std::make_unique<PtzManager>();
    } catch (const std::runtime_error& error) {
        log(Logger::ERROR, __LINE__) << "Error Create PtzManager:" << error.what();
        ptzEnabled_ = false;
    }
}

void CameraTamperingDetection::videoManagerOpen() {
    uint32_t width = static_cast<uint32_t>(readInteger(interParameters_, WORKING_WIDTH));
    uint32_t height = static_cast<uint32_t>(readInteger(interParameters_, WORKING_HEIGHT));
    if (imageConfiguration_.rotation == 90 || imageConfiguration_.rotation == 270) {
        std::swap(width, height);
    }
    width = (width + 15u) / 16u * 16u;
    // Every failure to open the stream is the application's video failure.
    const auto unableVideo = [this](const std::exception& error, int line) {
        log(Logger::ERROR, line) << "Error Video Open:" << error.what();
        BOOST_THROW_EXCEPTION(UnableVideoException(error.what()));
    };
    try {
        videoManager_->open(SOURCE_ID, VideoSource::GrayScale, Resolution{width, height}, 3,
                            VideoManager::Source{VideoManager::Device});
    } catch (const VideoSource::InvalidVideoSourceException& error) {
        unableVideo(error, __LINE__);
    } catch (const VideoSource::InvalidVideoFormatException& error) {
        unableVideo(error, __LINE__);
    } catch (const VideoSource::UnavailableVideoException& error) {
        unableVideo(error, __LINE__);
    } catch (const VideoSource::UnavailableVideoBufferException& error) {
        unableVideo(error, __LINE__);
    }
    log(Logger::INFO, __LINE__) << "Video manager has been set up.";
}

Application::InvalidParam CameraTamperingDetection::filterParams(const std::map<std::string, std::string>& params,
                                                                 std::map<std::string, std::string>& accepted) {
    InvalidParam invalid;
    const Parameters::MapDefinition definition = parameterDefinition();
    for (const auto& [key, value] : params) {
        if (key == USE_HOME_PRESET) {
            continue;  // read on its own
        }
        if (definition.count(key) == 0) {
            invalid.unsupportedKeys.push_back(key);
            continue;
        }
        // A value the model cannot convert would end the pass that commits it.
        try {
            Parameters::Parameters probe(parameterDefinition());
            probe.addData({{key, value}});
        } catch (const std::exception&) {
            invalid.invalidValues.emplace(key, value);
            continue;
        }
        accepted.emplace(key, value);
    }
    return invalid;
}

Application::InvalidParam CameraTamperingDetection::setParamList(const std::map<std::string, std::string>& params) {
    log(Logger::DEBUG, __LINE__) << "set Param List.";
    std::map<std::string, std::string> accepted;
    InvalidParam invalid = filterParams(params, accepted);
    {
        MutexWrapper lock(rawParamMutex_, "setParamList()");
        rawParams_.insert(accepted.begin(), accepted.end());
        // The defaults only fill what the platform does not hold.
        rawParams_.insert(defaultRawParams_.begin(), defaultRawParams_.end());
        parameters_.addData(rawParams_);
    }
    updateDetectionSettings();
    const auto homePreset = params.find(USE_HOME_PRESET);
    if (homePreset != params.end()) {
        useHomePreset_ = homePreset->second == "on";
    }
    return invalid;
}

Application::InvalidParam CameraTamperingDetection::updateParam(const std::pair<std::string, std::string>& param) {
    if (param.first == USE_HOME_PRESET) {
        useHomePreset_ = param.second == "on";
        return {};
    }
    std::map<std::string, std::string> accepted;
    InvalidParam invalid = filterParams({param}, accepted);
    if (!accepted.empty()) {
        MutexWrapper lock(rawParamMutex_, "updateParam()");
        // The latest value of a key wins: the platform holds it.
        pendingRawParams_[param.first] = param.second;
    }
    return invalid;
}

size_t CameraTamperingDetection::pendingCount() {
    MutexWrapper lock(rawParamMutex_, "getUncommitRawNumber()");
    return pendingRawParams_.size();
}

void CameraTamperingDetection::execute() {
    try {
        matchInternalFrameRate();
        getExcecuteStatus();
        doStatus();
    } catch (const std::exception& error) {
        try {
            log(Logger::ERROR, __LINE__) << "Error while executing detection:" << error.what();
            StatusHandler::getInstance()->setStatus(StatusHandler::Analytics, StatusHandler::AnalyticsUnavailable);
        } catch (...) {
        }
        // Other threads still run: end at once, without static destructors under their feet.
        _exit(1);
    }
}

void CameraTamperingDetection::matchInternalFrameRate() {
    // A monotonic clock; and should the time read go back (a step of a wall clock), the wait is
    // still one interval at most, never the size of the step.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(now_() - lastCycleTime_);
    if (elapsed < CYCLE) {
        sleeper_(elapsed.count() < 0 ? CYCLE : CYCLE - elapsed);
    }
    lastCycleTime_ = now_();
}

void CameraTamperingDetection::getExcecuteStatus() {
    static const std::map<ExcecuteStatus, std::function<void(CameraTamperingDetection&)>> executeMap = {
        {Normal, [](CameraTamperingDetection& self) { self.status_ = Normal; }},
        {Stop, [](CameraTamperingDetection& self) { self.status_ = Stop; }},
    };
    const auto it = executeMap.find(status_);
    if (it == executeMap.end()) {
        log(Logger::ERROR, __LINE__) << "System Error Execute:" << executeMap.size();
    } else {
        it->second(*this);
    }
    const ExcecuteStatus current = status_;
    if (current != previousStatus_) {
        log(Logger::DEBUG, __LINE__) << "Execute status :" << current;
        previousStatus_ = current;
    }
}

void CameraTamperingDetection::doStatus() {
    static const std::map<ExcecuteStatus, void (CameraTamperingDetection::*)()> doMap = {
        {Normal, &CameraTamperingDetection::doNormal},
        {Stop, &CameraTamperingDetection::doStop},
    };
    const auto it = doMap.find(status_);
    if (it == doMap.end()) {
        log(Logger::ERROR, __LINE__) << "System Error status:" << doMap.size();
        return;
    }
    (this->*(it->second))();
}

void CameraTamperingDetection::doStop() {}

void CameraTamperingDetection::doNormal() {
    size_t count = pendingCount();
    if (count != 0) {
        // Wait until no new key arrives for one quiet interval.
        for (;;) {
            sleeper_(COMMIT_QUIET);
            const size_t now = pendingCount();
            if (now <= count) {
                break;
            }
            count = now;
        }
        commitRawParams();
    }
    checkUpdateCameraConfig();
    executeInternal();
    if (cgiStatus_ == 3) {
        BOOST_THROW_EXCEPTION(FailAnalyticsException("Cgi"));
    }
}

void CameraTamperingDetection::commitRawParams() {
    log(Logger::INFO, __LINE__) << "Update commit Raw Params.";
    try {
        {
            MutexWrapper lock(rawParamMutex_, "commitRawParams()");
            rawParams_.insert(defaultRawParams_.begin(), defaultRawParams_.end());
            for (const auto& [key, value] : pendingRawParams_) {
                rawParams_[key] = value;
            }
            parameters_.addData(rawParams_);
            pendingRawParams_.clear();
        }
        updateDetectionSettings();
    } catch (const std::exception& error) {
        log(Logger::ERROR, __LINE__) << "Error while applying detection parameters:" << error.what();
        throw;
    }
}

CameraTamperingDetector::Params CameraTamperingDetection::getDetectionSettings() {
    CameraTamperingDetector::Params params{50, 50, 10};
    try {
        params.judgementTime = static_cast<int32_t>(readInteger(parameters_, JUDGEMENT_TIME));
        params.edgeThreshold = edgeThresholdForSensitivity(readInteger(parameters_, SENSITIVITY));
        params.changeRatio = static_cast<int32_t>(readInteger(parameters_, CHANGE_RATIO));
    } catch (const std::exception& error) {
        log(Logger::ERROR, __LINE__) << "Error while parsing parameters:" << error.what();
        throw;
    }
    return params;
}

void CameraTamperingDetection::updateDetectionSettings() {
    log(Logger::DEBUG, __LINE__) << "updateDetectionSettings--- ";
    const CameraTamperingDetector::Params params = getDetectionSettings();
    try {
        detector_.setParam(params);
    } catch (const std::exception& error) {
        log(Logger::ERROR, __LINE__) << "Error while applying detection settings:" << error.what();
        throw;
    }
}

void CameraTamperingDetection::checkUpdateCameraConfig() {
    ImageConfiguration current;
    try {
        current = ImageConfiguration::getImageConfiguration();
    } catch (const std::runtime_error& error) {
        log(Logger::WARNING, __LINE__) << "Failed to retrieve image configuration:" << error.what();
        return;
    }
    if (current == cachedImageConf_) {
        return;
    }
    log(Logger::INFO, __LINE__) << "Image configuration has changed:" << describe(current);
    try {
        imageConfiguration_ = current;
        videoManager_->close(SOURCE_ID);
        detector_.closeDetectionLib();
        videoManagerOpen();
        detector_.setMediaManager(videoManager_);
        updateDetectionSettings();
        cachedImageConf_ = current;
    } catch (const ParameterManager::FailSetParameterException& error) {
        log(Logger::ERROR, __LINE__) << "Error setting updating configuration:" << error.what();
    }
}

void CameraTamperingDetection::executeInternal() {
    try {
        try {
            videoManager_->next(SOURCE_ID);
        } catch (const VideoSource::InvalidIdentifierException&) {
            BOOST_THROW_EXCEPTION(FailAnalyticsException(""));
        } catch (const VideoSource::UnavailableVideoException&) {
            BOOST_THROW_EXCEPTION(FailAnalyticsException(""));
        }
        std::vector<CameraTamperingDetector::Event> events;
        std::vector<CameraTamperingDetector::Object> objects;
        detector_.execute(events, objects);
        keepResultData(objects);
    } catch (const std::exception& error) {
        log(Logger::ERROR, __LINE__) << "Error while executing detection:" << error.what();
        throw;
    }
}

void CameraTamperingDetection::keepResultData(const std::vector<CameraTamperingDetector::Object>& objects) {
    MutexWrapper lock(triggerMutex_, "triggerStatus_");
    if (objects.size() != 1) {
        log(Logger::ERROR, __LINE__) << "Error Result data size:" << objects.size();
        return;
    }
    const CameraTamperingDetector::Object& object = objects.front();
    // A frame the core could not measure carries no block information: it judges nothing.
    if (object.rows == 0 && object.cols == 0) {
        return;
    }
    const bool changed = (object.result == 1) != triggered_;
    triggered_ = object.result == 1;
    if (static_cast<size_t>(object.rows) * static_cast<size_t>(object.cols) != object.blockRatios.size()) {
        log(Logger::ERROR, __LINE__) << "Error Detail Result data size:" << object.blockRatios.size();
    }
    blockRatios_ = object.blockRatios;
    rows_ = object.rows;
    cols_ = object.cols;
    keepPassRecord(object, changed);
    if (changed) {
        sendChangedEvent(triggered_);
    }
}

void CameraTamperingDetection::keepPassRecord(const CameraTamperingDetector::Object& object, bool changed) {
    auto record = std::make_shared<PassRecord>();
    record->frame = object.frame;
    record->rows = object.rows;
    record->cols = object.cols;
    record->blockRatios = object.blockRatios;
    record->raw = object.raw == 1;
    record->judged = object.result == 1;
    record->edgeThreshold = object.edgeThreshold;
    record->blockThreshold = object.blockThreshold;
    record->changeRatio = object.changeRatio;
    const auto sinceEpoch = [](auto now) {
        return std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    };
    record->pass = {sinceEpoch(std::chrono::steady_clock::now()), sinceEpoch(std::chrono::system_clock::now())};
    if (changed) {
        judgedChanged_ = record->pass;
    }
    record->judgedChanged = judgedChanged_;
    lastPass_ = std::move(record);
}

std::shared_ptr<const PassRecord> CameraTamperingDetection::lastPass() {
    MutexWrapper lock(triggerMutex_, "triggerStatus_");
    return lastPass_;
}

void CameraTamperingDetection::sendChangedEvent(bool flag) {
    EventManager::EventKeyValuePair active;
    active.key = "active";
    active.value = flag;
    const auto future = events_.sendEvent(eventId_, {active});
    future->commit();
}

bool CameraTamperingDetection::isTriggered() {
    MutexWrapper lock(triggerMutex_, "triggerStatus_");
    return triggered_;
}

void CameraTamperingDetection::handleCgiRequest(const std::string& cgiName,
                                                const std::map<std::string, std::string>& query,
                                                const OutputStream& output) {
    using Handler = std::string (CameraTamperingDetection::*)(const std::map<std::string, std::string>&);
    static const std::map<std::string, Handler> handlerMap = {
        {"detectionStatus.cgi", &CameraTamperingDetection::handleDetectionStatusCgi},
        {"snapshot.cgi", &CameraTamperingDetection::handleSnapshotCgi},
        {"blocks.cgi", &CameraTamperingDetection::handleBlocksCgi},
    };
    const auto it = handlerMap.find(cgiName);
    if (it == handlerMap.end()) {
        // A name this application does not serve is the client's mistake: the controller
        // answers it; it never stops detection.
        BOOST_THROW_EXCEPTION(UnknownCgiException("Invalid CGI name: " + cgiName));
    }
    std::string answer;
    try {
        try {
            answer = (this->*(it->second))(query);
        } catch (const std::exception&) {
            BOOST_THROW_EXCEPTION(std::runtime_error("Error in CGI handler for " + cgiName));
        }
    } catch (const std::exception& error) {
        log(Logger::ERROR, __LINE__) << "Handle cgi request:" << error.what();
        cgiStatus_ = 3;
        return;
    }
    GError* error = nullptr;
    // Written whole, zero bytes included (a JPEG answer has them).
    if (!g_output_stream_write_all(G_OUTPUT_STREAM(output.get()), answer.data(), answer.size(), nullptr, nullptr,
                                   &error)) {
        // The client went away; detection goes on.
        log(Logger::ERROR, __LINE__) << "Handle cgi request: answer not written: "
                                     << (error != nullptr ? error->message : "");
    }
    if (error != nullptr) {
        g_error_free(error);
    }
}

std::string CameraTamperingDetection::handleDetectionStatusCgi(const std::map<std::string, std::string>& /*query*/) {
    const ExcecuteStatus current = status_;
    const char* status = current == Normal ? "\"Normal\"" : current == Stop ? "\"Stop\"" : "\"Error\"";
    const bool triggered = isTriggered();
    std::string text = "Content-Type: application/json\r\n";
    text += "Status: 200 OK\r\n\r\n";
    text += "{\n";
    text += std::string("  \"detectionStatus\": ") + status + ",\n";
    text += std::string("  \"triggered\": ") + (triggered ? "true" : "false") + "\n";
    text += "}\n";
    return text;
}

// The copy of the record's pointer is taken under the worker's lock; the encode runs after it is
// released, on the HTTP thread.
std::string CameraTamperingDetection::handleSnapshotCgi(const std::map<std::string, std::string>& query) {
    return DetectionViewAnswers::snapshot(lastPass(), query);
}

std::string CameraTamperingDetection::handleBlocksCgi(const std::map<std::string, std::string>& query) {
    return DetectionViewAnswers::blocks(lastPass(), query);
}

void CameraTamperingDetection::reset() {}

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
