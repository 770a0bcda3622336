// The settings page in a real browser: headless Chromium driven over WebDriver (chromedriver)
// against the real program on the built-in scene. The snapshot loads and changes, the block map
// has 100 cells, the scene's cover turns the alarm on within the judgement time plus a second and
// clearing turns it off, the platform's refusal of an out-of-range value shows in the form and
// changes nothing, a valid value is stored, and the page fits 360 px. Screenshots go to the build
// folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <picojson.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "VistrelHarness.h"

extern char** environ;

using namespace VistrelTest;
using namespace std::chrono_literals;

namespace {

const char* const CHROMEDRIVER = "/usr/bin/chromedriver";
const char* const CHROMIUM = "/usr/bin/chromium";
constexpr int PAGE_WIDTH = 360;
constexpr int PAGE_HEIGHT = 800;
constexpr int JUDGEMENT_SECONDS = 2;

std::string base64Decode(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t value = alphabet.find(c);
        if (value == std::string::npos) {
            continue;  // padding and line breaks
        }
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return out;
}

// One chromedriver with one headless Chromium session, ended with the object.
class Browser {
public:
    explicit Browser(const std::string& dir) : dir_(dir) {
        const std::string log = dir_ + "/chromedriver.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args = {CHROMEDRIVER, "--port=0"};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&driver_, CHROMEDRIVER, &actions, nullptr, argv.data(), environ) != 0) {
            driver_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // "ChromeDriver was started successfully on port N."
        const std::string marker = "successfully on port ";
        for (int i = 0; i < 100 && port_ == 0 && driver_ > 0; ++i) {
            const std::string text = readFile(log);
            const size_t at = text.find(marker);
            if (at != std::string::npos) {
                port_ = std::atoi(text.c_str() + at + marker.size());
            }
            std::this_thread::sleep_for(100ms);
        }
        if (port_ == 0) {
            return;
        }
        picojson::array chromeArgs;
        for (const std::string& arg :
             {std::string("--headless=new"), std::string("--no-sandbox"),
              std::string("--disable-dev-shm-usage"), std::string("--disable-gpu"),
              std::string("--hide-scrollbars"),
              "--window-size=" + std::to_string(PAGE_WIDTH) + "," + std::to_string(PAGE_HEIGHT),
              "--user-data-dir=" + dir_ + "/profile"}) {
            chromeArgs.push_back(picojson::value(arg));
        }
        picojson::object options;
        options["binary"] = picojson::value(CHROMIUM);
        // A phone's viewport, exactly (a headless window has a larger minimum width).
        picojson::object metrics;
        metrics["width"] = picojson::value(static_cast<double>(PAGE_WIDTH));
        metrics["height"] = picojson::value(static_cast<double>(PAGE_HEIGHT));
        metrics["pixelRatio"] = picojson::value(1.0);
        picojson::object mobile;
        mobile["deviceMetrics"] = picojson::value(metrics);
        options["mobileEmulation"] = picojson::value(mobile);
        options["args"] = picojson::value(chromeArgs);
        picojson::object always;
        always["goog:chromeOptions"] = picojson::value(options);
        picojson::object capabilities;
        capabilities["alwaysMatch"] = picojson::value(always);
        picojson::object request;
        request["capabilities"] = picojson::value(capabilities);
        const picojson::value answer = send("POST", "/session", picojson::value(request));
        if (answer.is<picojson::object>() && answer.get("sessionId").is<std::string>()) {
            session_ = answer.get("sessionId").get<std::string>();
        }
    }
    ~Browser() {
        if (!session_.empty()) {
            send("DELETE", "/session/" + session_, picojson::value());
        }
        if (driver_ > 0) {
            kill(driver_, SIGTERM);
            waitpid(driver_, nullptr, 0);
        }
    }
    bool ready() const { return !session_.empty(); }
    const std::string& lastError() const { return lastError_; }

