// The real vistrel program on the stand-in platform: real frames, real HTTP, real parameters.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "VistrelHarness.h"

using namespace VistrelTest;
using namespace std::chrono_literals;

namespace {

// Dense edges everywhere (a normal view) and a uniform grey field (a covered lens).
const char* const TEXTURE = "pattern=snow";
// Every pixel of a frame gets the same value, so neighbouring pixels differ by nothing and the
// preloaded observer reports such frames as flat.
const char* const COVER = "pattern=solid-color foreground-color=0xff808080";

// Clip names are joined onto VISTREL_TEST_CLIP_DIR, which SetUpTestSuite creates before any clip
// is written.
std::string clipPath(const std::string& name) { return std::string(VISTREL_TEST_CLIP_DIR) + "/" + name; }

// The values of "active" in the event log, in order.
std::vector<bool> activeEvents(const VistrelProcess& vistrel) {
    // Lines carrying neither value are skipped, so the result holds only the lines that set the
    // event's state, in the order they were logged.
    std::vector<bool> values;
    for (const std::string& line : vistrel.eventLog()) {
        // Matching is by substring; a line holding both texts would count as true, because true is
        // tested first.
        if (line.find("\"active\":true") != std::string::npos) {
            values.push_back(true);
        } else if (line.find("\"active\":false") != std::string::npos) {
            values.push_back(false);
        }
    }
    return values;
}

// The do-while checks the condition at least once, even with a zero timeout, then every 100 ms
// until the deadline; a state that lasts less than a poll can be missed.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Matches the literal text with one space after the colon; a failed request, an error status or an
// empty body all read as not triggered.
bool triggered(VistrelProcess& vistrel) {
    return vistrel.get("/local/Vistrel/detectionStatus.cgi").body.find("\"triggered\": true") != std::string::npos;
}

// Each test gets a fresh VistrelProcess, so every test has its own temporary platform root,
// observe file and event log, and nothing carries over between tests except the clips.
class VistrelEndToEnd : public ::testing::Test {
protected:
    // Runs once before any test, so the clips are shared by all tests; writeClip throws when
    // gst-launch fails, which fails the whole suite before the first test.
    static void SetUpTestSuite() {
        // The directory is quoted for the shell because shell() runs the command through /bin/sh.
        shell("mkdir -p '" VISTREL_TEST_CLIP_DIR "'");
        // 4 s of a normal view, 5 s covered, played in a loop.
        writeClip(clipPath("cover.avi"), {{TEXTURE, 4}, {COVER, 5}});
        // 3 s at the 10 fps that writeClip uses gives 30 frames; played with "file:" rather than
        // "loop:", it runs out, which the test for an ending video relies on.
        writeClip(clipPath("short.avi"), {{TEXTURE, 3}});
    }

    // In the ThreadSanitizer build: whatever the test did, the program raced nowhere.
    void TearDown() override {
        // The program is stopped first, so any ThreadSanitizer report files it writes under the
        // root are complete before they are read; outside the ThreadSanitizer build none are
        // written and the loop does nothing.
        vistrel_.stop();
        for (const std::string& report : vistrel_.sanitizerReports()) {
            // Each report is cut to 20000 characters to keep the failure output bounded.
            ADD_FAILURE() << "ThreadSanitizer reported:\n" << report.substr(0, 20000);
        }
    }

    // Its destructor stops the process if still running and deletes the temporary root.
    VistrelProcess vistrel_;
};

}  // namespace

// cover.avi loops with a 9 s period: 40 textured frames, then 50 covered ones at 10 fps; with a 1
// s judgement time, each 5 s covered stretch is long enough to raise the event, and the following
// 4 s view clears it, so 40 s spans several periods.
TEST_F(VistrelEndToEnd, CoveredViewRaisesTheEventOnceAndClearsIt) {
    vistrel_.install();
    // The "loop:" prefix becomes FRAMEGRAB_SOURCE in the child and plays the clip over and over.
    ASSERT_TRUE(vistrel_.start("loop:" + clipPath("cover.avi")));
    ASSERT_EQ(vistrel_.setParameter("root.Vistrel.JudgementTime", "1").status, 200);

    // One whole cover period: raised after the judgement time, cleared when the view returns.
    std::vector<bool> seen;
    // The lambda records only changes of the triggered state, and a "not triggered" seen before
    // any raise is ignored, so two entries mean exactly one raise followed by one clear.
    ASSERT_TRUE(waitFor([&] {
        if (triggered(vistrel_)) {
            if (seen.empty() || !seen.back()) seen.push_back(true);
        } else if (!seen.empty() && seen.back()) {
            seen.push_back(false);
        }
        return seen.size() >= 2;
    }, 40s)) << "detectionStatus.cgi never showed a raise and a clear";

    // The log must open with a raise and then alternate; two equal neighbours would mean the
    // stateful event was sent twice in the same state.
    const std::vector<bool> events = activeEvents(vistrel_);
    ASSERT_GE(events.size(), 2u);
    EXPECT_TRUE(events[0]);
    for (size_t i = 1; i < events.size(); ++i) {
        EXPECT_NE(events[i], events[i - 1]) << "the stateful event repeated a state at " << i;
    }
    EXPECT_TRUE(vistrel_.running());
}

