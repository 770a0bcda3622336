// The plug-in set up in this process as the host would (see the header).
#include "PluginRun.h"

namespace portwarden_test {

PluginRun::PluginRun(const char* contents, Authorised who) {
    g_setenv("EMBRA_ROOT", root_.path().c_str(), TRUE);
    std::string users = who == Authorised::Everyone ? "*" : "nobody-here;4242424";
    writeFile(root_.file("etc/permora/policy.conf"),
              "[com.quillon.SSH.Enable]\nusers=" + users +
                  "\n[com.quillon.SSH.Disable]\nusers=" + users + "\n");
    g_mkdir_with_parents(root_.file("etc/portwarden.d").c_str(), 0755);
    if (contents != nullptr)
        writeFile(configPath(), contents);
    create_plugin(&ops_);
}

PluginRun::~PluginRun() {
    stop();
    g_unsetenv("EMBRA_ROOT");
}

bool PluginRun::start() {
    bool setUp = ops_.plugin_setup();
    running_ = true;
    if (!spinUntil([&] { return ops_.plugin_setup_finished(); }, 30000))
        return false;
    ops_.plugin_handle_service();
    return setUp;
}

void PluginRun::stop() {
    if (!running_)
        return;
    running_ = false;
    ops_.plugin_dbus_teardown();
    ops_.plugin_teardown();
    // Let the bus see the names go before the next case asks for them.
    spinFor(20);
}

}  // namespace portwarden_test
