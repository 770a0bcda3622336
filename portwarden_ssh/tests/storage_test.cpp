// The settings file and the setting without a bus: parsing, writing, failed writes, the
// precondition checks, and a service that cannot be reached.
#include <gtest/gtest.h>

#include <string>

#include "PortwardenTestSupport.h"
#include "settler_test_fault.h"

extern "C" {
#include "ssh_dbus.h"
#include "ssh_log.h"
#include "ssh_manager.h"
#include "ssh_storage.h"
#include "ssh_util.h"
}

using namespace portwarden_test;

namespace {

// The one property handed to every setup here, with "no" as its default; a parse case that leaves
// Enabled unset expects this value back.
const SshProperty kEnabled = {SSH_PROPERTY_ENABLED, const_cast<gchar*>("Enabled"),
                              const_cast<gchar*>("no")};
// ssh_storage_setup takes a list ended by a null pointer, so the nullptr closes the list.
const SshProperty* const kInitial[] = {&kEnabled, nullptr};
// LogCapture::contains compares whole messages, so this has to be the storage's message word for
// word.
const char kInvalidValueLog[] = "[SSH] Invalid value of SSH enabled encountered in storage";

// Each test gets a fresh folder and a log capture, and TearDown passes storage_ to
// ssh_storage_teardown even when setup failed or never ran, which leaves it null.
class StorageTest : public ::testing::Test {
protected:
    // The config sits in a subfolder that exists only once a test writes the file;
    // MissingFolderFailsTheWriteAndKeepsTheValue depends on that.
    std::string path() const { return dir_.file("portwarden.d/ssh.conf"); }
    SshStorage* setup(GError** error) {
        return storage_ = ssh_storage_setup(path().c_str(), kInitial, error);
    }
    void TearDown() override { ssh_storage_teardown(storage_); }

