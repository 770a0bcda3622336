// The image configuration read from platform parameters that the tests change, with the sensor
// reported by the stand-in res_finder.
#include <gtest/gtest.h>

#include <syslog.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "PlatformRoot.h"
#include "common/application/ParameterManager.h"
#include "image/imageConfiguration/ImageConfiguration.h"

using Corvane::Embra::ImageConfiguration;
using Corvane::Embra::ParameterManager;
using namespace Corvane::Testing;

namespace {

// The parameter group that holds the image appearance values.
const std::string APPEARANCE = "Image.I0.Appearance";

// 1920x1080, no rotation, no mirroring and auto rotation off. AutoRotation = 90 is present but
// unused while auto rotation is off.
const char* const DEFAULTS =
    "[Image.I0.Appearance]\n"
    "Resolution = 1920x1080\n"
    "Rotation = 0\n"
    "MirrorEnabled = no\n"
    "AutoRotationEnabled = no\n"
    "[ImageSource.I0]\n"
    "AutoRotation = 90\n";

// One platform root for the whole process: the plain parameter manager keeps its handles, and
// the sensor resolution is read once per process.
class ImageEnvironment : public ::testing::Environment {
public:
    // Gives the sensor maximum 2592x1944, which the tests expect back from getSensorResolution and
    // as the 4:3 ratio (both sides divided by 648). It also points res_finder at the test binary.
    void SetUp() override {
        root = std::make_unique<PlatformRoot>();
        root->write("/etc/embra/platform.conf", "[sensor]\nmax_resolution=2592x1944\n");
        setenv("VISTREL_RES_FINDER", RES_FINDER_PATH, 1);
    }
    void TearDown() override {
        unsetenv("VISTREL_RES_FINDER");
        root.reset();
    }
    static std::unique_ptr<PlatformRoot> root;
};
std::unique_ptr<PlatformRoot> ImageEnvironment::root;
// Registered during static initialisation. gtest takes ownership of the environment and runs it
// around all tests.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ImageEnvironment);

class ImageConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureLogger();
        // Restores the defaults before each test, because tests rewrite the appearance parameters.
        ImageEnvironment::root->setPlatformDefaults(DEFAULTS);
        SyslogCapture::clear();
    }

    // Replaces the platform defaults; the appearance lines follow the group header.
    void setAppearance(const std::string& lines, const std::string& imageSource = "") {
        // An empty imageSource leaves the AutoRotation parameter out entirely.
        ImageEnvironment::root->setPlatformDefaults("[Image.I0.Appearance]\n" + lines +
                                                    "[ImageSource.I0]\n" + imageSource);
    }

    // Returns "<no error>" when nothing is thrown, so a missing error shows up as a mismatch in
    // the assertion.
    std::string runtimeErrorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "<no error>";
    }

    // The shared instance keeps its handles across tests, which is why the platform root is
    // created once per process.
    const std::shared_ptr<ParameterManager> parameters = ParameterManager::getInstance();
};

TEST_F(ImageConfigurationTest, DefaultsOfTheCamera) {
    const ImageConfiguration configuration = ImageConfiguration::getImageConfiguration();
    EXPECT_EQ(configuration.width, 1920);
    EXPECT_EQ(configuration.height, 1080);
    EXPECT_EQ(configuration.rotation, 0);
    EXPECT_FALSE(configuration.mirrored);
    EXPECT_EQ(configuration.sensorAspectRatio, std::make_pair(4, 3));
    EXPECT_TRUE(loggedAt(LOG_ERR).empty());
}

// Parameters changed through setParameterInternal are read by the next getImageConfiguration, so
// the configuration is not cached between calls.
TEST_F(ImageConfigurationTest, FollowsParametersChangedOnThePlatform) {
    const ImageConfiguration before = ImageConfiguration::getImageConfiguration();
    parameters->setParameterInternal(APPEARANCE, "Resolution", "1280x720", true);
    parameters->setParameterInternal(APPEARANCE, "Rotation", "180", true);
    parameters->setParameterInternal(APPEARANCE, "MirrorEnabled", "yes", true);
    const ImageConfiguration after = ImageConfiguration::getImageConfiguration();
    EXPECT_NE(after, before);
    EXPECT_EQ(after.width, 1280);
    EXPECT_EQ(after.height, 720);
    EXPECT_EQ(after.rotation, 180);
    EXPECT_TRUE(after.mirrored);
}

// With auto rotation off, Rotation is used (180). With it on, AutoRotation is used (270); if
// AutoRotation is missing the result is 0 and an error is logged. "maybe" counts as off (90). With
// neither parameter present, the result is 0 with no error.
TEST_F(ImageConfigurationTest, RotationSources) {
    const struct {
        const char* appearance;
        const char* imageSource;
        int rotation;
        std::vector<std::string> errors;
    } cases[] = {
        {"Resolution = 640x480\nAutoRotationEnabled = no\nRotation = 180\n", "AutoRotation = 90\n",
         180, {}},
        {"Resolution = 640x480\nAutoRotationEnabled = yes\nRotation = 180\n",
         "AutoRotation = 270\n", 270, {}},
        {"Resolution = 640x480\nAutoRotationEnabled = yes\nRotation = 180\n", "", 0,
         {"Error without auto rotation parameter."}},
        {"Resolution = 640x480\nAutoRotationEnabled = maybe\nRotation = 90\n", "AutoRotation = 0\n",
         90, {}},
        {"Resolution = 640x480\n", "", 0, {}},
    };
    for (const auto& c : cases) {
        SyslogCapture::clear();
        setAppearance(c.appearance, c.imageSource);
        EXPECT_EQ(ImageConfiguration::getImageConfiguration().rotation, c.rotation)
            << c.appearance << c.imageSource;
        EXPECT_EQ(loggedAt(LOG_ERR), c.errors) << c.appearance << c.imageSource;
    }
}

// The message thrown is also logged once as an error, behind a prefix that names the value.
TEST_F(ImageConfigurationTest, UnusableParametersAreRuntimeErrors) {
    const struct {
        const char* appearance;
        std::string message;
        std::string logged;
    } cases[] = {
        {"Resolution = wide\n", "Invalid resolution string: wide",
         "Invalid resolution value: Invalid resolution string: wide"},
        {"Resolution = 640x480\nRotation = left\n", "stoi", "Invalid rotation value: stoi"},
    };
    for (const auto& c : cases) {
        SyslogCapture::clear();
        setAppearance(c.appearance);
        EXPECT_EQ(runtimeErrorOf([] { ImageConfiguration::getImageConfiguration(); }), c.message);
        EXPECT_EQ(loggedAt(LOG_ERR), std::vector<std::string>{c.logged});
    }
}

// The message begins with the resolution prefix followed by the platform read error.
TEST_F(ImageConfigurationTest, MissingResolutionNamesTheFailedRead) {
    setAppearance("Rotation = 0\n");
    const std::string message =
        runtimeErrorOf([] { ImageConfiguration::getImageConfiguration(); });
    EXPECT_EQ(message.rfind("Failed to retrieve resolution parameter: qx_parameter_get(): ", 0), 0u)
        << message;
}

// "4:3" is written as SensorAspectRatio into the group whose name is passed in.
TEST_F(ImageConfigurationTest, SensorAspectRatioIsWrittenToTheGroup) {
    ImageConfiguration::setSensorAspectRatio("Vistrel");
    EXPECT_EQ(parameters->getParameter("Vistrel", "SensorAspectRatio"), "4:3");
    EXPECT_EQ(ImageConfiguration::getSensorResolution(), std::make_pair(2592, 1944));
}

}  // namespace
