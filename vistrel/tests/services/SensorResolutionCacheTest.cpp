// The sensor resolution is read once per process: a failure is retried, a success is kept.
// One test in its own process, since the kept answer is process-wide.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "ServicesTestSupport.h"
#include "image/imageConfiguration/ImageConfiguration.h"

using Corvane::Embra::ImageConfiguration;
using namespace Corvane::Testing;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SensorResolutionCache, RetriesFailuresAndKeepsTheFirstSuccess) {
    ensureLogger();
    TemporaryDirectory folder;
    const std::string runs = folder.path() + "/runs";
    // Counts its runs; fails until the file "ready" exists, then reports 2592x1944.
    const std::string program = folder.write(
        "res_finder",
        "#!/bin/sh\necho run >> '" + runs + "'\n[ -e '" + folder.path() +
            "/ready' ] || exit 1\necho 2592x1944\n",
        true);
    setenv("VISTREL_RES_FINDER", program.c_str(), 1);

    EXPECT_THROW(ImageConfiguration::getSensorResolution(), std::runtime_error);
    EXPECT_THROW(ImageConfiguration::getSensorAspectRatio(), std::runtime_error);
    folder.write("ready", "");
    EXPECT_EQ(ImageConfiguration::getSensorResolution(), std::make_pair(2592, 1944));
    EXPECT_EQ(ImageConfiguration::getSensorAspectRatio(), std::make_pair(4, 3));
    EXPECT_EQ(ImageConfiguration::getSensorResolution(), std::make_pair(2592, 1944));
    EXPECT_EQ(readFile(runs), "run\nrun\nrun\n");
    unsetenv("VISTREL_RES_FINDER");
}

}  // namespace