    TempDir dir_;
    // Created with the fixture, so messages logged during setup and the manager calls are captured
    // too.
    LogCapture logs_;
    SshStorage* storage_ = nullptr;
};

struct ParseCase {
    const char* name;
    const char* contents;  // nullptr: no file
    // An explicit length is needed when the text holds a zero byte, where strlen would stop: in
    // binary_stops_at_zero_byte, 12 bytes of "Enabled=yes\n", 1 zero byte and 23 of the rest make
    // 36.
    size_t length;         // 0: up to the terminating zero
    const char* value;     // nullptr: setup fails with the invalid-line message
    bool enabled;
    bool invalidValueLogged;
};

// Together the rows fix the rules: only '#' in the first column starts a comment, trailing blanks
// and CR are trimmed but blanks after '=' are kept, the name must match exactly, the last Enabled
// line wins, and any other line without '=' fails the whole setup.
const ParseCase kParseCases[] = {
    {"missing_file_keeps_default", nullptr, 0, "no", false, false},
    {"yes", "Enabled=yes\n", 0, "yes", true, false},
    {"no", "Enabled=no\n", 0, "no", false, false},
    {"no_final_newline", "Enabled=yes", 0, "yes", true, false},
    {"comments_and_empty_lines", "# Enabled=no\n\nEnabled=yes\n\n", 0, "yes", true, false},
    {"blank_line_counts_as_empty", "   \t\nEnabled=yes\n", 0, "yes", true, false},
    {"tail_blanks_and_cr_trimmed", "Enabled=yes \t\r\n", 0, "yes", true, false},
    {"leading_blank_kept_so_invalid", "Enabled= yes  \n", 0, " yes", false, true},
    {"stored_true_is_invalid", "Enabled=true\n", 0, "true", false, true},
    {"empty_value_is_invalid", "Enabled=\n", 0, "", false, true},
    {"name_with_blank_ignored", "Enabled =yes\n", 0, "no", false, false},
    {"indented_comment_is_a_line", "Other=1\n #Enabled\n", 0, nullptr, false, false},
    {"unknown_names_ignored", "Other=1\nEnabled=yes\nMore=x\n", 0, "yes", true, false},
    {"value_keeps_later_equals", "Enabled=yes=no\n", 0, "yes=no", false, true},
    {"last_line_wins", "Enabled=yes\nEnabled=no\n", 0, "no", false, false},
    {"line_without_equals_fails", "Enabled\n", 0, nullptr, false, false},
    {"any_line_without_equals_fails", "Enabled=yes\ngarbage\n", 0, nullptr, false, false},
    {"binary_stops_at_zero_byte", "Enabled=yes\n\0garbage without equals\n", 36, "yes", true,
     false},
    {"binary_name_ignored", "\x01\xff=\xfe\x80\nEnabled=no", 0, "no", false, false},
};

class StorageParseTest : public StorageTest, public ::testing::WithParamInterface<ParseCase> {};

// Cases that expect failure check the error and stop; the others check the raw stored string, how
// the manager reads it, and the log.
TEST_P(StorageParseTest, ReadsTheFileOverTheDefaults) {
    const ParseCase& c = GetParam();
    // A length of 0 means the file is the text up to its terminating zero.
    if (c.contents != nullptr)
        writeFile(path(), std::string(c.contents, c.length ? c.length : strlen(c.contents)));
    g_autoptr(GError) error = nullptr;
    SshStorage* storage = setup(&error);
    if (c.value == nullptr) {
        ASSERT_EQ(storage, nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(g_error_matches(error, SSH_STORAGE_ERROR, SSH_STORAGE_ERROR_INVALID_LINE));
        EXPECT_EQ(std::string(error->message), "Invalid line in config file '" + path() + "'");
        // The domain's registered name is checked as well, so renaming the error quark would fail
        // here.
        EXPECT_EQ(g_quark_to_string(error->domain), std::string("SSH_STORAGE_ERROR"));
        return;
    }
    ASSERT_NE(storage, nullptr) << (error ? error->message : "");
    // The stored string comes back as it was read even when the value is invalid, for example "
    // yes" with its leading blank.
    EXPECT_STREQ(ssh_storage_get(storage, SSH_PROPERTY_ENABLED), c.value);
    SshManager* manager = ssh_manager_setup(storage);
    // By the table, only the exact strings "yes" and "no" are accepted; every other value reads as
    // disabled and is logged once.
    EXPECT_EQ(ssh_manager_get_enabled(manager), c.enabled);
    ssh_manager_teardown(manager);
    EXPECT_EQ(logs_.contains(kInvalidValueLog), c.invalidValueLogged) << logs_.all();
    if (c.invalidValueLogged) {
        // levelOf masks out the recursion and fatal flags, so the level is compared bare.
        EXPECT_EQ(logs_.levelOf(kInvalidValueLog), 256u);  // the plug-in's own level
    }
    // The invalid-value message must come at the plug-in's own level and not as a warning, and no
    // case may log a warning at all.
    EXPECT_TRUE(logs_.warnings().empty()) << logs_.all();
}

// The case names become gtest test names, so each must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, StorageParseTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 200000 lines of 59 bytes make about 11.8 MB before the final line, so the last Enabled=yes is
// read only if nothing caps or truncates the read; the comment's "Enabled=no" text must not count.
TEST_F(StorageTest, HugeFileIsReadToTheEnd) {
    std::string text;
    for (int i = 0; i < 200000; i++)
        text += "# a long comment line that only fills the file, Enabled=no\n";
    text += "Enabled=yes\n";
    writeFile(path(), text);
    g_autoptr(GError) error = nullptr;
    ASSERT_NE(setup(&error), nullptr);
    EXPECT_STREQ(ssh_storage_get(storage_, SSH_PROPERTY_ENABLED), "yes");
}

TEST_F(StorageTest, UnreadableFileFailsWithTheReadError) {
    // With a folder at the path, the read fails for a reason other than a missing file, so setup
    // must report READ instead of falling back to the defaults.
    g_mkdir_with_parents(path().c_str(), 0755);  // a folder where the file should be
    g_autoptr(GError) error = nullptr;
    EXPECT_EQ(setup(&error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, SSH_STORAGE_ERROR, SSH_STORAGE_ERROR_READ));
    // rfind(prefix, 0) == 0 checks only that the message starts with the prefix; the rest comes
    // from the failed read.
    EXPECT_EQ(std::string(error->message).rfind("Failed to read config file: ", 0), 0u)
        << error->message;
}

TEST_F(StorageTest, InitialPropertyWithoutValueFails) {
    // The second entry has the same id and name as kEnabled but no value, and that alone must make
    // setup fail.
    const SshProperty noValue = {SSH_PROPERTY_ENABLED, const_cast<gchar*>("Enabled"), nullptr};
    const SshProperty* const initial[] = {&kEnabled, &noValue, nullptr};
    g_autoptr(GError) error = nullptr;
    EXPECT_EQ(ssh_storage_setup(path().c_str(), initial, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->message, "Failed to intialize property list");
}

// A write keeps only the known properties: the comment and Other=1 are gone from the rewritten
// file.
TEST_F(StorageTest, ChangedValueRewritesTheWholeFile) {
    writeFile(path(), "# old comment\nEnabled=no\nOther=1\n");
    ASSERT_NE(setup(nullptr), nullptr);
    g_autoptr(GError) error = nullptr;
    ASSERT_TRUE(ssh_storage_set(storage_, SSH_PROPERTY_ENABLED, "yes", &error));
    EXPECT_EQ(readFile(path()), "Enabled=yes\n");
    EXPECT_STREQ(ssh_storage_get(storage_, SSH_PROPERTY_ENABLED), "yes");
    ASSERT_TRUE(ssh_storage_set(storage_, SSH_PROPERTY_ENABLED, "no", &error));
    EXPECT_EQ(readFile(path()), "Enabled=no\n");
    // Nothing but the file is left in its folder (no temporary files).
    g_autoptr(GDir) folder = g_dir_open(dir_.file("portwarden.d").c_str(), 0, nullptr);
    std::vector<std::string> names;
    // g_dir_read_name skips "." and "..", so only real entries are counted.
    while (const gchar* name = g_dir_read_name(folder))
        names.push_back(name);
    EXPECT_EQ(names, std::vector<std::string>{"ssh.conf"});
}

TEST_F(StorageTest, SameValueWritesNothing) {
    writeFile(path(), "# kept as it is\nEnabled=yes\n");
    ASSERT_NE(setup(nullptr), nullptr);
    // An unchanged inode together with the untouched comment shows the file was neither rewritten
    // nor replaced.
    ino_t before = inodeOf(path());
    ASSERT_TRUE(ssh_storage_set(storage_, SSH_PROPERTY_ENABLED, "yes", nullptr));
    EXPECT_EQ(inodeOf(path()), before);
    EXPECT_EQ(readFile(path()), "# kept as it is\nEnabled=yes\n");
}

TEST_F(StorageTest, FailedWriteKeepsTheOldValueInMemoryAndOnDisk) {
    writeFile(path(), "Enabled=no\n");
    ASSERT_NE(setup(nullptr), nullptr);
    g_autoptr(GError) error = nullptr;
    gboolean stored;
    {
        settler_test::WritesRefused refused;
        ASSERT_TRUE(refused.active());
        stored = ssh_storage_set(storage_, SSH_PROPERTY_ENABLED, "yes", &error);
    }
    EXPECT_FALSE(stored);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, SSH_STORAGE_ERROR, SSH_STORAGE_ERROR_WRITE));
    EXPECT_EQ(std::string(error->message).rfind("Failed to write config file: ", 0), 0u);
    // The value in memory changes only after a successful write.
    EXPECT_STREQ(ssh_storage_get(storage_, SSH_PROPERTY_ENABLED), "no");
    EXPECT_EQ(readFile(path()), "Enabled=no\n");
}

TEST_F(StorageTest, MissingFolderFailsTheWriteAndKeepsTheValue) {
    // Setup succeeds with neither file nor folder, but the write fails, so the storage does not
    // create the folder.
    ASSERT_NE(setup(nullptr), nullptr);  // no file and no folder
    g_autoptr(GError) error = nullptr;
    EXPECT_FALSE(ssh_storage_set(storage_, SSH_PROPERTY_ENABLED, "yes", &error));
    EXPECT_STREQ(ssh_storage_get(storage_, SSH_PROPERTY_ENABLED), "no");
    EXPECT_EQ(readFile(path()), "<missing>");
}

// Without a reachable unit service the setting is still stored and announced, but the caller
// learns that the unit did not follow.
TEST_F(StorageTest, UnreachableServiceFailsTheChangeButKeepsAndAnnouncesIt) {
    // A socket path inside the temp folder that nothing listens on, so every connection to the
    // system bus fails.
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_.file("no-bus")).c_str(), TRUE);
    writeFile(path(), "Enabled=no\n");
    ASSERT_NE(setup(nullptr), nullptr);
    SshManager* manager = ssh_manager_setup(storage_);
    int told = 0;
    SshSubscription* subscription = ssh_manager_props_changed_subscribe(
        manager,
        [](const gint* ids, guint n, gpointer data) {
            ASSERT_EQ(n, 1u);
            EXPECT_EQ(ids[0], SSH_PROPERTY_ENABLED);
            ++*static_cast<int*>(data);
        },
        &told);
    // FALSE because the unit could not be started, although the file and the subscriber are both
    // updated.
    EXPECT_FALSE(ssh_manager_set_enabled(manager, TRUE));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(readFile(path()), "Enabled=yes\n");
    bool logged = false;
    std::string all = logs_.all();
    // Only the start of the message is fixed; the error text after it depends on how the
    // connection failed.
    logged = all.find(
                 "[SSH] Failed to start service 'sshd.socket': PolicyKitSystem "
                 "'StartService' error: ") != std::string::npos;
    EXPECT_TRUE(logged) << all;
    ssh_manager_props_changed_unsubscribe(manager, subscription);
    // Still FALSE since the service stays unreachable, but with the subscription gone, told stays
    // at 1.
    EXPECT_FALSE(ssh_manager_set_enabled(manager, FALSE));
    EXPECT_EQ(told, 1);
    ssh_manager_teardown(manager);
    // Unset so later tests do not inherit the dead bus address.
    g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// Every entry point checks its arguments the GLib way: a warning naming the function and the