TEST_F(VistrelEndToEnd, ParameterChangesReachTheDetectorAtTheNextPass) {
    vistrel_.install();
    ASSERT_TRUE(vistrel_.start("scene"));
    // The parameter is set only once the program has logged writing its defaults, so the change is
    // made after they exist.
    ASSERT_TRUE(vistrel_.waitObserved("Default parameters have been written.", 10s));
    ASSERT_EQ(vistrel_.setParameter("root.Vistrel.Sensitivity", "70").status, 200);
    EXPECT_TRUE(vistrel_.waitObserved("Update commit Raw Params.", 5s));
    // A value the declared rule refuses never reaches the application.
    EXPECT_EQ(vistrel_.setParameter("root.Vistrel.Sensitivity", "abc").status, 400);
    // The refused set must leave the earlier accepted value, 70, in place.
    EXPECT_EQ(vistrel_.getParameter("root.Vistrel.Sensitivity"), "70");
    // The pause lets the worker run further passes with the new value before liveness is checked.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(vistrel_.running());
}

TEST_F(VistrelEndToEnd, ImageConfigurationChangesReopenTheStream) {
    // A non-empty string is written to debugParam.ini in the package directory by install, before
    // start, so the program sees it at start-up.
    vistrel_.install("[Vistrel]\nWorkingResolutionWidth=330\nWorkingResolutionHeight=180\n");
    ASSERT_TRUE(vistrel_.start("scene"));
    // The width is rounded up to a multiple of 16.
    EXPECT_TRUE(vistrel_.waitObserved("resolution=336x180", 10s));
    // After the rotation the 330 height becomes the width, and the expected 192x330 shows that
    // only the width is rounded: 180 goes to 192, which is 16×12.
    ASSERT_EQ(vistrel_.setParameter("root.Image.I0.Appearance.Rotation", "90").status, 200);
    // Height and width swapped, then the new width 180 rounded up to 192.
    EXPECT_TRUE(vistrel_.waitObserved("resolution=192x330", 10s));
    EXPECT_TRUE(vistrel_.waitObserved("Image configuration has changed:", 1s));
    EXPECT_TRUE(vistrel_.running());
}

