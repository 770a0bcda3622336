// The parameter service against real files in a temporary platform root and the real main loop.
#include "IniFile.h"
#include "TestSupport.h"
#include "qx_parameter.h"

#include <signal.h>
#include <sys/wait.h>
#include <stdexcept>

#include <functional>
#include <vector>

using namespace embra_test;

namespace {

// The declared rules are an int range, an enum list, a bool and a float range. Label declares no
// type, yet a value with a newline is still refused below.
const char* const VISTREL_PARAMS =
    "Sensitivity=\"50\" type=\"int:min=1;max=100\"\n"
    "ChangeRatio=\"50\" type=\"int:min=0;max=100\"\n"
    "Mode=\"auto\" type=\"enum:auto,manual\"\n"
    "Enabled=\"on\" type=\"bool:\"\n"
    "Gain=\"1.5\" type=\"float:min=0;max=10\"\n"
    "Label=\"front door\"\n";

struct Change {
    std::string name;
    std::string value;
};

void recordChange(const gchar* name, const gchar* value, gpointer user) {
    static_cast<std::vector<Change>*>(user)->push_back({name, value});
}

// Each test gets a fresh root with the Vistrel app. Handles opened through `open` are freed in
// TearDown; handles made directly with qx_parameter_new are not tracked.
class Parameters : public ::testing::Test {
protected:
    void SetUp() override { root_.installApp("Vistrel", VISTREL_PARAMS); }
    void TearDown() override {
        for (auto* h : handles_)
            qx_parameter_free(h);
    }
    // A failure is recorded as a test failure with the error message. Only non-null handles are
    // kept for TearDown.
    QXParameter* open(const char* group) {
        GError* error = nullptr;
        QXParameter* h = qx_parameter_new(group, &error);
        EXPECT_NE(h, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        if (h)
            handles_.push_back(h);
        return h;
    }
    // Returns the value, or "error N" with the error code, so values and failures compare as one
    // string; a missing parameter gives "error 9".
    std::string get(QXParameter* h, const char* name) {
        gchar* value = nullptr;
        GError* error = nullptr;
        if (!qx_parameter_get(h, name, &value, &error)) {
            std::string msg = std::string("error ") + std::to_string(error->code);
            g_error_free(error);
            return msg;
        }
        std::string v = value;
        g_free(value);
        return v;
    }
    // Returns 0 on success, otherwise the error code, after checking that the error is in the
    // parameter domain.
    int setCode(QXParameter* h, const char* name, const char* value) {
        GError* error = nullptr;
        if (qx_parameter_set(h, name, value, TRUE, &error))
            return 0;
        int code = error->code;
        EXPECT_EQ(error->domain, QX_PARAMETER_ERROR);
        g_error_free(error);
        return code;
    }
    // Sets a value from a child process, as another program on the platform would; true when the
    // child succeeded.
    static bool setInAnotherProcess(const char* group, const char* name, const char* value) {
        // The child sets the value through its own handle. _exit ends it without running the test
        // process's exit handlers or static destructors.
        pid_t child = fork();
        if (child < 0)
            return false;
        if (child == 0) {
            QXParameter* other = qx_parameter_new(group, nullptr);
            _exit(other && qx_parameter_set(other, name, value, TRUE, nullptr) ? 0 : 1);
        }
        int status = 0;
        return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Copies the names out, then frees both the list and each string with g_free.
    std::vector<std::string> list(QXParameter* h) {
        std::vector<std::string> names;
        GList* l = qx_parameter_list(h, nullptr);
        for (GList* i = l; i; i = i->next)
            names.push_back(static_cast<const char*>(i->data));
        g_list_free_full(l, g_free);
        return names;
    }

    TempRoot root_;
    std::vector<QXParameter*> handles_;
};

TEST_F(Parameters, UnknownGroupsGiveNoHandle) {
    // Besides an unknown app, the cases are an empty name and names with "..", a slash or a
    // leading dot; none may give a handle.
    for (const char* group : {"NoSuchApp", "", "../etc", "Brand/x", ".hidden"}) {
        GError* error = nullptr;
        EXPECT_EQ(qx_parameter_new(group, &error), nullptr) << group;
        ASSERT_NE(error, nullptr) << group;
        EXPECT_EQ(error->domain, QX_PARAMETER_ERROR);
        g_error_free(error);
    }
    GError* error = nullptr;
    // Checked a second time to pin the exact code for a plain unknown group.
    EXPECT_EQ(qx_parameter_new("NoSuchApp", &error), nullptr);
    EXPECT_EQ(error->code, QX_PARAMETER_ERROR_UNKNOWN_GROUP);
    g_error_free(error);
}

// With no defaults file, platform groups come from built-in defaults. Once the file exists, only
// groups it names remain, so Image.I0.Appearance is gone.
TEST_F(Parameters, PlatformGroupsComeFromTheDefaultsFile) {
    EXPECT_EQ(get(open("Brand"), "ProdNbr"),
              "EMB-C100");  // built-in defaults: the root has no file
    EXPECT_EQ(get(open("Image.I0.Appearance"), "root.Image.I0.Appearance.Resolution"), "1920x1080");
    EXPECT_EQ(get(open("PTZ.ImageSource.I0"), "PTZEnabled"), "false");
    root_.write("/etc/embra/param-defaults.conf",
                "[Brand]\nProdNbr = TEST-42\n[Custom.Group]\nKey = v\n");
    EXPECT_EQ(get(open("Brand"), "ProdNbr"), "TEST-42");
    EXPECT_EQ(get(open("Custom.Group"), "Key"), "v");
    GError* error = nullptr;
    EXPECT_EQ(qx_parameter_new("Image.I0.Appearance", &error), nullptr);  // not in the edited file
    g_clear_error(&error);
}

TEST_F(Parameters, NamesAreAcceptedShortAndFull) {
    QXParameter* h = open("Vistrel");
    EXPECT_EQ(get(h, "Sensitivity"), "50");
    EXPECT_EQ(get(h, "root.Vistrel.Sensitivity"), "50");
    EXPECT_EQ(setCode(h, "root.Vistrel.Sensitivity", "70"), 0);
    EXPECT_EQ(get(h, "Sensitivity"), "70");
    // A full name with another group's prefix is treated as not found (code 9).
    EXPECT_EQ(get(h, "root.Other.Sensitivity"), "error 9");
    // Names come back short and in sorted order, not in the order VISTREL_PARAMS declares them.
    EXPECT_EQ(list(h), (std::vector<std::string>{"ChangeRatio", "Enabled", "Gain", "Label", "Mode",
                                                 "Sensitivity"}));
}

TEST_F(Parameters, MissingParametersFailWithCodeNineAndCreateNothing) {
    QXParameter* h = open("Vistrel");
    EXPECT_EQ(get(h, "NoSuch"), "error 9");
    EXPECT_EQ(setCode(h, "NoSuch", "1"), QX_PARAMETER_ERROR_NOT_FOUND);
    EXPECT_EQ(setCode(open("Brand"), "NoSuch", "1"), QX_PARAMETER_ERROR_NOT_FOUND);
    GError* error = nullptr;
    EXPECT_FALSE(qx_parameter_register_callback(h, "NoSuch", recordChange, nullptr, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, 9);
    g_error_free(error);
    EXPECT_EQ(get(h, "NoSuch"), "error 9");
    // Six names, as before: a failed set adds no parameter.
    EXPECT_EQ(list(h).size(), 6u);
    // The failed set must not reach the Vistrel store on disk either.
    EXPECT_EQ(root_.read("/var/lib/embra/params/Vistrel.conf").find("NoSuch"), std::string::npos);
}

// Every call on a handle refuses a missing handle, name, value or callback with the same error and
// without reaching the store.
TEST_F(Parameters, CallsWithMissingArgumentsAreRefusedAsInvalid) {
    QXParameter* h = open("Vistrel");
    gchar* value = nullptr;
    struct ArgumentCase {
        const char* what;
        std::function<gboolean(GError**)> call;
    };
    const ArgumentCase cases[] = {
        {"get without handle",
         [&](GError** e) { return qx_parameter_get(nullptr, "Sensitivity", &value, e); }},
        {"get without name", [&](GError** e) { return qx_parameter_get(h, nullptr, &value, e); }},
        {"get with empty name", [&](GError** e) { return qx_parameter_get(h, "", &value, e); }},
        {"get without value",
         [&](GError** e) { return qx_parameter_get(h, "Sensitivity", nullptr, e); }},
        {"set without handle",
         [&](GError** e) { return qx_parameter_set(nullptr, "Sensitivity", "7", TRUE, e); }},
        {"set with empty name", [&](GError** e) { return qx_parameter_set(h, "", "7", TRUE, e); }},
        {"set without value",
         [&](GError** e) { return qx_parameter_set(h, "Sensitivity", nullptr, TRUE, e); }},
        {"list without handle",
         [&](GError** e) { return qx_parameter_list(nullptr, e) != nullptr ? TRUE : FALSE; }},
        {"register without handle",
         [&](GError** e) {
             return qx_parameter_register_callback(nullptr, "Sensitivity", recordChange, nullptr,
                                                   e);
         }},
        {"register without name",
         [&](GError** e) {
             return qx_parameter_register_callback(h, nullptr, recordChange, nullptr, e);
         }},
        {"register without callback",
         [&](GError** e) {
             return qx_parameter_register_callback(h, "Sensitivity", nullptr, nullptr, e);
         }},
    };
    for (const auto& c : cases) {
        GError* error = nullptr;
        EXPECT_FALSE(c.call(&error)) << c.what;
        ASSERT_NE(error, nullptr) << c.what;
        EXPECT_EQ(error->domain, QX_PARAMETER_ERROR) << c.what;
        EXPECT_EQ(error->code, QX_PARAMETER_ERROR_INVALID_ARGUMENT) << c.what;
        EXPECT_STREQ(error->message, "Invalid argument") << c.what;
        g_error_free(error);
    }
    // No refused get wrote to `value`.
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(get(h, "Sensitivity"), "50") << "a refused set changes nothing";
}

struct RefusalCase {
    const char* name;
    const char* value;
};

TEST_F(Parameters, ValuesBreakingTheDeclaredRuleAreRefusedAndChangeNothing) {
    QXParameter* h = open("Vistrel");
    std::vector<Change> changes;
    for (const char* name : {"Sensitivity", "Mode", "Enabled", "Gain", "Label"})
        ASSERT_TRUE(qx_parameter_register_callback(h, name, recordChange, &changes, nullptr));
    // Refused values include below min (and -5 with min 1), above max, non-numeric and empty ints,
    // an unknown enum value and a bool value other than the declared form. Also refused are a
    // float above 10, a comma decimal and a two-line string.
    const RefusalCase refused[] = {
        {"Sensitivity", "0"},  {"Sensitivity", "101"}, {"Sensitivity", "abc"}, {"Sensitivity", ""},
        {"Sensitivity", "-5"}, {"Mode", "turbo"},      {"Enabled", "true"},    {"Gain", "10.5"},
        {"Gain", "1,5"},       {"Label", "two\nlines"}};
    for (const auto& c : refused) {
        std::string before = get(h, c.name);
        EXPECT_EQ(setCode(h, c.name, c.value), QX_PARAMETER_ERROR_INVALID_VALUE)
            << c.name << "=" << c.value;
        EXPECT_EQ(get(h, c.name), before) << c.name;
    }
    // The loop runs so any queued callback would arrive; none may, as nothing changed.
    runLoopFor(300);
    EXPECT_TRUE(changes.empty());
    // Three accepted sets, one at the max edge, must produce exactly three callbacks.
    EXPECT_EQ(setCode(h, "Sensitivity", "100"), 0);
    EXPECT_EQ(setCode(h, "Mode", "manual"), 0);
    EXPECT_EQ(setCode(h, "Gain", "0.25"), 0);
    ASSERT_TRUE(runLoopUntil([&] { return changes.size() == 3; }));
}

TEST_F(Parameters, ValuesPersistAcrossARestart) {
    // The child writes and exits; a new handle in this process then reads from disk, as after a
    // restart.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QXParameter* h = qx_parameter_new("Vistrel", nullptr);
        bool ok = h && qx_parameter_set(h, "Sensitivity", "77", TRUE, nullptr) &&
                  qx_parameter_set(h, "Label", "  spaced \\ label ", TRUE, nullptr);
        QXParameter* image = qx_parameter_new("Image.I0.Appearance", nullptr);
        ok = ok && image && qx_parameter_set(image, "Rotation", "180", FALSE, nullptr);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QXParameter* h = open("Vistrel");
    EXPECT_EQ(get(h, "Sensitivity"), "77");
    EXPECT_EQ(get(h, "Label"), "  spaced \\ label ");
    // A value never set keeps its declared default alongside the changed ones.
    EXPECT_EQ(get(h, "ChangeRatio"), "50");
    EXPECT_EQ(get(open("Image.I0.Appearance"), "Rotation"), "180");
}

// 300 filler parameters plus Counter make each write of the store large. Killing the writer
// mid-write must never leave a partial or broken file.
TEST_F(Parameters, StoreStaysWholeWhenTheWriterIsKilled) {
    std::string conf;
    for (int i = 0; i < 300; ++i)
        conf += "P" + std::to_string(i) + "=\"initial value " + std::to_string(i) + "\"\n";
    conf += "Counter=\"0\" type=\"int:min=0;max=1000000\"\n";
    root_.installApp("Big", conf);
    for (int round = 0; round < 4; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            QXParameter* h = qx_parameter_new("Big", nullptr);
            // Runs until killed; each iteration sets Counter and one filler parameter.
            for (int i = 1;; ++i) {
                std::string v = std::to_string(i);
                qx_parameter_set(h, "Counter", v.c_str(), FALSE, nullptr);
                qx_parameter_set(h, ("P" + std::to_string(i % 300)).c_str(),
                                 (v + " changed").c_str(), FALSE, nullptr);
                // Signals the parent after the first set, so the kill always comes after at least
                // one completed write.
                if (i == 1 && write(ready[1], "r", 1) != 1)
                    _exit(1);
            }
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the writer never wrote";
        close(ready[0]);
        // The delays are 20, 57, 94 and 131 ms over the four rounds, in microseconds for g_usleep.
        g_usleep(
            static_cast<gulong>(20000 + round * 37000));  // kill at different points of a write
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        std::string store = root_.read("/var/lib/embra/params/Big.conf");
        ASSERT_FALSE(store.empty());
        // The file must parse with no problems, hold exactly one section, end in a newline and
        // still list all 301 parameters.
        auto parsed = embra::parseIni(store);
        EXPECT_TRUE(parsed.problems.empty()) << round;
        ASSERT_EQ(parsed.sections.size(), 1u);
        EXPECT_EQ(store.back(), '\n');
        QXParameter* h = open("Big");
        std::string counter = get(h, "Counter");
        EXPECT_GT(std::stol(counter), 0) << "the writer made progress before it was killed";
        EXPECT_EQ(list(h).size(), 301u);
    }
}

// Temporary files a writer killed half-way left in the store are removed when a process starts
// using the root; the store itself and files that are not the store's temporaries stay.
TEST_F(Parameters, StaleTemporaryFilesOfTheStoreAreRemovedAtStart) {
    // The store is written first by another process, so the later check can tell its 61 from the
    // temporaries' 1.
    ASSERT_TRUE(setInAnotherProcess("Vistrel", "Sensitivity", "61"));
    const std::string dir = "/var/lib/embra/params/";
    const struct {
        const char* name;
        bool stays;
    } files[] = {
        {"Vistrel.conf.tmp-a1B2c3", false},
        {"Image.I0.Appearance.conf.tmp-XyZ987", false},
        {"Vistrel.conf.tmp-short", true},
        {"notes.txt", true},
    };
    for (const auto& f : files)
        root_.write(dir + f.name, "[Vistrel]\nSensitivity = 1\n");
    // Opening a handle is the start being tested; the files are checked right after it.
    QXParameter* h = open("Vistrel");
    for (const auto& f : files)
        EXPECT_EQ(g_file_test(root_.file(dir + f.name).c_str(), G_FILE_TEST_EXISTS), f.stays)
            << f.name;
    // The removed temporaries did not replace the store's value.
    EXPECT_EQ(get(h, "Sensitivity"), "61");
}

TEST_F(Parameters, CallbacksRunOnTheMainLoopForEveryChange) {
    QXParameter* h = open("Vistrel");
    std::vector<Change> changes;
    ASSERT_TRUE(qx_parameter_register_callback(h, "Sensitivity", recordChange, &changes, nullptr));
    ASSERT_TRUE(
        qx_parameter_register_callback(h, "root.Vistrel.Mode", recordChange, &changes, nullptr));
    EXPECT_EQ(setCode(h, "Sensitivity", "60"), 0);
    EXPECT_TRUE(changes.empty()) << "callbacks wait for the main loop";
    ASSERT_TRUE(runLoopUntil([&] { return changes.size() == 1; }));
    EXPECT_EQ(changes[0].name, "root.Vistrel.Sensitivity");
    EXPECT_EQ(changes[0].value, "60");
    EXPECT_EQ(setCode(h, "Sensitivity", "60"), 0);             // no change
    EXPECT_EQ(setCode(h, "ChangeRatio", "10"), 0);             // not registered
    EXPECT_EQ(setCode(open("Vistrel"), "Mode", "manual"), 0);  // another handle
    EXPECT_EQ(setCode(h, "Sensitivity", "61"), 0);
    EXPECT_EQ(setCode(h, "Sensitivity", "60"), 0);
    // Four callbacks: 60, Mode from the other handle, 61 and 60 again. The same-value set and the
    // unregistered ChangeRatio give none.
    ASSERT_TRUE(runLoopUntil([&] { return changes.size() == 4; }));
    // More loop time to catch any extra callback that might still be queued.
    runLoopFor(300);
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[1].name, "root.Vistrel.Mode");
    EXPECT_EQ(changes[2].value, "61");
    EXPECT_EQ(changes[3].value, "60");
}

TEST_F(Parameters, ChangesByAnotherProcessReachTheCallbacks) {
    QXParameter* h = open("Vistrel");
    std::vector<Change> changes;
    ASSERT_TRUE(qx_parameter_register_callback(h, "ChangeRatio", recordChange, &changes, nullptr));
    runLoopFor(100);
    // The change comes from another process, so it reaches this handle only through the shared
    // store.
    ASSERT_TRUE(setInAnotherProcess("Vistrel", "ChangeRatio", "33"));
    ASSERT_TRUE(runLoopUntil([&] { return !changes.empty(); }));
    runLoopFor(300);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].name, "root.Vistrel.ChangeRatio");
    EXPECT_EQ(changes[0].value, "33");
}

// Throws from inside a callback, to show the exception costs other callbacks nothing.
void throwingCallback(const gchar*, const gchar*, gpointer) {
    throw std::runtime_error("application failure");
}

// The throwing callback is registered first, yet the second one still receives both changes in
// order.
TEST_F(Parameters, ACallbackThatThrowsCostsTheOthersNothing) {
    QXParameter* h = open("Vistrel");
    std::vector<Change> changes;
    ASSERT_TRUE(
        qx_parameter_register_callback(h, "Sensitivity", throwingCallback, nullptr, nullptr));
    ASSERT_TRUE(qx_parameter_register_callback(h, "Sensitivity", recordChange, &changes, nullptr));
    EXPECT_EQ(setCode(h, "Sensitivity", "21"), 0);
    EXPECT_EQ(setCode(h, "Sensitivity", "22"), 0);
    ASSERT_TRUE(runLoopUntil([&] { return changes.size() == 2; }));
    EXPECT_EQ(changes[1].value, "22");
}

TEST_F(Parameters, FreedHandlesGetNoMoreCallbacks) {
    // Made directly rather than through `open`, so TearDown does not free it a second time.
    QXParameter* watcher = qx_parameter_new("Vistrel", nullptr);
    ASSERT_NE(watcher, nullptr);
    std::vector<Change> changes;
    ASSERT_TRUE(
        qx_parameter_register_callback(watcher, "Sensitivity", recordChange, &changes, nullptr));
    // The change comes from another handle and is queued for the watcher's callback until the loop
    // runs.
    EXPECT_EQ(setCode(open("Vistrel"), "Sensitivity", "12"), 0);
    qx_parameter_free(watcher);  // the change above is still queued
    runLoopFor(300);
    EXPECT_TRUE(changes.empty());
}

}  // namespace
