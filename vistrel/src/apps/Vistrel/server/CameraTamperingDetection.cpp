// The tampering detection application. One pass paces itself, commits settled parameter changes,
// reopens stream and detector when the image configuration changed, detects on the newest frame
// and publishes a change of the judged state; the jobs themselves live in DetectionSettings,
// WorkingStream, PassPacer, PassRecorder, TamperingEvent and MechanicalPtz.
#include "apps/Vistrel/server/CameraTamperingDetection.h"

#include <unistd.h>

#include <sstream>

#include <glib.h>
#include <boost/throw_exception.hpp>

#include "apps/Vistrel/server/AppLog.h"
#include "apps/Vistrel/server/DetectionViewAnswers.h"
#include "common/application/EmbraStatusHandler.h"
#include "common/application/ParameterManager.h"
#include "common/thread/MutexWrapper.h"
#include "vca/cameraTamper/CTDException.h"
#include "video/VideoManager.h"

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

namespace {

using Analytics::Vca::CameraTamperingDetector;

// Starts with a space so it can follow the log text directly, e.g. " width=1920 height=1080
// rotation=0 mirrored=false sensorAspectRatio=16:9".
std::string describe(const ImageConfiguration& configuration) {
    std::ostringstream text;
    text << " width=" << configuration.width << " height=" << configuration.height
         << " rotation=" << configuration.rotation
         << " mirrored=" << (configuration.mirrored ? "true" : "false")
         << " sensorAspectRatio=" << configuration.sensorAspectRatio.first << ":"
         << configuration.sensorAspectRatio.second;
    return text.str();
}

}  // namespace

// stream_ is built from videoManager_, so videoManager_ must be declared before stream_ in the
// class to be set first. The application starts in Normal with nothing triggered and an empty
// block grid.
CameraTamperingDetection::CameraTamperingDetection()
    : cgiStatus_(0),
      status_(Normal),
      previousStatus_(Normal),
      videoManager_(std::make_shared<VideoManager>()),
      stream_(videoManager_),
      triggerMutex_("triggerStatus_"),
      useHomePreset_(true),
      triggered_(false),
      rows_(0),
      cols_(0) {}

// Logging, closing and undeclaring all sit in one try, so a throw from an earlier step skips the
// later ones.
CameraTamperingDetection::~CameraTamperingDetection() {
    try {
        VISTREL_APP_LOG(Logger::INFO) << "~Vistrel";
        stream_.close();
        event_.undeclare();
    } catch (...) {
        // Nothing may leave a destructor; the process is going away.
    }
}

// Replaces how the pacer waits between passes; setClock below replaces how it reads the time.
void CameraTamperingDetection::setSleeper(Sleeper sleeper) {
    pacer_.setSleeper(std::move(sleeper));
}

void CameraTamperingDetection::setClock(Now now) {
    pacer_.setClock(std::move(now));
}

// Both paths go through platformPath, the package file first, then the parameter file.
Application::Config CameraTamperingDetection::getApplicationConfig() const {
    return {platformPath(PACKAGE_CONF_PATH), platformPath(PARAM_CONF_PATH)};
}

// The order matters: the stream opens with the configuration read just before it, and the detector
// gets its media manager only after init. The event is declared before the PTZ check. A
// CTDException from the detector becomes a FailAnalyticsException; an event failure is logged and
// rethrown unchanged.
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
        VISTREL_APP_LOG(Logger::ERROR) << "Error Init:" << error.what();
        BOOST_THROW_EXCEPTION(FailAnalyticsException(error.what()));
    }
    VISTREL_APP_LOG(Logger::INFO) << "Default parameters have been written.";
    try {
        initEvent();
    } catch (const std::exception& error) {
        VISTREL_APP_LOG(Logger::ERROR) << "Error while init event configuration:" << error.what();
        throw;
    }
    checkMechanicalPtz();
}

void CameraTamperingDetection::initInterParameter() {
    stream_.initInterParameter();
}