    // A command of the session; its "value".
    picojson::value command(const std::string& method, const std::string& path,
                            const picojson::object& body = {}) {
        return send(method, "/session/" + session_ + path,
                    method == "GET" ? picojson::value() : picojson::value(body));
    }
    void go(const std::string& url) {
        picojson::object body;
        body["url"] = picojson::value(url);
        command("POST", "/url", body);
    }
    // Runs `return ...;` JavaScript in the page.
    picojson::value script(const std::string& code) {
        picojson::object body;
        body["script"] = picojson::value(code);
        body["args"] = picojson::value(picojson::array());
        return command("POST", "/execute/sync", body);
    }
    // Waits until the expression is true in the page; false when the time ran out.
    bool waitUntil(const std::string& expression, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            const picojson::value v = script("return Boolean(" + expression + ");");
            if (v.is<bool>() && v.get<bool>()) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    std::string element(const std::string& css) {
        picojson::object body;
        body["using"] = picojson::value("css selector");
        body["value"] = picojson::value(css);
        const picojson::value v = command("POST", "/element", body);
        for (const auto& [key, id] :
             v.is<picojson::object>() ? v.get<picojson::object>() : picojson::object{}) {
            if (key.rfind("element-", 0) == 0 && id.is<std::string>()) {
                return id.get<std::string>();
            }
        }
        return "";
    }
    // Types into an input the way a person does: clears it, then key by key.
    void type(const std::string& css, const std::string& text) {
        const std::string id = element(css);
        command("POST", "/element/" + id + "/clear");
        picojson::object body;
        body["text"] = picojson::value(text);
        command("POST", "/element/" + id + "/value", body);
    }
    void click(const std::string& css) { command("POST", "/element/" + element(css) + "/click"); }
    // The page as PNG bytes.
    std::string screenshot() {
        const picojson::value v = command("GET", "/screenshot");
        return v.is<std::string>() ? base64Decode(v.get<std::string>()) : std::string();
    }

private:
    picojson::value send(const std::string& method, const std::string& path,
                         const picojson::value& body) {
        const HttpAnswer answer =
            httpRequest(port_, method, path, body.is<picojson::null>() ? "" : body.serialize());
        picojson::value parsed;
        if (!picojson::parse(parsed, answer.body).empty() || !parsed.is<picojson::object>()) {
            lastError_ = std::to_string(answer.status) + " " + answer.body.substr(0, 300);
            return picojson::value();
        }
        if (answer.status != 200) {
            lastError_ = std::to_string(answer.status) + " " + answer.body.substr(0, 300);
        }
        return parsed.get("value");
    }

    std::string dir_;
    pid_t driver_ = -1;
    int port_ = 0;
    std::string session_;
    std::string lastError_;
};

void savePicture(const std::string& name, const std::string& png) {
    std::ofstream(std::string(VISTREL_BROWSER_OUTPUT_DIR) + "/" + name, std::ios::binary) << png;
}

// A sum over the pixels of the snapshot as the page shows it (same-origin, so readable).
const char* const SNAPSHOT_SUM = R"(
    const image = document.getElementById('snapshot');
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth; canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let sum = 0;
    for (let i = 0; i < pixels.length; i += 4) sum = (sum * 31 + pixels[i]) % 1000000007;
    return sum;)";

TEST(VistrelPageInBrowser, SnapshotBlockMapAlarmAndSettings) {
    if (access(CHROMEDRIVER, X_OK) != 0 || access(CHROMIUM, X_OK) != 0) {
        GTEST_SKIP() << "needs Debian's chromium and chromium-driver (scripts/test installs them)";
    }
    VistrelProcess vistrel;
    vistrel.install();
    ASSERT_TRUE(vistrel.start("scene"));
    ASSERT_EQ(vistrel.setParameter("root.Vistrel.JudgementTime", std::to_string(JUDGEMENT_SECONDS))
                  .status,
              200);
    const auto scene = [&](const std::string& words) {
        return shell("EMBRA_ROOT='" + vistrel.root() + "' '" EMBRA_PLATFORM "' scene " + words +
                     " >/dev/null");
    };

    Browser browser(vistrel.root());
    ASSERT_TRUE(browser.ready()) << "no browser session: " << browser.lastError();
    browser.go("http://127.0.0.1:" + std::to_string(vistrel.port()) + "/local/Vistrel/");

    // The snapshot loads at the working size and changes as the scene moves.
    ASSERT_TRUE(browser.waitUntil("document.getElementById('snapshot').naturalWidth === 320", 10s))
        << browser.lastError();
    EXPECT_EQ(
        browser.script("return document.getElementById('snapshot').naturalHeight;").get<double>(),
        180);
    const double firstSum = browser.script(SNAPSHOT_SUM).get<double>();
    const double frames =
        browser.script("return Number(document.getElementById('snapshot').dataset.frames);")
            .get<double>();
    // Refreshed once a second: two more pictures within 5 s even on a busy machine.
    EXPECT_TRUE(browser.waitUntil("Number(document.getElementById('snapshot').dataset.frames) >= " +
                                      std::to_string(frames + 2),
                                  5s))
        << "the snapshot is not refreshed";
    EXPECT_NE(browser.script(SNAPSHOT_SUM).get<double>(), firstSum)
        << "the snapshot did not change";

    // The block map: 100 cells over the picture; the alarm is off on the clear scene.
    EXPECT_EQ(
        browser.script("return document.querySelectorAll('#blocks .cell').length;").get<double>(),
        100);
    ASSERT_TRUE(browser.waitUntil("document.getElementById('alarm').dataset.state === 'off'", 5s));

    // The page fits a phone: nothing sticks out of 360 px.
    EXPECT_LE(browser.script("return document.documentElement.scrollWidth;").get<double>(),
              browser.script("return window.innerWidth;").get<double>());
    EXPECT_LE(
        browser.script("return document.getElementById('save').getBoundingClientRect().right;")
            .get<double>(),
        PAGE_WIDTH);
    EXPECT_LE(
        browser.script("return document.getElementById('snapshot').getBoundingClientRect().right;")
            .get<double>(),
        PAGE_WIDTH);
    savePicture("vistrel-page-clear.png", browser.screenshot());

    // Cover: the pushed event turns the indicator on within the judgement time and a second.
    const auto covered = std::chrono::steady_clock::now();
    ASSERT_EQ(scene("cover"), 0);
    EXPECT_TRUE(browser.waitUntil("document.getElementById('alarm').dataset.state === 'on'",
                                  std::chrono::seconds(JUDGEMENT_SECONDS + 1)))
        << "the alarm indicator did not turn on in time";
    std::printf("alarm on in the page %.2f s after the cover\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - covered).count());
    EXPECT_TRUE(
        browser.waitUntil("document.querySelectorAll('#blocks .cell.covered').length === 100", 3s));
    // One more refresh, so the picture shows the cover too.
    const double coveredFrames =
        browser.script("return Number(document.getElementById('snapshot').dataset.frames);")
            .get<double>();
    EXPECT_TRUE(browser.waitUntil("Number(document.getElementById('snapshot').dataset.frames) > " +
                                      std::to_string(coveredFrames + 1),
                                  3s));
    savePicture("vistrel-page-covered.png", browser.screenshot());

    const auto cleared = std::chrono::steady_clock::now();
    ASSERT_EQ(scene("clear"), 0);
    EXPECT_TRUE(browser.waitUntil("document.getElementById('alarm').dataset.state === 'off'", 3s))
        << "the alarm indicator did not turn off";
    std::printf("alarm off in the page %.2f s after clearing\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - cleared).count());

    // An out-of-range value: the platform's own refusal shows, and nothing changes.
    ASSERT_TRUE(browser.waitUntil("document.getElementById('Sensitivity').value === '50'", 5s));
    const HttpAnswer refusal = vistrel.setParameter("root.Vistrel.Sensitivity", "500");
    picojson::value refusalJson;
    ASSERT_EQ(picojson::parse(refusalJson, refusal.body), "") << refusal.body;
    const std::string refusalText = refusalJson.get("error").get<std::string>();
    ASSERT_FALSE(refusalText.empty());
    browser.type("#Sensitivity", "500");
    browser.click("#save");
    ASSERT_TRUE(browser.waitUntil(
        "document.querySelector('output[for=Sensitivity]').textContent.includes('Refused')", 5s));
    const std::string shown =
        browser.script("return document.querySelector('output[for=Sensitivity]').textContent;")
            .get<std::string>();
    EXPECT_NE(shown.find(refusalText), std::string::npos) << shown << " / " << refusalText;
    EXPECT_EQ(vistrel.getParameter("root.Vistrel.Sensitivity"), "50");
    savePicture("vistrel-page-refused.png", browser.screenshot());

    // A valid value is stored.
    browser.type("#Sensitivity", "70");
    browser.click("#save");
    EXPECT_TRUE(browser.waitUntil(
        "document.querySelector('output[for=Sensitivity]').textContent === 'Saved'", 5s));
    EXPECT_EQ(vistrel.getParameter("root.Vistrel.Sensitivity"), "70");
    EXPECT_EQ(vistrel.getParameter("root.Vistrel.ChangeRatio"), "50")
        << "an unchanged field was written";

    EXPECT_TRUE(vistrel.running());
    vistrel.stop();
}

}  // namespace
