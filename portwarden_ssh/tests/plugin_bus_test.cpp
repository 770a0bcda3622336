// The plug-in on a real bus of its own, driven through a GDBus client as a caller would: both
// objects, authorisation, the unit service, the file, failures, bad input and early teardown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "PluginRun.h"
#include "settler_test_fault.h"

extern "C" {
#include "ssh_dbus_api.h"
#include "ssh_dbus_legacy.h"
#include "ssh_manager.h"
}

using namespace portwarden_test;

namespace {

const char kApiName[] = "com.quillon.SSH";
const char kApiPath[] = "/com/quillon/SSH";
const char kLegacyName[] = "com.quillon.SSH.Legacy";
const char kLegacyPath[] = "/com/quillon/SSH/Legacy";
const char kLegacyInterface[] = "com.quillon.Configuration.Legacy";
const char kFailed[] = "org.freedesktop.DBus.Error.Failed";

// One bus, one unit service and the process's shared system connection for the whole program.
struct Shared {
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<PolicyKitStandIn> policykit;
    GDBusConnection* system = nullptr;
};
Shared* shared;

class BusTest : public ::testing::Test {
public:
    // Earlier calls are drained and injected failures cleared, so every test starts with an empty
    // call log; the watches are added before the plug-in starts, so that start-up signals are
    // captured too.
    void SetUp() override {
        shared->policykit->takeCalls();
        shared->policykit->failMethods({});
        client_.watchPropertiesChanged(kApiPath);
        client_.watchPropertiesChanged(kLegacyPath);
    }

    bool apiEnabled() { return boolProperty(kApiName, kApiPath, kApiName); }
    bool legacyEnabled() { return boolProperty(kLegacyName, kLegacyPath, kLegacyInterface); }
    // Reads the property through Properties.Get, whose reply is "(v)"; on failure it records a
    // test failure and returns false.
    bool boolProperty(const char* name, const char* path, const char* interface) {
        CallResult result = client_.getProperty(name, path, interface, "Enabled");
        EXPECT_TRUE(result.ok()) << result.errorName << ": " << result.errorMessage;
        if (!result.ok())
            return false;
        g_autoptr(GVariant) inner = nullptr;
        g_variant_get(result.value, "(v)", &inner);
        return g_variant_get_boolean(inner);
    }
    CallResult callApi(const char* method) {
        return client_.call(kApiName, kApiPath, kApiName, method, nullptr);
    }
    CallResult sync() {
        return client_.call(kLegacyName, kLegacyPath, kLegacyInterface, "Sync", nullptr);
    }
    CallResult setLegacy(bool enabled) {
        return client_.setProperty(kLegacyName, kLegacyPath, kLegacyInterface, "Enabled",
                                   g_variant_new_boolean(enabled));
    }
    // The PropertiesChanged signals from path, waiting until count arrived.
    std::vector<std::string> signalsFrom(const char* path, size_t count) {
        // Collects signals until count have arrived or 5 s have passed, then keeps collecting for
        // another 30 ms, so an extra or duplicate signal shows up in the exact comparison; with a
        // count of 0 it only waits out that 30 ms window.
        std::vector<std::string> all;
        spinUntil(
            [&] {
                for (auto& s : client_.takeSignals(path))
                    all.push_back(s);
                return all.size() >= count;
            },
            5000);
        spinFor(30);  // and nothing more
        for (auto& s : client_.takeSignals(path))
            all.push_back(s);
        return all;
    }
    // This is the text the watcher records: the interface, each changed property with its value,
    // and the number of invalidated properties.
    static std::string apiSignal(bool enabled) {
        return std::string("com.quillon.SSH Enabled=") + (enabled ? "true" : "false") +
               " invalidated=0";
    }
    static std::string legacySignal(bool enabled) {
        return std::string("com.quillon.Configuration.Legacy Enabled=") +
               (enabled ? "true" : "false") + " invalidated=0";
    }
    // Taking the calls empties the log, so each call to this helper returns only the unit calls
    // made since the previous one.
    std::vector<std::string> calls() { return shared->policykit->takeCalls(); }
    void expectNoWarnings() { EXPECT_TRUE(logs_.warnings().empty()) << logs_.all(); }

