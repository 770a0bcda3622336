// A bus whose policy refuses the legacy name: setup still finishes and the API object works.
#include <gtest/gtest.h>

#include "PluginRun.h"

using namespace portwarden_test;

namespace {

TEST(RefusedLegacyNameTest, SetupFinishesAndTheApiObjectWorks) {
    // This bus configuration does not let the plug-in own the legacy name, while the API name is
    // still allowed.
    PrivateBus bus("bus-refuses-legacy.conf");
    PolicyKitStandIn policykit;
    LogCapture logs;
    BusClient client;
    {
        PluginRun run("Enabled=no\n");
        ASSERT_TRUE(run.start()) << logs.all();
        EXPECT_TRUE(
            logs.contains("[SSH] D-Bus name lost: Lost or failed to own name "
                          "'com.quillon.SSH.Legacy' on system bus"))
            << logs.all();
        EXPECT_FALSE(client.nameHasOwner("com.quillon.SSH.Legacy"));
        // Enabling works through the API object even though the legacy name was never owned.
        CallResult enable = client.call("com.quillon.SSH", "/com/quillon/SSH", "com.quillon.SSH",
                                        "Enable", nullptr);
        EXPECT_TRUE(enable.ok()) << enable.errorName << ": " << enable.errorMessage;
        CallResult enabled =
            client.getProperty("com.quillon.SSH", "/com/quillon/SSH", "com.quillon.SSH", "Enabled");
        ASSERT_TRUE(enabled.ok());
        g_autoptr(GVariant) value = nullptr;
        g_variant_get(enabled.value, "(v)", &value);
        EXPECT_TRUE(g_variant_get_boolean(value));
        EXPECT_EQ(readFile(run.configPath()), "Enabled=yes\n");
        // The unit is stopped at start because the file says no, then started by the Enable call.
        EXPECT_EQ(policykit.takeCalls(), (std::vector<std::string>{"StopService sshd.socket",
                                                                   "StartService sshd.socket"}));
    }
    // Losing the legacy name must not be logged as a warning.
    EXPECT_TRUE(logs.warnings().empty()) << logs.all();
}

}  // namespace