// Only logs; the settings object holds the definition.
void CameraTamperingDetection::initParameter() {
    // The five-key definition is the settings' own, built once.
    VISTREL_APP_LOG(Logger::INFO) << "Parameter definition has been set up.";
}

void CameraTamperingDetection::initEvent() {
    event_.declare();
}

void CameraTamperingDetection::checkMechanicalPtz() {
    ptz_.check();
}

// Uses imageConfiguration_, so it must run after that member has been read.
void CameraTamperingDetection::videoManagerOpen() {
    stream_.open(imageConfiguration_);
}

// The initial map goes to settings_, which reports the invalid entries, and the detector gets the
// resulting settings at once. The home-preset key is read from the raw map as well. Only the exact
// text "on" turns it on, and a missing key keeps the previous choice.
Application::InvalidParam CameraTamperingDetection::setParamList(
    const std::map<std::string, std::string>& params) {
    VISTREL_APP_LOG(Logger::DEBUG) << "set Param List.";
    InvalidParam invalid = settings_.setInitial(params);
    updateDetectionSettings(settings_.current());
    const auto homePreset = params.find(DetectionSettings::USE_HOME_PRESET);
    if (homePreset != params.end()) {
        useHomePreset_ = homePreset->second == "on";
    }
    return invalid;
}

// The home-preset flag changes at once and is never reported invalid. Every other key is left to
// settings_.accept, whose answer is returned as it is.
Application::InvalidParam CameraTamperingDetection::updateParam(
    const std::pair<std::string, std::string>& param) {
    if (param.first == DetectionSettings::USE_HOME_PRESET) {
        useHomePreset_ = param.second == "on";
        return {};
    }
    return settings_.accept(param.first, param.second);
}

// One pass paces itself, settles the status, then acts on it. Any std::exception marks analytics
// unavailable and ends the process with status 1. The inner try keeps a failing log or status call
// from skipping _exit. Exceptions of other types leave execute.
void CameraTamperingDetection::execute() {
    try {
        matchInternalFrameRate();
        getExcecuteStatus();
        doStatus();
    } catch (const std::exception& error) {
        try {
            VISTREL_APP_LOG(Logger::ERROR) << "Error while executing detection:" << error.what();
            StatusHandler::getInstance()->setStatus(StatusHandler::Analytics,
                                                    StatusHandler::AnalyticsUnavailable);
        } catch (...) {
        }
        // Other threads still run: end at once, without static destructors under their feet.
        _exit(1);
    }
}

void CameraTamperingDetection::matchInternalFrameRate() {
    pacer_.matchInterval();
}

// Each known status maps to assigning that same status, so Normal and Stop stay as they are; any
// other value is only logged with the map's size. previousStatus_ makes each change logged once,
// so Normal to Stop logs "Execute status :" once, not on every pass.
void CameraTamperingDetection::getExcecuteStatus() {
    static const std::map<ExcecuteStatus, std::function<void(CameraTamperingDetection&)>>
        executeMap = {
            {Normal, [](CameraTamperingDetection& self) { self.status_ = Normal; }},
            {Stop, [](CameraTamperingDetection& self) { self.status_ = Stop; }},
        };
    const auto it = executeMap.find(status_);
    if (it == executeMap.end()) {
        VISTREL_APP_LOG(Logger::ERROR) << "System Error Execute:" << executeMap.size();
    } else {
        it->second(*this);
    }
    const ExcecuteStatus current = status_;
    if (current != previousStatus_) {
        VISTREL_APP_LOG(Logger::DEBUG) << "Execute status :" << current;
        previousStatus_ = current;
    }
}

// Dispatches through member pointers. An unknown status is logged, and the pass does nothing more.
void CameraTamperingDetection::doStatus() {
    static const std::map<ExcecuteStatus, void (CameraTamperingDetection::*)()> doMap = {
        {Normal, &CameraTamperingDetection::doNormal},
        {Stop, &CameraTamperingDetection::doStop},
    };
    const auto it = doMap.find(status_);
    if (it == doMap.end()) {
        VISTREL_APP_LOG(Logger::ERROR) << "System Error status:" << doMap.size();
        return;
    }
    (this->*(it->second))();
}

