// A private platform root per test, and main-loop helpers.
#include "PlatformRoot.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace Corvane {
namespace Testing {

// Each line declares one parameter as Name="default" followed by its type constraint. Every test
// that uses the default constructor installs exactly this file.
const char* const VISTREL_PARAM_CONF =
    "Sensitivity=\"50\" type=\"int:min=1;max=100\"\n"
    "ChangeRatio=\"30\" type=\"int:min=0;max=100\"\n"
    "JudgementTime=\"5\" type=\"int:min=1;max=60\"\n"
    "WorkingResolution=\"320x240\" type=\"readonly\"\n"
    "SensorAspectRatio=\"16:9\" type=\"uneditable\"\n"
    "Title=\"front door\" type=\"maxlen=16\"\n";

PlatformRoot::PlatformRoot(const std::string& paramConf) {
    // folder_ already exists here because members are built before the body runs. EMBRA_ROOT is
    // process-wide, so two live roots would overwrite each other, and destroying either one unsets
    // it.
    setenv("EMBRA_ROOT", path().c_str(), 1);
    write("/usr/local/packages/Vistrel/package.conf", "APPNAME=\"Vistrel\"\n");
    write("/usr/local/packages/Vistrel/param.conf", paramConf);
}

// The variable is unset whatever value it holds at that moment, even if another root has set it
// since.
PlatformRoot::~PlatformRoot() { unsetenv("EMBRA_ROOT"); }

std::string PlatformRoot::write(const std::string& fixedPath, const std::string& content) const {
    // The leading '/' is dropped so the path joins below the root: "/etc/embra/x.conf" is written
    // to "<root>/etc/embra/x.conf". Callers must pass a path that starts with '/'.
    return folder_.write(fixedPath.substr(1), content);
}

std::string PlatformRoot::read(const std::string& fixedPath) const {
    // If the file is missing the stream fails to open and the result is an empty string.
    std::ifstream in(file(fixedPath));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PlatformRoot::setPlatformDefaults(const std::string& defaults) const {
    write("/etc/embra/param-defaults.conf", defaults);
    std::error_code ignored;
    // Thanks to the error_code overload, a missing params folder gives an empty loop instead of an
    // exception.
    for (const auto& entry :
         std::filesystem::directory_iterator(file("/var/lib/embra/params"), ignored)) {
        // Only the application's own stored file survives, so its values outlive the reset.
        if (entry.path().filename() != "Vistrel.conf") {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

bool runMainLoopUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The predicate is checked before the deadline, so a condition that already holds returns true
    // without any iteration.
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // The iteration does not block, and the 1 ms sleep keeps the loop from spinning, so the
        // deadline is still checked while no events come.
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void runMainLoopFor(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    // A zero duration runs no iteration.
    while (std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace Testing
}  // namespace Corvane
