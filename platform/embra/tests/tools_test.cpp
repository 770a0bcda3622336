// The command-line tools: embra-install into a root, embra-platform serving it, embra-param using
// it.
#include "TestSupport.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

using namespace embra_test;

namespace {

// Result of one tool run: status is the exit code, or -1 when the child died from a signal or
// could not be spawned; out and err hold everything it wrote to stdout and stderr.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs a tool to completion with EMBRA_ROOT set to the test root and EMBRA_HTTP_PORT removed, so
// the tool cannot pick up a port from the test runner's environment and must use --port or the
// port file in the root. A spawn failure is recorded as a test failure rather than an abort, and
// the returned status then stays -1.
ToolRun run(std::vector<std::string> args, const std::string& root) {
    gchar** env = g_environ_setenv(g_get_environ(), "EMBRA_ROOT", root.c_str(), TRUE);
    env = g_environ_unsetenv(env, "EMBRA_HTTP_PORT");
    // argv points into the strings of args, which is taken by value and so lives until the spawn
    // returns; args must not change size while argv is in use.
    std::vector<gchar*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar *out = nullptr, *err = nullptr;
    gint wait = 0;
    ToolRun r;
    GError* error = nullptr;
    if (g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                     &wait, &error)) {
        // A child killed by a signal reports -1, a status no test expects.
        r.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    } else {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    // Both are null when the spawn failed; empty strings keep the tests' comparisons well defined.
    r.out = out ? out : "";
    r.err = err ? err : "";
    g_free(out);
    g_free(err);
    g_strfreev(env);
    return r;
}

// Reads the path of a built tool from the environment; an unset variable fails the current test
// and gives an empty path, which then makes the spawn fail.
std::string bin(const char* var) {
    const char* v = g_getenv(var);
    EXPECT_NE(v, nullptr) << var;
    return v ? v : "";
}

// Each test gets a fresh temporary root (root_) and a package directory holding package.conf,
// param.conf and an executable stub named vistrel; TearDown stops any platform still running
// before it deletes the package directory.
class Tools : public ::testing::Test {
protected:
    void SetUp() override {
        gchar* dir = g_dir_make_tmp("embra-pkg-XXXXXX", nullptr);
        package_ = dir;
        g_free(dir);
        // Sensitivity defaults to 50 within 1..100, and Label to front; the values the tests below
        // expect come from here.
        writePackage("Sensitivity=\"50\" type=\"int:min=1;max=100\"\nLabel=\"front\"\n");
        ASSERT_TRUE(g_file_set_contents((package_ + "/vistrel").c_str(), "#!/bin/sh\nexit 0\n", -1,
                                        nullptr));
        // Without the execute bit the check that the installed copy is executable would fail.
        chmod((package_ + "/vistrel").c_str(), 0755);
    }
    void TearDown() override {
        stopPlatform();
        // package_ comes from g_dir_make_tmp with a fixed template, so it holds no single quote
        // that would break the shell quoting.
        std::string cmd = "rm -rf '" + package_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // package.conf always names the app Vistrel, so every install lands in
    // /usr/local/packages/Vistrel.
    void writePackage(const std::string& paramConf) {
        ASSERT_TRUE(g_file_set_contents((package_ + "/package.conf").c_str(),
                                        "APPNAME=\"Vistrel\"\nAPPID=\"1\"\nAPPMAJORVERSION=\"1\"\n",
                                        -1, nullptr));
        ASSERT_TRUE(g_file_set_contents((package_ + "/param.conf").c_str(), paramConf.c_str(), -1,
                                        nullptr));
    }
    // Starts embra-platform and reads the port from its announcement line.
    guint16 startPlatform() {
        // Port 0 lets the platform choose a free port and announce it; the platform is left
        // running with its pid in platform_, and 0 is returned when the spawn fails.
        gchar** env = g_environ_setenv(g_get_environ(), "EMBRA_ROOT", root_.path().c_str(), TRUE);
        env = g_environ_setenv(env, "EMBRA_HTTP_PORT", "0", TRUE);
        std::string exe = bin("EMBRA_PLATFORM_BIN");
        gchar* argv[] = {exe.data(), nullptr};
        gint out = -1;
        GError* error = nullptr;
        // G_SPAWN_DO_NOT_REAP_CHILD keeps the pid waitable, so stopPlatform can collect the exit
        // status with waitpid.
        gboolean ok =
            g_spawn_async_with_pipes(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                     nullptr, &platform_, nullptr, &out, nullptr, &error);
        g_strfreev(env);
        if (!ok) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return 0;
        }
        std::string line;
        pollfd p{out, POLLIN, 0};
        // Reads until the first newline, giving up after 5 seconds without data or when the pipe
        // closes; bytes past the newline may be read too, and atoi ignores them.
        while (line.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0) {
            char c[256];
            ssize_t n = read(out, c, sizeof c);
            if (n <= 0)
                break;
            line.append(c, static_cast<size_t>(n));
        }
        close(out);
        const std::string prefix = "embra-http: listening on http://127.0.0.1:";
        EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        // atoi stops at the first non-digit, so a line ending in ":41523\n" gives 41523; on a
        // wrong prefix the test already failed and the number is meaningless.
        return static_cast<guint16>(std::atoi(line.c_str() + prefix.size()));
    }
    void stopPlatform() {
        // Does nothing when no platform runs, so TearDown may call it after a test has already
        // stopped it; the platform must exit with status 0 on SIGTERM.
        if (platform_ <= 0)
            return;
        kill(platform_, SIGTERM);
        int status = 0;
        waitpid(platform_, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        platform_ = -1;
    }
    ToolRun param(std::vector<std::string> args) {
        args.insert(args.begin(), bin("EMBRA_PARAM_BIN"));
        return run(args, root_.path());
    }

    TempRoot root_;
    std::string package_;
    // -1 while no platform is running.
    GPid platform_ = -1;
};

TEST_F(Tools, InstallPutsThePackageIntoTheRootAndCreatesItsParameters) {
    ToolRun r = run({bin("EMBRA_INSTALL_BIN"), package_}, root_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* f : {"package.conf", "param.conf", "vistrel"})
        EXPECT_TRUE(g_file_test(root_.file(std::string("/usr/local/packages/Vistrel/") + f).c_str(),
                                G_FILE_TEST_EXISTS))
            << f;
    EXPECT_TRUE(g_file_test(root_.file("/usr/local/packages/Vistrel/vistrel").c_str(),
                            G_FILE_TEST_IS_EXECUTABLE));
    // Installing also creates the platform files of the root: the defaults file mentions ProdNbr
    // and platform.conf has a [sensor] section.
    EXPECT_NE(root_.read("/etc/embra/param-defaults.conf").find("ProdNbr"), std::string::npos);
    EXPECT_NE(root_.read("/etc/embra/platform.conf").find("[sensor]"), std::string::npos);

    guint16 port = startPlatform();
    ASSERT_NE(port, 0);
    std::string p = std::to_string(port);
    // The root.GROUP.NAME form; 50 is the param.conf default.
    EXPECT_EQ(param({"--port", p, "get", "root.Vistrel.Sensitivity"}).out, "50\n");
    ToolRun set = param({"--port", p, "set", "root.Vistrel.Sensitivity", "70"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "70\n");
    // The GROUP NAME VALUE form; 170 lies outside 1..100, so the platform answers 400 and the tool
    // exits 1 with the status in stderr.
    ToolRun refused = param({"--port", p, "set", "Vistrel", "Sensitivity", "170"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("400"), std::string::npos) << refused.err;
    // An unknown name gives 404 and exit 1.
    ToolRun missing = param({"--port", p, "get", "root.Vistrel.Nope"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("404"), std::string::npos) << missing.err;
    // Without --port the tool finds the running platform through the root.
    EXPECT_EQ(param({"list", "Vistrel"}).out, "Label = front\nSensitivity = 70\n");
    // Parameters the platform defines itself, not the package, are served too.
    EXPECT_EQ(param({"get", "Image.I0.Appearance", "Resolution"}).out, "1920x1080\n");
    // An unknown command is a usage error with exit 2.
    EXPECT_EQ(param({"bogus"}).status, 2);
    stopPlatform();

    // Reinstalling keeps the values; --reset puts them back to the declared ones.
    writePackage("Sensitivity=\"50\" type=\"int:min=1;max=100\"\nNewOne=\"x\"\n");
    ASSERT_EQ(run({bin("EMBRA_INSTALL_BIN"), package_}, root_.path()).status, 0);
    port = startPlatform();
    EXPECT_EQ(param({"--port", std::to_string(port), "list", "Vistrel"}).out,
              "NewOne = x\nSensitivity = 70\n");
    stopPlatform();
    // With --reset, Sensitivity returns to its declared 50.
    ASSERT_EQ(run({bin("EMBRA_INSTALL_BIN"), "--reset", package_}, root_.path()).status, 0);
    port = startPlatform();
    EXPECT_EQ(param({"--port", std::to_string(port), "get", "root.Vistrel.Sensitivity"}).out,
              "50\n");
}

TEST_F(Tools, InstallRefusesBrokenPackages) {
    // A default of 500 breaks the declared 1..100 range; the install must exit 1, name the
    // parameter, and create nothing under the packages directory.
    writePackage("Sensitivity=\"500\" type=\"int:min=1;max=100\"\n");
    ToolRun r = run({bin("EMBRA_INSTALL_BIN"), package_}, root_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Sensitivity"), std::string::npos) << r.err;
    EXPECT_FALSE(
        g_file_test(root_.file("/usr/local/packages/Vistrel").c_str(), G_FILE_TEST_EXISTS));
    // An APPNAME with a path component must be refused, so an install cannot write outside the
    // packages directory.
    ASSERT_TRUE(g_file_set_contents((package_ + "/package.conf").c_str(), "APPNAME=\"../evil\"\n",
                                    -1, nullptr));
    EXPECT_EQ(run({bin("EMBRA_INSTALL_BIN"), package_}, root_.path()).status, 1);
    // A missing package directory exits 1; no arguments at all is a usage error with exit 2.
    EXPECT_EQ(run({bin("EMBRA_INSTALL_BIN"), package_ + "/nope"}, root_.path()).status, 1);
    EXPECT_EQ(run({bin("EMBRA_INSTALL_BIN")}, root_.path()).status, 2);
}

TEST_F(Tools, SceneCommandWritesTheControlTheSceneReads) {
    const std::string scene = bin("EMBRA_PLATFORM_BIN");
    // With no control file yet, the bare command prints clear.
    EXPECT_EQ(run({scene, "scene"}, root_.path()).out, "clear\n");
    const std::pair<std::vector<std::string>, std::string> commands[] = {
        {{"cover"}, "cover\n"}, {{"partial", "40"}, "partial 40\n"},
        {{"blur"}, "blur\n"},   {{"dark"}, "dark\n"},
        {{"clear"}, "clear\n"},
    };
    // Each accepted control is written to /run/embra/scene as one line and read back unchanged by
    // the bare command.
    for (const auto& [words, line] : commands) {
        std::vector<std::string> args = {scene, "scene"};
        args.insert(args.end(), words.begin(), words.end());
        ToolRun r = run(args, root_.path());
        EXPECT_EQ(r.status, 0) << line << r.err;
        EXPECT_EQ(root_.read("/run/embra/scene"), line);
        EXPECT_EQ(run({scene, "scene"}, root_.path()).out, line);
    }
    // Refused commands leave the control as it was.
    ASSERT_EQ(run({scene, "scene", "cover"}, root_.path()).status, 0);
    // A missing number, 101 out of range, two numbers, an unknown word and an extra word: each
    // must exit 2 and print usage.
    for (const std::vector<std::string>& words : {std::vector<std::string>{"partial"},
                                                  {"partial", "101"},
                                                  {"partial", "4", "2"},
                                                  {"fog"},
                                                  {"cover", "now"}}) {
        std::vector<std::string> args = {scene, "scene"};
        args.insert(args.end(), words.begin(), words.end());
        ToolRun r = run(args, root_.path());
        EXPECT_EQ(r.status, 2) << words[0];
        EXPECT_NE(r.err.find("usage"), std::string::npos) << r.err;
    }
    EXPECT_EQ(root_.read("/run/embra/scene"), "cover\n");
    // Refused commands leave no temporary .new file behind.
    EXPECT_FALSE(g_file_test(root_.file("/run/embra/scene.new").c_str(), G_FILE_TEST_EXISTS));
    // Any first word other than scene is a usage error.
    EXPECT_EQ(run({scene, "bogus"}, root_.path()).status, 2);
}

// A reinstall must overwrite files under html with their new content.
TEST_F(Tools, InstallCopiesTheHtmlFolder) {
    ASSERT_EQ(g_mkdir_with_parents((package_ + "/html").c_str(), 0755), 0);
    ASSERT_TRUE(
        g_file_set_contents((package_ + "/html/index.html").c_str(), "<p>v1</p>", -1, nullptr));
    ASSERT_EQ(run({bin("EMBRA_INSTALL_BIN"), package_}, root_.path()).status, 0);
    EXPECT_EQ(root_.read("/usr/local/packages/Vistrel/html/index.html"), "<p>v1</p>");
    ASSERT_TRUE(
        g_file_set_contents((package_ + "/html/index.html").c_str(), "<p>v2</p>", -1, nullptr));
    ASSERT_EQ(run({bin("EMBRA_INSTALL_BIN"), package_}, root_.path()).status, 0);
    EXPECT_EQ(root_.read("/usr/local/packages/Vistrel/html/index.html"), "<p>v2</p>");
}

}  // namespace
