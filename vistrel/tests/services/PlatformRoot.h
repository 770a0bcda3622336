// A private platform root for one test (EMBRA_ROOT) with the application package installed, and
// main-loop helpers.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "ServicesTestSupport.h"

namespace Corvane {
namespace Testing {

// The package declarations used by the platform-service tests.
extern const char* const VISTREL_PARAM_CONF;

class PlatformRoot {
public:
    // Sets EMBRA_ROOT to a fresh folder and installs the "Vistrel" package with paramConf.
    explicit PlatformRoot(const std::string& paramConf = VISTREL_PARAM_CONF);
    ~PlatformRoot();

    const std::string& path() const { return folder_.path(); }
    // A fixed platform path ("/etc/embra/platform.conf") under this root; written with write().
    std::string file(const std::string& fixedPath) const { return path() + fixedPath; }
    std::string write(const std::string& fixedPath, const std::string& content) const;
    std::string read(const std::string& fixedPath) const;
    std::string paramConfPath() const { return file("/usr/local/packages/Vistrel/param.conf"); }
    // Replaces the platform groups' defaults and forgets every stored platform value.
    void setPlatformDefaults(const std::string& defaults) const;

private:
    TemporaryDirectory folder_;
};

// Iterates the default main context until the predicate holds (true) or the time runs out.
bool runMainLoopUntil(const std::function<bool()>& predicate,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Iterates the default main context for a while, to show that nothing (more) happens.
void runMainLoopFor(std::chrono::milliseconds duration);

}  // namespace Testing
}  // namespace Corvane