// A stopped pass is still paced and has its status settled in execute, but it touches neither the
// stream nor the detector.
void CameraTamperingDetection::doStop() {}

// With pending parameter changes, the pacer waits while re-reading the count through the callback,
// then one commit applies them all. The camera check comes before detection so a new image size
// reopens the stream first. cgiStatus_ 3 is left by a failed CGI handler; throwing here, after the
// pass, makes execute end the process.
void CameraTamperingDetection::doNormal() {
    const size_t count = settings_.pendingCount();
    if (count != 0) {
        pacer_.waitUntilQuiet(count, [this] { return settings_.pendingCount(); });
        commitRawParams();
    }
    checkUpdateCameraConfig();
    executeInternal();
    if (cgiStatus_ == 3) {
        BOOST_THROW_EXCEPTION(FailAnalyticsException("Cgi"));
    }
}

// A failed commit is logged and rethrown, and execute turns that into a process exit.
void CameraTamperingDetection::commitRawParams() {
    VISTREL_APP_LOG(Logger::INFO) << "Update commit Raw Params.";
    try {
        updateDetectionSettings(settings_.commit());
    } catch (const std::exception& error) {
        VISTREL_APP_LOG(Logger::ERROR)
            << "Error while applying detection parameters:" << error.what();
        throw;
    }
}

// Every detector parameter change passes through here; failures are logged and rethrown to the
// caller.
void CameraTamperingDetection::updateDetectionSettings(
    const CameraTamperingDetector::Params& params) {
    VISTREL_APP_LOG(Logger::DEBUG) << "updateDetectionSettings--- ";
    try {
        detector_.setParam(params);
    } catch (const std::exception& error) {
        VISTREL_APP_LOG(Logger::ERROR)
            << "Error while applying detection settings:" << error.what();
        throw;
    }
}

// A failed read skips the check for this pass only, and the next pass tries again.
// cachedImageConf_ moves on only after the reopen and the reapplied settings succeed. A
// FailSetParameterException therefore leaves it unchanged, and the next pass retries the reopen.
// Other exceptions reach execute.
void CameraTamperingDetection::checkUpdateCameraConfig() {
    ImageConfiguration current;
    try {
        current = ImageConfiguration::getImageConfiguration();
    } catch (const std::runtime_error& error) {
        VISTREL_APP_LOG(Logger::WARNING)
            << "Failed to retrieve image configuration:" << error.what();
        return;
    }
    if (current == cachedImageConf_) {
        return;
    }
    VISTREL_APP_LOG(Logger::INFO) << "Image configuration has changed:" << describe(current);
    try {
        imageConfiguration_ = current;
        stream_.reopen(imageConfiguration_, detector_);
        updateDetectionSettings(settings_.current());
        cachedImageConf_ = current;
    } catch (const ParameterManager::FailSetParameterException& error) {
        VISTREL_APP_LOG(Logger::ERROR) << "Error setting updating configuration:" << error.what();
    }
}

// The stream advances before the detector runs. Events are discarded, and only the objects are
// kept.
void CameraTamperingDetection::executeInternal() {
    try {
        stream_.next();
        std::vector<CameraTamperingDetector::Event> events;
        std::vector<CameraTamperingDetector::Object> objects;
        detector_.execute(events, objects);
        keepResultData(objects);
    } catch (const std::exception& error) {
        VISTREL_APP_LOG(Logger::ERROR) << "Error while executing detection:" << error.what();
        throw;
    }
}