    LogCapture logs_;
    BusClient client_;
};

using Calls = std::vector<std::string>;
using Signals = std::vector<std::string>;

TEST_F(BusTest, EnableAndDisableChangeSettingFileUnitAndTellBothObjects) {
    PluginRun run("Enabled=no\n");
    ASSERT_TRUE(run.start()) << logs_.all();
    EXPECT_EQ(calls(), Calls{"StopService sshd.socket"});  // brought in line at start

    struct Step {
        const char* method;
        bool enabled;
        const char* file;
        const char* call;
        const char* unit;
    };
    // Enable runs first and Disable second, so each step reverses the state left by the one before
    // and must write the file, call the unit service and signal.
    const Step steps[] = {
        {"Enable", true, "Enabled=yes\n", "StartService sshd.socket", "active"},
        {"Disable", false, "Enabled=no\n", "StopService sshd.socket", "inactive"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.method);
        CallResult result = callApi(step.method);
        ASSERT_TRUE(result.ok()) << result.errorName << ": " << result.errorMessage;
        // A successful call with no results returns an empty tuple.
        EXPECT_EQ(g_variant_n_children(result.value), 0u);
        EXPECT_EQ(apiEnabled(), step.enabled);
        EXPECT_EQ(legacyEnabled(), step.enabled);
        EXPECT_EQ(readFile(run.configPath()), step.file);
        EXPECT_EQ(calls(), Calls{step.call});
        EXPECT_EQ(shared->policykit->unitState("sshd.socket"), step.unit);
        // Each step must produce exactly one signal on each object, with the new value.
        EXPECT_EQ(signalsFrom(kApiPath, 1), Signals{apiSignal(step.enabled)});
        EXPECT_EQ(signalsFrom(kLegacyPath, 1), Signals{legacySignal(step.enabled)});
    }
    expectNoWarnings();
}

TEST_F(BusTest, UnauthorisedCallerIsRefusedWithTheLibraryMessage) {
    PluginRun run("Enabled=no\n", Authorised::NoOne);
    ASSERT_TRUE(run.start());
    // The start-up call is discarded, so the empty call list below covers only the refused calls.
    calls();
    for (const char* method : {"Enable", "Disable"}) {
        CallResult result = callApi(method);
        EXPECT_EQ(result.errorName, "org.freedesktop.DBus.Error.AccessDenied");
        // The message carries the caller's uid and the action id, which is the interface name
        // followed by the method, for example com.quillon.SSH.Enable.
        EXPECT_EQ(result.errorMessage, "User " + std::to_string(getuid()) +
                                           " is not allowed to perform action 'com.quillon.SSH." +
                                           method + "'");
    }
    EXPECT_FALSE(apiEnabled());
    EXPECT_EQ(readFile(run.configPath()), "Enabled=no\n");
    EXPECT_EQ(calls(), Calls{});
    EXPECT_EQ(signalsFrom(kApiPath, 0), Signals{});
}

TEST_F(BusTest, EnableWhenEnabledWritesNothingButStartsTheUnitAndSignals) {
    // The comment line marks the file: an unchanged value must leave it untouched, and the inode
    // comparison shows it was not replaced by a new file.
    PluginRun run("# kept\nEnabled=yes\n");
    ASSERT_TRUE(run.start());
    EXPECT_EQ(calls(), Calls{"StartService sshd.socket"});
    ino_t before = inodeOf(run.configPath());
    ASSERT_TRUE(callApi("Enable").ok());
    EXPECT_EQ(inodeOf(run.configPath()), before);
    EXPECT_EQ(readFile(run.configPath()), "# kept\nEnabled=yes\n");
    // Although the stored value is unchanged, the unit is started again and both objects still
    // signal.
    EXPECT_EQ(calls(), Calls{"StartService sshd.socket"});
    EXPECT_EQ(signalsFrom(kApiPath, 1), Signals{apiSignal(true)});
    EXPECT_EQ(signalsFrom(kLegacyPath, 1), Signals{legacySignal(true)});
}

TEST_F(BusTest, LegacyValueIsPendingUntilSync) {
    PluginRun run("Enabled=yes\n");
    ASSERT_TRUE(run.start());
    calls();
    // A legacy Set only records a pending value: the legacy object reads it back, while the API
    // value, the file, the unit and the API signals all stay as they were.
    ASSERT_TRUE(setLegacy(false).ok());
    EXPECT_FALSE(legacyEnabled());
    EXPECT_TRUE(apiEnabled());
    EXPECT_EQ(readFile(run.configPath()), "Enabled=yes\n");
    EXPECT_EQ(calls(), Calls{});
    EXPECT_EQ(signalsFrom(kApiPath, 0), Signals{});

    ASSERT_TRUE(sync().ok());
    EXPECT_FALSE(apiEnabled());
    EXPECT_FALSE(legacyEnabled());
    EXPECT_EQ(readFile(run.configPath()), "Enabled=no\n");
    EXPECT_EQ(calls(), Calls{"StopService sshd.socket"});
    EXPECT_EQ(signalsFrom(kLegacyPath, 1), Signals{legacySignal(false)});

    // Nothing pending: Sync does nothing.
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(calls(), Calls{});
    // The API's change is what the legacy object reports once nothing is pending.
    ASSERT_TRUE(callApi("Enable").ok());
    // Once nothing is pending, the legacy object reports the stored value, so it follows a change
    // made through the API.
    EXPECT_TRUE(legacyEnabled());
    expectNoWarnings();
}

// A unit that could not be started or stopped: the setting is stored and announced, and the
// caller is told it failed.
TEST_F(BusTest, FailedUnitChangeIsReportedToTheCaller) {
    struct Case {
        const char* start;
        const char* refused;
        std::function<CallResult(BusTest&)> call;
        const char* message;
        bool enabled;
        const char* log;
    };
    // The third case takes the legacy route: a Set followed by a Sync, which fails on the same
    // unit call.
    const Case cases[] = {
        {"Enabled=no\n", "StartService", [](BusTest& t) { return t.callApi("Enable"); },
         "Failed to enable SSH", true, "[SSH] Failed to start service 'sshd.socket': "},
        {"Enabled=yes\n", "StopService", [](BusTest& t) { return t.callApi("Disable"); },
         "Failed to disable SSH", false, "[SSH] Failed to stop service 'sshd.socket': "},
        {"Enabled=no\n", "StartService",
         [](BusTest& t) {
             EXPECT_TRUE(t.setLegacy(true).ok());
             return t.sync();
         },
         "Failed to sync legacy property 'Enabled'", true,
         "[SSH] Failed to start service 'sshd.socket': "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        PluginRun run(c.start);
        ASSERT_TRUE(run.start());
        // The failure is injected only after start, so the start-up unit call still succeeds.
        shared->policykit->failMethods({c.refused});
        calls();
        logs_.clear();
        CallResult result = c.call(*this);
        EXPECT_EQ(result.errorName, kFailed);
        EXPECT_EQ(result.errorMessage, c.message);
        EXPECT_EQ(apiEnabled(), c.enabled);
        // The new value is on disk and signalled even though the unit call failed, so storing
        // comes before the unit change.
        EXPECT_EQ(readFile(run.configPath()), c.enabled ? "Enabled=yes\n" : "Enabled=no\n");
        EXPECT_EQ(signalsFrom(kApiPath, 1), Signals{apiSignal(c.enabled)});
        EXPECT_NE(
            logs_.all().find(c.log + std::string("PolicyKitSystem '") + c.refused + "' error: "),
            std::string::npos)
            << logs_.all();
        shared->policykit->failMethods({});
        // The legacy signal from this case is drained so that it does not leak into the next case,
        // which uses the same client.
        signalsFrom(kLegacyPath, 1);
    }
}

// The legacy value stays pending when Sync fails and a later Sync applies it.
TEST_F(BusTest, FailedSyncKeepsThePendingValue) {
    PluginRun run("Enabled=no\n");
    ASSERT_TRUE(run.start());
    // The Set succeeds first; only the later Sync meets the refused StartService.
    ASSERT_TRUE(setLegacy(true).ok());
    shared->policykit->failMethods({"StartService"});
    CallResult failed = sync();
    EXPECT_EQ(failed.errorName, kFailed);
    EXPECT_TRUE(logs_.contains("[SSH] Failed to sync legacy property 'Enabled'")) << logs_.all();
    shared->policykit->failMethods({});
    // The failed attempt is drained, so the next check sees only the retry's call.
    calls();
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(calls(), Calls{"StartService sshd.socket"});
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(calls(), Calls{});  // no longer pending
}

// A write that fails leaves the old value in memory and on disk, whoever asked.
TEST_F(BusTest, FailedWriteKeepsTheOldValue) {
    struct Case {
        std::function<CallResult(BusTest&)> call;
        const char* message;
    };
    const Case cases[] = {
        {[](BusTest& t) { return t.callApi("Enable"); }, "Failed to enable SSH"},
        {[](BusTest& t) { return t.sync(); }, "Failed to sync legacy property 'Enabled'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        PluginRun run("Enabled=no\n");
        ASSERT_TRUE(run.start());
        ASSERT_TRUE(setLegacy(true).ok());
        calls();
        logs_.clear();
        // Writes are refused only while this object exists; it is reset straight after the call,
        // so the checks below can read the file.
        auto refused = std::make_unique<settler_test::WritesRefused>();
        ASSERT_TRUE(refused->active());
        CallResult result = c.call(*this);
        refused.reset();
        EXPECT_EQ(result.errorName, kFailed);
        EXPECT_EQ(result.errorMessage, c.message);
        // The API still reports the old value, so nothing was stored in memory either.
        EXPECT_FALSE(apiEnabled());
        EXPECT_TRUE(legacyEnabled());  // still pending
        EXPECT_EQ(readFile(run.configPath()), "Enabled=no\n");
        // There is no unit call, so a failed write stops the change before the service is touched.
        EXPECT_EQ(calls(), Calls{});
        EXPECT_EQ(signalsFrom(kApiPath, 0), Signals{});
        // The log names the value that could not be stored ("yes") and the write failure.
        EXPECT_NE(logs_.all().find("[SSH] Failed to store value of SSH enabled (yes): Failed to "
                                   "write config file: "),
                  std::string::npos)
            << logs_.all();
    }
}

TEST_F(BusTest, BadInputGetsTheBusErrorsAndNeverStopsTheService) {
    PluginRun run("Enabled=no\n");
    ASSERT_TRUE(run.start());
    struct Case {
        const char* name;
        const char* path;
        const char* interface;
        const char* method;
        GVariant* args;
        const char* error;
    };
    const char* props = "org.freedesktop.DBus.Properties";
    const char* invalid = "org.freedesktop.DBus.Error.InvalidArgs";
    const char* unknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
    // Covers arguments of the wrong type, unknown methods, paths and interfaces, unknown
    // properties, Properties calls with the wrong signature, a Set on the API's read-only
    // property, a legacy Set with the wrong value type, and the legacy interface asked for on the
    // API path.
    const Case cases[] = {
        {kApiName, kApiPath, kApiName, "Enable", g_variant_new("(s)", "x"), invalid},
        {kApiName, kApiPath, kApiName, "Reboot", nullptr, unknownMethod},
        {kApiName, "/com/quillon/SSH/Other", kApiName, "Enable", nullptr, unknownMethod},
        {kApiName, kApiPath, "com.quillon.Other", "Enable", nullptr, unknownMethod},
        {kApiName, kApiPath, props, "Get", g_variant_new("(ss)", kApiName, "Port"),
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {kApiName, kApiPath, props, "Get", g_variant_new("(i)", 3), unknownMethod},
        {kApiName, kApiPath, props, "Set",
         g_variant_new("(ssv)", kApiName, "Enabled", g_variant_new_boolean(TRUE)), invalid},
        {kLegacyName, kLegacyPath, props, "Set",
         g_variant_new("(ssv)", kLegacyInterface, "Enabled", g_variant_new_string("yes")), invalid},
        {kLegacyName, kLegacyPath, props, "Set",
         g_variant_new("(ssv)", kLegacyInterface, "Other", g_variant_new_boolean(TRUE)), invalid},
        {kLegacyName, kLegacyPath, props, "Set", g_variant_new("(sss)", "a", "b", "c"),
         unknownMethod},
        {kLegacyName, kLegacyPath, kLegacyInterface, "Sync", g_variant_new("(b)", TRUE), invalid},
        {kLegacyName, kLegacyPath, kLegacyInterface, "Apply", nullptr, unknownMethod},
        {kLegacyName, kApiPath, kLegacyInterface, "Sync", nullptr, unknownMethod},
    };
    for (const auto& c : cases) {
        CallResult result = client_.call(c.name, c.path, c.interface, c.method, c.args);
        EXPECT_EQ(result.errorName, c.error)
            << c.path << " " << c.interface << "." << c.method << ": " << result.errorMessage;
    }
    // None of the bad calls changed anything, and a valid call afterwards still works, so the
    // service kept running.
    EXPECT_FALSE(apiEnabled());
    EXPECT_FALSE(legacyEnabled());
    EXPECT_EQ(readFile(run.configPath()), "Enabled=no\n");
    ASSERT_TRUE(callApi("Enable").ok());
    EXPECT_TRUE(apiEnabled());
}

TEST_F(BusTest, ObjectsDescribeExactlyTheirMembers) {
    PluginRun run;
    ASSERT_TRUE(run.start());
    struct Case {
        const char* name;
        const char* path;
        const char* interface;
        std::vector<std::string> methods;
        const char* access;
    };
    const Case cases[] = {
        {kApiName, kApiPath, kApiName, {"Enable", "Disable"}, "read"},
        {kLegacyName, kLegacyPath, kLegacyInterface, {"Sync"}, "readwrite"},
    };
    for (const auto& c : cases) {
        CallResult result = client_.call(c.name, c.path, "org.freedesktop.DBus.Introspectable",
                                         "Introspect", nullptr);
        ASSERT_TRUE(result.ok()) << result.errorMessage;
        const gchar* xml = nullptr;
        g_variant_get(result.value, "(&s)", &xml);
        g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(xml, nullptr);
        ASSERT_NE(node, nullptr);
        GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, c.interface);
        ASSERT_NE(info, nullptr) << xml;
        std::vector<std::string> methods;
        for (GDBusMethodInfo** m = info->methods; m && *m; m++) {
            methods.push_back((*m)->name);
            // Every method must take no arguments and return nothing.
            EXPECT_TRUE((*m)->in_args == nullptr || (*m)->in_args[0] == nullptr);
            EXPECT_TRUE((*m)->out_args == nullptr || (*m)->out_args[0] == nullptr);
        }
        EXPECT_EQ(methods, c.methods);
        ASSERT_NE(info->properties, nullptr);
        ASSERT_NE(info->properties[0], nullptr);
        // Each interface declares exactly one property, Enabled, of type boolean.
        EXPECT_EQ(info->properties[1], nullptr);
        EXPECT_STREQ(info->properties[0]->name, "Enabled");
        EXPECT_STREQ(info->properties[0]->signature, "b");
        GDBusPropertyInfoFlags flags = info->properties[0]->flags;
        // The flags are mapped to a short label so a failure shows a readable value: the API
        // property is read-only and the legacy one is read-write.
        EXPECT_EQ(std::string(c.access), flags == (G_DBUS_PROPERTY_INFO_FLAGS_READABLE |
                                                   G_DBUS_PROPERTY_INFO_FLAGS_WRITABLE)
                                             ? "readwrite"
                                         : flags == G_DBUS_PROPERTY_INFO_FLAGS_READABLE ? "read"
                                                                                        : "other");
        // No signals may be declared on the interface itself.
        EXPECT_TRUE(info->signals == nullptr || info->signals[0] == nullptr);
    }
}

TEST_F(BusTest, LineWithoutEqualsFailsSetupAndRegistersNothing) {
    // A line with no '=' is invalid, so setup fails and neither bus name is ever owned.
    PluginRun run("Enabled\n");
    EXPECT_FALSE(run.start());
    EXPECT_TRUE(logs_.contains("[SSH] Storage setup failure: Invalid line in config file '" +
                               run.configPath() + "'"))
        << logs_.all();
    EXPECT_FALSE(client_.nameHasOwner(kApiName));
    EXPECT_FALSE(client_.nameHasOwner(kLegacyName));
}

// Huge and binary files as the plug-in meets them at start.
TEST_F(BusTest, HugeOrBinaryConfigIsReadOrRefusedWhole) {
    // 100000 lines of 35 bytes each make about 3.5 MB of comments before the single setting line.
    std::string huge;
    for (int i = 0; i < 100000; i++)
        huge += "# filler line of a very large file\n";
    huge += "Enabled=yes\n";
    std::string binary;
    for (int i = 0; i < 65536; i++)
        binary += static_cast<char>((i * 7919) % 251 + 1);  // no zero byte, bytes of every kind
    struct Case {
        const char* name;
        std::string contents;
        bool setUp;
        bool enabled;
    };
    const Case cases[] = {
        {"huge", huge, true, true},
        {"binary", binary, false, false},
        {"binary after a valid line", "Enabled=yes\n" + std::string("\0\x01\xff", 3) + binary, true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written here with exactly these bytes, so every case starts from the same
        // contents.
        PluginRun run(nullptr);
        writeFile(run.configPath(), c.contents);
        EXPECT_EQ(run.start(), c.setUp);
        EXPECT_EQ(client_.nameHasOwner(kApiName), c.setUp);
        if (c.setUp) {
            EXPECT_EQ(apiEnabled(), c.enabled);
        }
        // In every case, accepted or refused, the file is left byte for byte as it was.
        EXPECT_EQ(readFile(run.configPath()), c.contents);
    }
}

TEST_F(BusTest, UnloadablePolicyLeavesOnlyTheLegacyObject) {
    PluginRun run("Enabled=yes\n");
    // The policy file cannot be parsed, so the API object is not set up while the legacy object
    // still serves the stored value.
    writeFile(run.root().file("etc/permora/policy.conf"), "[unclosed\n");
    ASSERT_TRUE(run.start());
    EXPECT_NE(logs_.all().find("[SSH] Failed to initialize PERMORA library: "), std::string::npos);
    EXPECT_TRUE(logs_.contains("[SSH] D-Bus API setup failure"));
    EXPECT_FALSE(client_.nameHasOwner(kApiName));
    EXPECT_TRUE(legacyEnabled());
}

// Changes before an object's connection exists are not signalled on a missing connection.
TEST_F(BusTest, ChangeBeforeTheConnectionsExistSkipsTheSignals) {
    PluginRun run("Enabled=no\n");
    // The single initial property uses the header's id and name; the casts are needed only because
    // the struct's fields are non-const.
    static const SshProperty enabled = {SSH_PROPERTY_ENABLED, const_cast<gchar*>("Enabled"),
                                        const_cast<gchar*>("no")};
    static const SshProperty* const initial[] = {&enabled, nullptr};
    // The pieces are set up directly rather than through the plug-in, so the change below happens
    // before either object's connection exists.
    SshStorage* storage = ssh_storage_setup(run.configPath().c_str(), initial, nullptr);
    SshManager* manager = ssh_manager_setup(storage);
    SshDbusApi* api = ssh_dbus_api_setup(manager);
    SshDbusLegacy* legacy = ssh_dbus_legacy_setup(manager);
    ASSERT_NE(api, nullptr);
    ASSERT_NE(legacy, nullptr);
    EXPECT_TRUE(ssh_manager_set_enabled(manager, TRUE));
    for (const char* path : {kApiPath, kLegacyPath})
        EXPECT_TRUE(logs_.contains(std::string("[SSH] No connection to system bus, "
                                               "PropertiesChanged on '") +
                                   path + "' skipped"))
            << logs_.all();
    // Waits until both objects report setup finished before the property is read over the bus.
    EXPECT_TRUE(spinUntil([&] {
        return ssh_dbus_api_setup_finished(api) && ssh_dbus_legacy_setup_finished(legacy);
    }));
    EXPECT_TRUE(apiEnabled());
    // Teardown runs in reverse order of setup: the bus objects first, then the manager they use,
    // and the storage last.
    ssh_dbus_legacy_teardown(legacy);
    ssh_dbus_api_teardown(api);
    ssh_manager_teardown(manager);
    ssh_storage_teardown(storage);
    expectNoWarnings();
}

// The legacy object's own connection fails while the API object works: a change made through
// the API is signalled there and skipped, logged, for the legacy object.
TEST_F(BusTest, FailedLegacyConnectionDoesNotStopTheApiSignals) {
    PluginRun run("Enabled=no\n");
    // The real address is restored right after start, so only the connections made during start
    // see the socket path where nothing listens.
    std::string address = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + run.root().file("no-bus")).c_str(), TRUE);
    bool started = run.start();
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), TRUE);
    ASSERT_TRUE(started);
    EXPECT_NE(logs_.all().find("[SSH] Connection to system bus lost: "), std::string::npos)
        << logs_.all();
    EXPECT_FALSE(client_.nameHasOwner(kLegacyName));
    ASSERT_TRUE(callApi("Enable").ok());
    EXPECT_EQ(signalsFrom(kApiPath, 1), Signals{apiSignal(true)});
    EXPECT_TRUE(
        logs_.contains("[SSH] No connection to system bus, PropertiesChanged on "
                       "'/com/quillon/SSH/Legacy' skipped"))
        << logs_.all();
    expectNoWarnings();
}

