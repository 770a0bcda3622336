// The plug-in as shipped: only create_plugin is exported, and the host runs it end to end on a
// bus of its own (start, call, SIGTERM, clean teardown).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <signal.h>

#include <set>

#include "PortwardenTestSupport.h"
#include "portwarden_plugin.h"

using namespace portwarden_test;

namespace {

// The global symbols a shared object defines, read from its dynamic symbol table.
std::set<std::string> definedDynamicSymbols(const std::string& path) {
    // The whole image is read into memory; anything shorter than an ELF header gives an empty set,
    // so the equality check in the test fails instead of reading past the buffer.
    std::string image = readFile(path);
    std::set<std::string> names;
    if (image.size() < sizeof(ElfW(Ehdr)))
        return names;
    const char* base = image.data();
    auto* header = reinterpret_cast<const ElfW(Ehdr)*>(base);
    auto* sections = reinterpret_cast<const ElfW(Shdr)*>(base + header->e_shoff);
    for (int i = 0; i < header->e_shnum; i++) {
        if (sections[i].sh_type != SHT_DYNSYM)
            continue;
        // A dynamic symbol section's sh_link gives the index of the string table section that
        // holds its symbol names.
        const char* strings = base + sections[sections[i].sh_link].sh_offset;
        auto* symbols = reinterpret_cast<const ElfW(Sym)*>(base + sections[i].sh_offset);
        // Entries have a fixed size, so for example a 96-byte section of 24-byte 64-bit entries
        // holds 4 symbols.
        size_t count = sections[i].sh_size / sizeof(ElfW(Sym));
        for (size_t s = 0; s < count; s++) {
            // The binding is the high four bits of st_info, and that layout is the same for 32-
            // and 64-bit objects.
            unsigned bind = ELF32_ST_BIND(symbols[s].st_info);
            // Undefined entries are imports and local symbols are not exported, so only defined
            // global or weak symbols count as part of the library's interface.
            if (symbols[s].st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK))
                names.insert(strings + symbols[s].st_name);
        }
    }
    return names;
}

TEST(PluginLibraryTest, ExportsOnlyCreatePlugin) {
    EXPECT_EQ(definedDynamicSymbols(PORTWARDEN_SSH_PLUGIN_PATH),
              std::set<std::string>{"create_plugin"});
    // RTLD_NOW resolves every import at load time, so an unresolved dependency fails here rather
    // than on the first call.
    void* handle = dlopen(PORTWARDEN_SSH_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_NE(dlsym(handle, "create_plugin"), nullptr);
    for (const char* hidden : {"plugin_setup", "ssh_manager_set_enabled", "ssh_storage_setup",
                               "ssh_dbus_own_name", "ssh_dbus_api_setup"})
        EXPECT_EQ(dlsym(handle, hidden), nullptr) << hidden;
    auto create = reinterpret_cast<PortwardenCreatePlugin>(dlsym(handle, "create_plugin"));
    PortwardenPluginOps ops;
    // Every field is filled with a non-zero byte pattern, so the null check on end passes only if
    // create_plugin writes that field itself.
    memset(&ops, 0xa5, sizeof ops);
    LogCapture logs;
    create(&ops);
    EXPECT_EQ(logs.levelOf("[SSH] Loading plugin"), unsigned(G_LOG_LEVEL_INFO));
    for (auto op : {(void*)ops.plugin_setup, (void*)ops.plugin_handle_service,
                    (void*)ops.plugin_setup_finished, (void*)ops.plugin_reserved,
                    (void*)ops.plugin_dbus_teardown, (void*)ops.plugin_teardown})
        EXPECT_NE(op, nullptr);
    EXPECT_EQ(ops.end, nullptr);
    dlclose(handle);
}

TEST(HostTest, RunsThePluginFromStartToSigterm) {
    PrivateBus bus("bus.conf");
    PolicyKitStandIn policykit;
    TempDir root;
    // The policy lists only the Enable action, for every user, so the Disable call further down is
    // expected to be denied.
    writeFile(root.file("etc/permora/policy.conf"), "[com.quillon.SSH.Enable]\nusers=*\n");
    writeFile(root.file("etc/portwarden.d/ssh.conf"), "Enabled=no\n");
    // The root is set only while the host is started, and removed again afterwards, so later tests
    // in this process do not see it.
    g_setenv("EMBRA_ROOT", root.path().c_str(), TRUE);
    std::vector<std::string> argv = emulatorPrefix();
    argv.insert(argv.end(), {PORTWARDEN_HOST_PATH, PORTWARDEN_SSH_PLUGIN_PATH});
    ChildProcess host(argv, true);
    g_unsetenv("EMBRA_ROOT");

    BusClient client;
    ASSERT_TRUE(spinUntil(
        [&] {
            return client.nameHasOwner("com.quillon.SSH") &&
                   client.nameHasOwner("com.quillon.SSH.Legacy");
        },
        60000))
        << host.stderrText();
    ASSERT_TRUE(spinUntil([&] { return policykit.unitState("sshd.socket") == "inactive"; }, 30000));
    // The file says Enabled=no, so the only start-up call is expected to be the one stopping the
    // socket unit.
    EXPECT_EQ(policykit.takeCalls(), std::vector<std::string>{"StopService sshd.socket"});

    CallResult enable =
        client.call("com.quillon.SSH", "/com/quillon/SSH", "com.quillon.SSH", "Enable", nullptr);
    EXPECT_TRUE(enable.ok()) << enable.errorName << ": " << enable.errorMessage;
    CallResult denied =
        client.call("com.quillon.SSH", "/com/quillon/SSH", "com.quillon.SSH", "Disable", nullptr);
    EXPECT_EQ(denied.errorName, "org.freedesktop.DBus.Error.AccessDenied");
    // Enable was allowed and Disable was denied, so the file and the unit both keep the enabled
    // state.
    EXPECT_EQ(readFile(root.file("etc/portwarden.d/ssh.conf")), "Enabled=yes\n");
    EXPECT_EQ(policykit.unitState("sshd.socket"), "active");

    // SIGTERM must produce exit status 0 within 60 s, and the two bus names must be released by
    // then.
    EXPECT_EQ(host.stop(SIGTERM, 60000), 0) << host.stderrText();
    EXPECT_FALSE(client.nameHasOwner("com.quillon.SSH"));
    EXPECT_FALSE(client.nameHasOwner("com.quillon.SSH.Legacy"));
    std::string log = host.stderrText();
    EXPECT_NE(log.find("portwarden-ssh: [SSH] Loading plugin"), std::string::npos) << log;
    EXPECT_NE(log.find("portwarden-host: stopped"), std::string::npos) << log;
}

}  // namespace
