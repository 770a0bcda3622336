// The plug-in set up in this process as the host would, on a platform root of its own.
#pragma once

#include <string>

#include "PortwardenTestSupport.h"
#include "portwarden_plugin.h"

extern "C" void create_plugin(PortwardenPluginOps* ops);

namespace portwarden_test {

// Who may call Enable and Disable in the policy the fixture writes.
enum class Authorised { Everyone, NoOne };

class PluginRun {
public:
    // contents: the ssh.conf to start from (nullptr: none).
    explicit PluginRun(const char* contents = "Enabled=no\n",
                       Authorised who = Authorised::Everyone);
    ~PluginRun();
    // plugin_setup, then the loop until plugin_setup_finished, then plugin_handle_service.
    bool start();
    void stop();
    std::string configPath() const { return root_.file("etc/portwarden.d/ssh.conf"); }
    const PortwardenPluginOps& ops() const { return ops_; }
    const TempDir& root() const { return root_; }

private:
    TempDir root_;
    PortwardenPluginOps ops_{};
    bool running_ = false;
};

}  // namespace portwarden_test
