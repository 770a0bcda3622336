// Image configuration from platform parameters and res_finder, and the coordinate transforms.
#include "image/imageConfiguration/ImageConfiguration.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>

#include <boost/throw_exception.hpp>

#include "common/Common.h"
#include "common/application/ParameterManager.h"
#include "common/log/LoggerCreater.h"
#include "common/log/LoggerItemStream.h"
#include "common/thread/Mutex.h"
#include "common/thread/MutexWrapper.h"

#ifndef VISTREL_RES_FINDER_PROGRAM
// Fallback program name when the VISTREL_RES_FINDER environment variable is unset or empty; it can
// also be set at build time.
#define VISTREL_RES_FINDER_PROGRAM "res_finder"
#endif

namespace Corvane {
namespace Embra {

namespace {

// Parameter group of the resolution, the rotation and mirror switches and the sensor aspect ratio.
const char* const APPEARANCE_GROUP = "Image.I0.Appearance";
// Parameter group that holds the AutoRotation value.
const char* const IMAGE_SOURCE_GROUP = "ImageSource.I0";
const char* const RES_FINDER_ENVIRONMENT = "VISTREL_RES_FINDER";

void logError(const std::string& message) {
    LoggerItemStream(safeDeref(LoggerCreater::getLogger()->get()), Logger::ERROR) << message;
}

// The program path as one shell word, whatever characters it holds.
std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Closes the popen stream with pclose; unique_ptr calls it only for a non-null stream.
struct PcloseDeleter {
    void operator()(FILE* stream) const { pclose(stream); }
};

// Euclid's algorithm: 1920 and 1080 go through the remainders 840, 240, 120 and 0, giving 120.
int greatestCommonDivisor(int a, int b) {
    while (b != 0) {
        const int rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

// The sensor resolution, read once through res_finder and shared by every caller under its mutex.
struct SensorResolutionCache {
    Mutex mutex{"sensor-resolution"};
    std::optional<std::pair<int, int>> resolution;
};

SensorResolutionCache& sensorResolutionCache() {
    // Never destroyed: a thread may still ask while the process exits.
    static SensorResolutionCache* cache = new SensorResolutionCache();
    return *cache;
}

}  // namespace

bool ImageConfiguration::operator==(const ImageConfiguration& other) const {
    return width == other.width && height == other.height && rotation == other.rotation &&
           mirrored == other.mirrored && sensorAspectRatio == other.sensorAspectRatio;
}

std::string ImageConfiguration::resFinderProgram() {
    const char* configured = std::getenv(RES_FINDER_ENVIRONMENT);
    return configured != nullptr && configured[0] != '\0' ? configured : VISTREL_RES_FINDER_PROGRAM;
}

// Runs res_finder with --max_resolution and parses the first line of its output, at most 255
// characters, as WIDTHxHEIGHT.
std::pair<int, int> ImageConfiguration::readSensorResolution() {
    const std::string command = shellQuote(resFinderProgram()) + " --max_resolution";
    std::unique_ptr<FILE, PcloseDeleter> stream(popen(command.c_str(), "r"));
    if (!stream) {
        BOOST_THROW_EXCEPTION(
            std::runtime_error("Couldn't run res_finder: errno=" + std::to_string(errno)));
    }
    char line[256];
    if (std::fgets(line, sizeof line, stream.get()) == nullptr) {
        BOOST_THROW_EXCEPTION(std::runtime_error("Couldn't retrieve res_finder result"));
    }
    // Any invalid_argument, from the parser or from the size check, is logged and turned into one
    // runtime_error.
    try {
        const std::pair<int, int> resolution = parseResolution(line);
        // Sizes of zero or less describe no sensor, and a 0x0 sensor would make the aspect ratio
        // divide by zero.
        if (resolution.first <= 0 || resolution.second <= 0) {
            BOOST_THROW_EXCEPTION(
                std::invalid_argument(std::string("Invalid resolution string: ") + line));
        }
        return resolution;
    } catch (const std::invalid_argument& error) {
        logError(error.what());
        BOOST_THROW_EXCEPTION(std::runtime_error("Could not retrieve sensor resolution."));
    }
}

std::pair<int, int> ImageConfiguration::getSensorResolution() {
    SensorResolutionCache& cache = sensorResolutionCache();
    MutexWrapper lock(cache.mutex, "getSensorResolution");
    // The first caller runs res_finder while holding the lock, so other callers wait for its
    // answer; after a failure nothing is cached and the next call tries again.
    if (!cache.resolution) {
        cache.resolution = readSensorResolution();
    }
    return *cache.resolution;
}

std::pair<int, int> ImageConfiguration::getSensorAspectRatio() {
    const std::pair<int, int> resolution = getSensorResolution();
    // 1920x1080 has divisor 120 and gives 16:9; readSensorResolution rejects sizes of zero or
    // less, so the divisor is never zero.
    const int divisor = greatestCommonDivisor(resolution.first, resolution.second);
    return {resolution.first / divisor, resolution.second / divisor};
}

void ImageConfiguration::setSensorAspectRatio(const std::string& groupName) {
    const std::pair<int, int> ratio = getSensorAspectRatio();
    // Stored as "width:height", such as "16:9", under the given group.
    ParameterManager::getInstance()->setParameterInternal(
        groupName, "SensorAspectRatio",
        std::to_string(ratio.first) + ":" + std::to_string(ratio.second), true);
}

std::pair<int, int> ImageConfiguration::parseResolution(const std::string& text) {
    // Splits at the first 'x'; std::stoi skips leading white space and stops at the first
    // non-digit, so "1920x1080\n" gives 1920 and 1080.
    const auto separator = text.find('x');
    if (separator == std::string::npos) {
        BOOST_THROW_EXCEPTION(std::invalid_argument("Invalid resolution string: " + text));
    }
    try {
        return {std::stoi(text.substr(0, separator)), std::stoi(text.substr(separator + 1))};
    } catch (const std::logic_error&) {
        // std::stoi reports a text without digits as invalid_argument and a number that does not
        // fit as out_of_range; both mean the text is no resolution.
        BOOST_THROW_EXCEPTION(std::invalid_argument("Invalid resolution string: " + text));
    }
}

ImageConfiguration ImageConfiguration::getImageConfiguration() {
    const std::shared_ptr<ParameterManager> parameters = ParameterManager::getInstance();
    ImageConfiguration configuration;

    std::string resolutionText;
    try {
        resolutionText = parameters->getParameter(APPEARANCE_GROUP, "Resolution");
    } catch (const ParameterManager::FailGetParameterException& error) {
        BOOST_THROW_EXCEPTION(std::runtime_error(
            std::string("Failed to retrieve resolution parameter: ") + error.what()));
    }
    // Parsed apart from the read, so that only a bad value is reported as one (an unknown group
    // is an invalid argument too, and passes through unchanged).
    try {
        const std::pair<int, int> resolution = parseResolution(resolutionText);
        configuration.width = resolution.first;
        configuration.height = resolution.second;
    } catch (const std::invalid_argument& error) {
        logError(std::string("Invalid resolution value: ") + error.what());
        BOOST_THROW_EXCEPTION(std::runtime_error(error.what()));
    }

    std::string rotationText;
    bool rotationConfigured = false;
    try {
        // With auto rotation set to "yes", the rotation comes from ImageSource.I0 and Image.I0's
        // own Rotation is ignored; if AutoRotation is absent, the error is logged and the rotation
        // keeps its default.
        if (parameters->hasParameter(APPEARANCE_GROUP, "AutoRotationEnabled") &&
            parameters->getParameter(APPEARANCE_GROUP, "AutoRotationEnabled") == "yes") {
            if (parameters->hasParameter(IMAGE_SOURCE_GROUP, "AutoRotation")) {
                rotationText = parameters->getParameter(IMAGE_SOURCE_GROUP, "AutoRotation");
                rotationConfigured = true;
            } else {
                logError("Error without auto rotation parameter.");
            }
        } else if (parameters->hasParameter(APPEARANCE_GROUP, "Rotation")) {
            rotationText = parameters->getParameter(APPEARANCE_GROUP, "Rotation");
            rotationConfigured = true;
        }
    } catch (const ParameterManager::FailGetParameterException& error) {
        logError(std::string("Error retrieving rotation parameter: ") + error.what());
        BOOST_THROW_EXCEPTION(std::runtime_error(error.what()));
    }
    if (rotationConfigured) {
        try {
            // The number is stored as given; transformPointByImage throws for any value other than
            // 0, 90, 180 or 270.
            configuration.rotation = std::stoi(rotationText);
        } catch (const std::logic_error& error) {
            logError(std::string("Invalid rotation value: ") + error.what());
            BOOST_THROW_EXCEPTION(std::runtime_error(error.what()));
        }
    }

    try {
        // Mirroring is on only when MirrorEnabled exists and is exactly "yes".
        configuration.mirrored =
            parameters->hasParameter(APPEARANCE_GROUP, "MirrorEnabled") &&
            parameters->getParameter(APPEARANCE_GROUP, "MirrorEnabled") == "yes";
    } catch (const ParameterManager::FailGetParameterException& error) {
        logError(std::string("Error retrieving mirror parameter: ") + error.what());
        BOOST_THROW_EXCEPTION(std::runtime_error(error.what()));
    }

    // This can run res_finder on the first call, and its failure leaves this method as a
    // runtime_error.
    configuration.sensorAspectRatio = getSensorAspectRatio();
    return configuration;
}

Coordinate ImageConfiguration::transformPointByWorkingResolution(const Coordinate& point,
                                                                 int targetWidth, int targetHeight,
                                                                 int sourceWidth,
                                                                 int sourceHeight) {
    // With a zero source size nothing is scaled, which avoids the division by zero.
    if (sourceWidth == 0 || sourceHeight == 0) {
        return point;
    }
    // Multiplied in 64 bits first, so large resolutions cannot overflow before the division.
    return {static_cast<int32_t>(int64_t{targetWidth} * point.x / sourceWidth),
            static_cast<int32_t>(int64_t{targetHeight} * point.y / sourceHeight)};
}

int ImageConfiguration::transformHumanSizeByWorkingResolution(int size, int target, int source) {
    if (source == 0) {
        return size;
    }
    const int64_t scaled = int64_t{size} * target / source;
    // Scaled, then held within 20..640: 100 from 640 to 1920 gives 300, while 300 gives 900 and is
    // held at 640.
    return static_cast<int>(std::clamp<int64_t>(scaled, 20, 640));
}

Coordinate ImageConfiguration::transformPointByImage(const Coordinate& point, int imageWidth,
                                                     int imageHeight) const {
    int64_t width = imageWidth;
    int64_t height = imageHeight;
    // Offsets from the image centre, mirrored horizontally first; the rotation then turns them and
    // the result is moved back onto the centre of the rotated image.
    const int64_t dx = mirrored ? width / 2 - point.x : point.x - width / 2;
    const int64_t dy = point.y - height / 2;
    int64_t rx = 0;
    int64_t ry = 0;
    switch (rotation) {
        case 0:
            rx = dx;
            ry = dy;
            break;
        case 90:
            rx = -dy;
            ry = dx;
            // For 90 and 270 the output image's sides swap: on a 640x480 image, (100, 50) at 90
            // gives offsets (190, -220) and lands at (430, 100) on 480x640.
            std::swap(width, height);
            break;
        case 180:
            rx = -dx;
            ry = -dy;
            break;
        case 270:
            rx = dy;
            ry = -dx;
            std::swap(width, height);
            break;
        default:
            BOOST_THROW_EXCEPTION(
                std::runtime_error("Unknown rotation: " + std::to_string(rotation)));
    }
    return {static_cast<int32_t>(rx + width / 2), static_cast<int32_t>(ry + height / 2)};
}

}  // namespace Embra
}  // namespace Corvane
