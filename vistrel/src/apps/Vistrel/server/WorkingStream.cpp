// The grey working stream: its size from the internal parameters (debugParam.ini may override
// them) and the image configuration, opened on the shared video manager and reopened together
// with the detector when the image configuration changes.
#include "apps/Vistrel/server/WorkingStream.h"

#include <map>
#include <string>
#include <utility>

#include <glib.h>
#include <boost/throw_exception.hpp>

#include "apps/Vistrel/server/AppLog.h"
#include "apps/Vistrel/server/PackagePaths.h"
#include "common/application/EmbraApplication.h"
#include "video/VideoManager.h"

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

namespace {

// The two working-resolution keys. debugParam.ini's group is searched for the same names, so an
// entry there with one of them replaces its default.
const char* const WORKING_WIDTH = "WorkingResolutionWidth";
const char* const WORKING_HEIGHT = "WorkingResolutionHeight";
const char* const DEBUG_GROUP = "Vistrel";

// Both dimensions are declared as integers, which is what lets readDimension take an int64_t out
// of the node it finds.
Parameters::MapDefinition interParameterDefinition() {
    Parameters::MapDefinition definition;
    definition.emplace(WORKING_WIDTH, Parameters::LeafDefinition{Parameters::Integer});
    definition.emplace(WORKING_HEIGHT, Parameters::LeafDefinition{Parameters::Integer});
    return definition;
}

// boost::get throws boost::bad_get if the node does not hold an int64_t. The value is then
// narrowed to uint32_t.
uint32_t readDimension(const Parameters::Parameters& parameters, const char* name) {
    Parameters::Key key;
    key.push(name);
    return static_cast<uint32_t>(boost::get<int64_t>(parameters.findNode(key)));
}

// The pairs of debugParam.ini's group, none when the file is missing or unreadable.
std::map<std::string, std::string> debugOverrides() {
    // The g_auto macros free the key file, the key list and each value on every way out, the early
    // return included. A missing group leaves keys null, so the loop runs zero times, and a key
    // whose value cannot be read is skipped.
    std::map<std::string, std::string> overrides;
    g_autoptr(GKeyFile) file = g_key_file_new();
    if (!g_key_file_load_from_file(file, platformPath(DEBUG_CONF_PATH).c_str(), G_KEY_FILE_NONE,
                                   nullptr)) {
        return overrides;
    }
    gsize count = 0;
    g_auto(GStrv) keys = g_key_file_get_keys(file, DEBUG_GROUP, &count, nullptr);
    for (gsize i = 0; keys != nullptr && i < count; ++i) {
        g_autofree gchar* value = g_key_file_get_value(file, DEBUG_GROUP, keys[i], nullptr);
        if (value != nullptr) {
            VISTREL_APP_LOG(Logger::DEBUG)
                << "[debugParam.ini]  Key=" << keys[i] << " value=" << value;
            overrides[keys[i]] = value;
        }
    }
    return overrides;
}

}  // namespace

WorkingStream::WorkingStream(std::shared_ptr<VideoManager> videoManager)
    : videoManager_(std::move(videoManager)) {}

void WorkingStream::initInterParameter() {
    interParameters_.setDefinition(interParameterDefinition());
    const std::map<std::string, std::string> defaults{{WORKING_WIDTH, "320"},
                                                      {WORKING_HEIGHT, "180"}};
    for (const auto& [key, value] : defaults) {
        VISTREL_APP_LOG(Logger::DEBUG) << "  Key=" << key << " value=" << value;
    }
    // Defaults are added first and the debug overrides second, so a value set in the file is what
    // readDimension later finds.
    interParameters_.addData(defaults);
    interParameters_.addData(debugOverrides());
}

// Example: 320 x 180 at rotation 90 becomes 180 x 320, and the width rounds to (180 + 15) / 16 *
// 16 = 192, giving 192 x 320. At rotation 0 it stays 320 x 180. Only 90 and 270 swap, and the
// height is never rounded.
Resolution WorkingStream::streamSize(uint32_t width, uint32_t height, int rotation) {
    if (rotation == 90 || rotation == 270) {
        std::swap(width, height);
    }
    return Resolution{(width + 15u) / 16u * 16u, height};
}

void WorkingStream::open(const ImageConfiguration& configuration) {
    // The dimensions are read on every call, so a reopen uses the current parameter values.
    const Resolution size =
        streamSize(readDimension(interParameters_, WORKING_WIDTH),
                   readDimension(interParameters_, WORKING_HEIGHT), configuration.rotation);
    // Every failure to open the stream is the application's video failure.
    const auto unableVideo = [](const std::exception& error) {
        VISTREL_APP_LOG(Logger::ERROR) << "Error Video Open:" << error.what();
        BOOST_THROW_EXCEPTION(UnableVideoException(error.what()));
    };
    // The lambda always throws, keeping the original message, so the log line after this block is
    // reached only when opening succeeded.
    try {
        videoManager_->open(SOURCE_ID, VideoSource::GrayScale, size, 3,
                            VideoManager::Source{VideoManager::Device});
    } catch (const VideoSource::InvalidVideoSourceException& error) {
        unableVideo(error);
    } catch (const VideoSource::InvalidVideoFormatException& error) {
        unableVideo(error);
    } catch (const VideoSource::UnavailableVideoException& error) {
        unableVideo(error);
    } catch (const VideoSource::UnavailableVideoBufferException& error) {
        unableVideo(error);
    }
    VISTREL_APP_LOG(Logger::INFO) << "Video manager has been set up.";
}

// The stream and the detector's library are closed before the stream opens at the new size, and
// the detector gets the manager only after that. If open throws, the detector stays closed.
void WorkingStream::reopen(const ImageConfiguration& configuration,
                           Analytics::Vca::CameraTamperingDetector& detector) {
    videoManager_->close(SOURCE_ID);
    detector.closeDetectionLib();
    open(configuration);
    detector.setMediaManager(videoManager_);
}

void WorkingStream::next() {
    // Only these two errors become a FailAnalyticsException, with an empty message; any other
    // exception passes through unchanged.
    try {
        videoManager_->next(SOURCE_ID);
    } catch (const VideoSource::InvalidIdentifierException&) {
        BOOST_THROW_EXCEPTION(FailAnalyticsException(""));
    } catch (const VideoSource::UnavailableVideoException&) {
        BOOST_THROW_EXCEPTION(FailAnalyticsException(""));
    }
}

void WorkingStream::close() {
    videoManager_->close(SOURCE_ID);
}

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