TEST_F(VistrelEndToEnd, CommonCgisWorkAgainstTheRealPackage) {
    vistrel_.install();
    ASSERT_TRUE(vistrel_.start("scene"));

    // A freshly started program on a supported model reports an empty error list.
    const HttpAnswer status = vistrel_.get("/local/Vistrel/status.cgi");
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, "{\"errors\":[]}");

    // One value is changed from its default so that the backup, the reset and the restore each
    // show a difference.
    ASSERT_EQ(vistrel_.setParameter("root.Vistrel.ChangeRatio", "70").status, 200);
    HttpAnswer backup = vistrel_.get("/local/Vistrel/backup.cgi");
    EXPECT_EQ(backup.status, 200);
    EXPECT_EQ(backup.headers["content-disposition"], "attachment; filename=\"settings.txt\"");
    // The backup lists the Vistrel parameters sorted by name, one "name=value" per line, each line
    // ending in CRLF.
    EXPECT_EQ(backup.body,
              "root.Vistrel.ChangeRatio=70\r\n"
              "root.Vistrel.JudgementTime=20\r\n"
              "root.Vistrel.Sensitivity=50\r\n"
              "root.Vistrel.SensorAspectRatio=16:9\r\n"
              "root.Vistrel.WorkingResolution=320x180\r\n");

    // reset.cgi is a plain GET; it brings ChangeRatio back from 70 to its default of 50.
    const HttpAnswer reset = vistrel_.get("/local/Vistrel/reset.cgi");
    EXPECT_EQ(reset.status, 200);
    EXPECT_EQ(reset.body, "OK");
    EXPECT_EQ(vistrel_.getParameter("root.Vistrel.ChangeRatio"), "50");

    // The unchanged backup restores cleanly and brings the changed value back.
    const HttpAnswer restore = vistrel_.post("/local/Vistrel/restore.cgi", backup.body);
    EXPECT_EQ(restore.status, 200);
    EXPECT_EQ(restore.body, "OK");
    EXPECT_EQ(vistrel_.getParameter("root.Vistrel.ChangeRatio"), "70");

    // Unknown, foreign and invalid entries are reported; the valid one is applied.
    const HttpAnswer partly = vistrel_.post("/local/Vistrel/restore.cgi",
                                            "root.Vistrel.Nope=1\n"
                                            "root.Vistrel2.Sensitivity=10\n"
                                            "root.Vistrel.Sensitivity=500\n"
                                            "root.Vistrel.JudgementTime=7\n");
    EXPECT_EQ(partly.status, 200);
    EXPECT_NE(partly.body.find("\"code\":\"unknown_restore_parameter_key\""), std::string::npos) << partly.body;
    EXPECT_NE(partly.body.find("{\"key\":\"root.Vistrel2.Sensitivity\"}"), std::string::npos) << partly.body;
    EXPECT_NE(partly.body.find("{\"key\":\"root.Vistrel.Sensitivity\",\"value\":\"500\"}"), std::string::npos)
        << partly.body;
    EXPECT_EQ(vistrel_.getParameter("root.Vistrel.JudgementTime"), "7");
    EXPECT_EQ(vistrel_.getParameter("root.Vistrel.Sensitivity"), "50");
    // The platform stores writes at once: no retry wait was needed.
    for (const std::string& line : vistrel_.observed()) {
        EXPECT_EQ(line.find("is not reflected"), std::string::npos) << line;
    }
    EXPECT_TRUE(vistrel_.running());
}

// A backup restores with any client: curl's --data-binary sends it with the form content type,
// and a value with a '%' that is no percent escape comes back as it was.
TEST_F(VistrelEndToEnd, BackupRestoresWithCurlsDefaultContentType) {
    vistrel_.install();
    ASSERT_TRUE(vistrel_.start("scene"));
    // "50%" has a '%' followed by no hex digits, so any step that percent-decoded the restored
    // body would alter or refuse it.
    ASSERT_EQ(vistrel_.setParameter("root.Vistrel.WorkingResolution", "50%").status, 200);
    const HttpAnswer backup = vistrel_.get("/local/Vistrel/backup.cgi");
    ASSERT_EQ(backup.status, 200);
    ASSERT_NE(backup.body.find("root.Vistrel.WorkingResolution=50%\r\n"), std::string::npos)
        << backup.body;
    ASSERT_EQ(vistrel_.get("/local/Vistrel/reset.cgi").body, "OK");
    ASSERT_EQ(vistrel_.getParameter("root.Vistrel.WorkingResolution"), "320x180");

    // The backup is written to a file under the root so curl can send it byte for byte with
    // --data-binary.
    const std::string settings = vistrel_.root() + "/settings.txt";
    std::ofstream(settings, std::ios::binary) << backup.body;
    const std::string answer = vistrel_.root() + "/restore-answer.txt";
    const std::string url =
        "http://127.0.0.1:" + std::to_string(vistrel_.port()) + "/local/Vistrel/restore.cgi";
    // -o writes the answer body to one file, and -w prints the status code and content type to
    // stdout, which is sent to a second ".status" file; a non-zero exit means curl itself failed,
    // for example by timing out after 15 s.
    ASSERT_EQ(shell("curl -s --noproxy '*' --max-time 15 -o '" + answer +
                    "' -w '%{http_code} %{content_type}' " + "--data-binary @'" + settings + "' '" +
                    url + "' > '" + answer + ".status'"),
              0);
    // The first three characters of the -w output are the HTTP status code.
    EXPECT_EQ(readFile(answer + ".status").substr(0, 3), "200") << readFile(answer + ".status");
    EXPECT_EQ(readFile(answer), "OK");
    EXPECT_EQ(vistrel_.getParameter("root.Vistrel.WorkingResolution"), "50%");
    EXPECT_TRUE(vistrel_.running());
}