// Torn down before its connections were made: the pending connections must leave the freed
// objects alone and nothing is registered afterwards.
TEST_F(BusTest, TeardownBeforeTheConnectionsAreMade) {
    PluginRun run("Enabled=no\n");
    PortwardenPluginOps ops = run.ops();
    // Setup is followed straight away by both teardowns, without spinning the main loop, so the
    // connections are still pending when the objects are freed.
    ASSERT_TRUE(ops.plugin_setup());
    ops.plugin_dbus_teardown();
    ops.plugin_teardown();
    // Spinning gives any pending connection callbacks time to run before the checks.
    spinFor(300);
    EXPECT_FALSE(client_.nameHasOwner(kApiName));
    EXPECT_FALSE(client_.nameHasOwner(kLegacyName));
    // The cancelled connections reach no state callback of the freed objects.
    EXPECT_EQ(logs_.all().find("[SSH] Connection to system bus lost"), std::string::npos)
        << logs_.all();
    expectNoWarnings();
}

}  // namespace

// The bus is started before the unit service and the system connection, and they are released in
// the opposite order, so the connection is closed before the bus goes away.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    Shared all;
    all.bus = std::make_unique<PrivateBus>("bus.conf");
    all.policykit = std::make_unique<PolicyKitStandIn>();
    // g_bus_get_sync returns the process-wide shared system connection, and holding a reference
    // keeps that same connection for every test.
    all.system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    shared = &all;
    int result = RUN_ALL_TESTS();
    g_clear_object(&all.system);
    all.policykit.reset();
    all.bus.reset();
    return result;
}