// argument, and a FALSE or NULL answer.
TEST(PreconditionTest, NullArgumentsAreRefusedWithTheGlibWarning) {
    struct Case {
        const char* function;
        const char* check;
        std::function<bool()> call;  // true when the answer was FALSE/NULL
    };
    // Each call passes null only in the argument whose check it names, so that check is the first
    // to fire.
    const Case cases[] = {
        {"ssh_storage_setup", "path != NULL",
         [] { return ssh_storage_setup(nullptr, kInitial, nullptr) == nullptr; }},
        {"ssh_storage_get", "storage != NULL",
         [] { return ssh_storage_get(nullptr, 1) == nullptr; }},
        {"ssh_storage_set", "storage != NULL",
         [] { return !ssh_storage_set(nullptr, 1, "yes", nullptr); }},
        {"ssh_manager_setup", "storage != NULL",
         [] { return ssh_manager_setup(nullptr) == nullptr; }},
        {"ssh_manager_set_enabled", "manager != NULL",
         [] { return !ssh_manager_set_enabled(nullptr, TRUE); }},
        {"ssh_util_service_start", "unit != NULL",
         [] { return !ssh_util_service_start(nullptr, nullptr); }},
        {"ssh_util_service_stop", "unit != NULL",
         [] { return !ssh_util_service_stop(nullptr, nullptr); }},
        {"ssh_dbus_own_name", "ctx != NULL",
         [] { return !ssh_dbus_own_name(nullptr, "a.b", FALSE, nullptr, nullptr, nullptr); }},
        {"ssh_dbus_emit_property_changed_signal", "ctx != NULL",
         [] { return !ssh_dbus_emit_property_changed_signal(nullptr, "/", nullptr, nullptr); }},
        {"ssh_dbus_call_sync", "bus_name != NULL",
         [] { return ssh_dbus_call_sync(nullptr, "/", "a.b", "C", nullptr, nullptr) == nullptr; }},
    };
    for (const auto& c : cases) {
        // A capture per case, so a message from an earlier case cannot satisfy a later one.
        LogCapture logs;
        EXPECT_TRUE(c.call()) << c.function;
        // The text GLib's g_return_val_if_fail logs, e.g. "ssh_storage_get: assertion 'storage !=
        // NULL' failed".
        std::string expected = std::string(c.function) + ": assertion '" + c.check + "' failed";
        EXPECT_TRUE(logs.contains(expected)) << c.function << ":\n" << logs.all();
    }
}

}  // namespace