TEST_F(VistrelEndToEnd, UnknownCgiNamesAreRefusedWithoutEndingTheProgram) {
    vistrel_.install();
    ASSERT_TRUE(vistrel_.start("scene"));
    const HttpAnswer unknown = vistrel_.get("/local/Vistrel/nothing.cgi");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_NE(unknown.body.find("invalid_http_method_cgi"), std::string::npos) << unknown.body;
    // VistrelProcess offers no PUT, so the request is sent through httpRequest on the same port.
    const HttpAnswer put = httpRequest(vistrel_.port(), "PUT", "/local/Vistrel/restore.cgi", "x");
    EXPECT_EQ(put.status, 400);
    EXPECT_NE(put.body.find("Correct method is POST."), std::string::npos) << put.body;
    // Several passes later the worker still detects and status.cgi reports nothing.
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(vistrel_.running());
    EXPECT_EQ(vistrel_.get("/local/Vistrel/status.cgi").body, "{\"errors\":[]}");
}

TEST_F(VistrelEndToEnd, VideoThatCannotBeOpenedEndsStartUp) {
    vistrel_.install();
    // The result of start is not asserted, because the process may exit before writing its port
    // file, in which case start returns false.
    vistrel_.start("file:/nonexistent/clip.avi");
    // waitExit returns -1 only when the process is still running after 20 s.
    const int status = vistrel_.waitExit(20s);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(vistrel_.waitObserved("Error status has changed: Component=4 ErrorCode=300", 1s));
}

// A file that needs a decoder the machine lacks ends start-up with the video failure, and the
// log says which decoder is missing.
TEST_F(VistrelEndToEnd, MissingDecoderIsNamedWithTheVideoFailure) {
    // The clip is written into the shared clip directory; a non-zero exit here usually means the
    // x264enc plugin is not installed.
    const std::string clip = clipPath("phone.mp4");
    ASSERT_EQ(shell("gst-launch-1.0 -q videotestsrc num-buffers=20 ! "
                    "video/x-raw,width=320,height=180,framerate=10/1 ! x264enc ! "
                    "video/x-h264,profile=high ! mp4mux ! filesink location='" +
                    clip + "' > /dev/null"),
              0)
        << "x264enc (Debian's gstreamer1.0-plugins-ugly) writes the clip";
    vistrel_.install();
    // Every H.264 decoder GStreamer has, out of decodebin's reach.
    vistrel_.start("file:" + clip, {{"GST_PLUGIN_FEATURE_RANK",
                                     "avdec_h264:NONE,openh264dec:NONE,v4l2slh264dec:NONE,"
                                     "vah264dec:NONE,vaapih264dec:NONE,nvh264dec:NONE"}});
    // Only the logged error lines are checked here, not the exit code.
    const int status = vistrel_.waitExit(20s);
    ASSERT_NE(status, -1);
    EXPECT_TRUE(vistrel_.waitObserved("Error status has changed: Component=4 ErrorCode=300", 1s));
    EXPECT_TRUE(
        vistrel_.waitObserved("Error Video Open:media_stream is not available (missing H.264", 1s));
}

TEST_F(VistrelEndToEnd, VideoThatEndsWhileRunningEndsTheProcessWithStatusOne) {
    vistrel_.install();
    // With "file:" the 30-frame clip plays once; once it ends, the program must end with status 1
    // rather than exit cleanly or hang.
    ASSERT_TRUE(vistrel_.start("file:" + clipPath("short.avi")));
    const int status = vistrel_.waitExit(40s);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(vistrel_.waitObserved("Error status has changed: Component=6 ErrorCode=500", 1s));
}

TEST_F(VistrelEndToEnd, UnsupportedModelStopsDetectionButStatusAnswers) {
    vistrel_.install();
    // The installed defaults file is edited in place before start, so the program reads a ProdNbr
    // it does not support.
    ASSERT_EQ(shell("sed -i 's/^ProdNbr *=.*/ProdNbr = EMB-X999/' '" + vistrel_.root() + "/etc/embra/param-defaults.conf'"), 0);
    ASSERT_TRUE(vistrel_.start("scene"));
    EXPECT_TRUE(vistrel_.waitObserved("Not Supported Model: EMB-X999", 10s));
    const HttpAnswer status = vistrel_.get("/local/Vistrel/status.cgi");
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body,
              "{\"errors\":[{\"category\":\"model\",\"code\":\"unsupported_model\",\"message\":"
              "\"This model is unsupported.\"}]}");
    // Detection is stopped, so detectionStatus.cgi answers 500, while status.cgi still answers 200
    // and the process keeps running.
    EXPECT_EQ(vistrel_.get("/local/Vistrel/detectionStatus.cgi").status, 500);
    EXPECT_TRUE(vistrel_.running());
}
