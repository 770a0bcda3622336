// Runs the real res_finder program against temporary platform roots.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// exitStatus stays -1 when spawning fails or the program does not exit normally.
struct RunResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

class ResFinder : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own empty root in the system temporary folder.
        root_ = g_dir_make_tmp("res_finder-XXXXXX", nullptr);
        ASSERT_NE(root_, nullptr);
    }
    void TearDown() override {
        // Removed through the shell; the root path is single-quoted.
        std::string cmd = std::string("rm -rf '") + root_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        g_free(root_);
    }
    void writeConf(const std::string& text) {
        // ROOT/etc/embra/platform.conf; the configured cases pass only if this is the file the
        // program reads under EMBRA_ROOT.
        g_autofree gchar* dir = g_build_filename(root_, "etc", "embra", nullptr);
        ASSERT_EQ(g_mkdir_with_parents(dir, 0755), 0);
        g_autofree gchar* file = g_build_filename(dir, "platform.conf", nullptr);
        ASSERT_TRUE(g_file_set_contents(file, text.c_str(), -1, nullptr));
    }
    RunResult run(const char* arg) {
        // RES_FINDER_BIN names the program; without it the test fails here and the spawn fails
        // too.
        const char* bin = g_getenv("RES_FINDER_BIN");
        EXPECT_NE(bin, nullptr);
        // The child inherits the test's environment with EMBRA_ROOT replaced by this test's root.
        gchar** env = g_environ_setenv(g_get_environ(), "EMBRA_ROOT", root_, TRUE);
        const gchar* argv[] = {bin, arg, nullptr};
        gchar* out = nullptr;
        gchar* err = nullptr;
        gint wait = 0;
        RunResult r;
        GError* error = nullptr;
        // Without G_SPAWN_SEARCH_PATH the program is not searched in PATH, so RES_FINDER_BIN must
        // be a path.
        if (g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_DEFAULT, nullptr, nullptr,
                         &out, &err, &wait, &error)) {
            // A program killed by a signal reports -1.
            r.exitStatus = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
        } else {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        r.out = out ? out : "";
        r.err = err ? err : "";
        g_free(out);
        g_free(err);
        g_strfreev(env);
        return r;
    }
    gchar* root_ = nullptr;
};

TEST_F(ResFinder, WithoutConfigurationPrintsTheDefaultSensor) {
    auto r = run("--max_resolution");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "1920x1080\n");
}

TEST_F(ResFinder, PrintsTheConfiguredSensor) {
    // Other groups are ignored; only [sensor] max_resolution is read.
    writeConf("[http]\nport=0\n[sensor]\nmax_resolution=2592x1944\n");
    auto r = run("--max_resolution");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "2592x1944\n");
}

TEST_F(ResFinder, ConfigurationWithoutSensorKeyUsesTheDefault) {
    writeConf("[http]\nport=8080\n");
    EXPECT_EQ(run("--max_resolution").out, "1920x1080\n");
}

TEST_F(ResFinder, RefusesInvalidConfiguredResolutions) {
    // Each value is refused for one reason: "0x0" is below 1, "1920" has one part, "x1080" and
    // "1920x" have an empty part, "-5x10" and "axb" are not unsigned numbers, "1920x1080x3" has
    // three parts, and "99999x10" exceeds 65535.
    for (const char* bad :
         {"0x0", "1920", "x1080", "1920x", "-5x10", "1920x1080x3", "axb", "99999x10"}) {
        writeConf(std::string("[sensor]\nmax_resolution=") + bad + "\n");
        auto r = run("--max_resolution");
        EXPECT_EQ(r.exitStatus, 1) << bad;
        EXPECT_EQ(r.out, "") << bad;
        EXPECT_NE(r.err.find("invalid max_resolution"), std::string::npos) << bad;
    }
}

TEST_F(ResFinder, UsageErrorWithoutTheOption) {
    // Any argument other than --max_resolution gives status 2 and nothing on stdout.
    auto r = run("--help");
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.out, "");
}

}  // namespace
