// How the camera currently delivers its picture, and the point transforms between resolutions.
#pragma once

#include <string>
#include <utility>

#include "common/Figure.h"

namespace Corvane {
namespace Embra {

struct ImageConfiguration {
    int width = 0;
    int height = 0;
    int rotation = 0;  // degrees: 0, 90, 180 or 270
    bool mirrored = false;
    std::pair<int, int> sensorAspectRatio{0, 0};

    bool operator==(const ImageConfiguration& other) const;
    bool operator!=(const ImageConfiguration& other) const { return !(*this == other); }

    // Resolution of "Image.I0.Appearance", rotation (automatic or configured), mirroring and the
    // sensor's aspect ratio, read from the platform now.
    static ImageConfiguration getImageConfiguration();

    // The sensor's maximum resolution as res_finder reports it. The sensor does not change while
    // the process runs, so the first successful answer is kept; a failure is retried next time.
    static std::pair<int, int> getSensorResolution();
    // Runs res_finder now, without the kept answer.
    static std::pair<int, int> readSensorResolution();
    // The program run as res_finder: $VISTREL_RES_FINDER when set, else the built-in path.
    static std::string resFinderProgram();

    // Sensor width and height divided by their greatest common divisor (1920x1080 gives 16:9).
    static std::pair<int, int> getSensorAspectRatio();
    // Writes "W:H" to the parameter "SensorAspectRatio" of the group.
    static void setSensorAspectRatio(const std::string& groupName);

    // "WIDTHxHEIGHT"; anything else raises std::invalid_argument "Invalid resolution string: ".
    static std::pair<int, int> parseResolution(const std::string& text);

    // Scales a point from a source to a target resolution (unchanged when the source is 0).
    static Coordinate transformPointByWorkingResolution(const Coordinate& point, int targetWidth,
                                                        int targetHeight, int sourceWidth,
                                                        int sourceHeight);
    // Scales a size from source to target, kept within 20 to 640.
    static int transformHumanSizeByWorkingResolution(int size, int target, int source);
    // Maps a point of the delivered image through this configuration's mirroring and rotation.
    Coordinate transformPointByImage(const Coordinate& point, int imageWidth,
                                     int imageHeight) const;
};

}  // namespace Embra
}  // namespace Corvane