// Runs under triggerMutex_, the same lock that isTriggered and lastPass take. Exactly one object
// is expected; otherwise the pass is dropped.
void CameraTamperingDetection::keepResultData(
    const std::vector<CameraTamperingDetector::Object>& objects) {
    MutexWrapper lock(triggerMutex_, "triggerStatus_");
    if (objects.size() != 1) {
        VISTREL_APP_LOG(Logger::ERROR) << "Error Result data size:" << objects.size();
        return;
    }
    const CameraTamperingDetector::Object& object = objects.front();
    // A frame the core could not measure carries no block information: it judges nothing.
    if (object.rows == 0 && object.cols == 0) {
        return;
    }
    // Compares the new verdict with the previous one. With triggered_ false, result 1 is a change
    // and sends an event with true; a second result 1 sends none.
    const bool changed = (object.result == 1) != triggered_;
    triggered_ = object.result == 1;
    // A grid size that disagrees with the ratio count is only logged; the ratios are still kept.
    if (static_cast<size_t>(object.rows) * static_cast<size_t>(object.cols) !=
        object.blockRatios.size()) {
        VISTREL_APP_LOG(Logger::ERROR)
            << "Error Detail Result data size:" << object.blockRatios.size();
    }
    blockRatios_ = object.blockRatios;
    rows_ = object.rows;
    cols_ = object.cols;
    passes_.keep(object, changed);
    // The event is sent while the lock is still held.
    if (changed) {
        sendChangedEvent(triggered_);
    }
}

// Only the shared pointer is copied under the lock; the caller reads the record itself afterwards.
std::shared_ptr<const PassRecord> CameraTamperingDetection::lastPass() {
    MutexWrapper lock(triggerMutex_, "triggerStatus_");
    return passes_.last();
}

void CameraTamperingDetection::sendChangedEvent(bool flag) {
    event_.send(flag);
}

bool CameraTamperingDetection::isTriggered() {
    MutexWrapper lock(triggerMutex_, "triggerStatus_");
    return triggered_;
}

// Three names are served; any other throws UnknownCgiException out to the caller before any
// handler runs. A handler's std::exception is rewrapped with the CGI name, logged, and sets
// cgiStatus_ to 3, which the next doNormal turns into a process exit. Nothing is written in that
// case.
void CameraTamperingDetection::handleCgiRequest(const std::string& cgiName,
                                                const std::map<std::string, std::string>& query,
                                                const OutputStream& output) {
    using Handler =
        std::string (CameraTamperingDetection::*)(const std::map<std::string, std::string>&);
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
        VISTREL_APP_LOG(Logger::ERROR) << "Handle cgi request:" << error.what();
        cgiStatus_ = 3;
        return;
    }
    // g_autoptr frees the GError when the scope ends.
    g_autoptr(GError) error = nullptr;
    // Written whole, zero bytes included (a JPEG answer has them).
    if (!g_output_stream_write_all(G_OUTPUT_STREAM(output.get()), answer.data(), answer.size(),
                                   nullptr, nullptr, &error)) {
        // The client went away; detection goes on.
        VISTREL_APP_LOG(Logger::ERROR) << "Handle cgi request: answer not written: "
                                       << (error != nullptr ? error->message : "");
    }
}

// Answers a CGI header block followed by JSON, e.g. "detectionStatus": "Normal", "triggered":
// false. status_ is read directly, while triggered_ is read under the lock.
std::string CameraTamperingDetection::handleDetectionStatusCgi(
    const std::map<std::string, std::string>& /*query*/) {
    const ExcecuteStatus current = status_;
    const char* status = current == Normal ? "\"Normal\""
                         : current == Stop ? "\"Stop\""
                                           : "\"Error\"";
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
std::string CameraTamperingDetection::handleSnapshotCgi(
    const std::map<std::string, std::string>& query) {
    // The query is passed on untouched; DetectionViewAnswers builds the whole answer.
    return DetectionViewAnswers::snapshot(lastPass(), query);
}

std::string CameraTamperingDetection::handleBlocksCgi(
    const std::map<std::string, std::string>& query) {
    // The last pass is fetched under the lock, then rendered without it, as for the snapshot.
    return DetectionViewAnswers::blocks(lastPass(), query);
}

// Does nothing: the detector, stream and settings keep their state.
void CameraTamperingDetection::reset() {}

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
