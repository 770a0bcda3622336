// A main controller on a private platform root with a small recording application.
#pragma once

#include <gio/gio.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/application/EmbraMainController.h"

namespace ControllerTest {

// Records what the controller hands over; serves "app.cgi", refuses "unknown.cgi" and fails on
// "broken.cgi".
class RecordingApplication : public Corvane::Embra::Application {
public:
    // paramConf: where the application says its declarations are (default: the installed file).
    explicit RecordingApplication(std::string root, std::string paramConf = std::string(),
                                  std::string packageConf = std::string())
        : root_(std::move(root)),
          paramConf_(paramConf.empty() ? root_ + "/usr/local/packages/Ctrl/param.conf" : std::move(paramConf)),
          packageConf_(packageConf.empty() ? root_ + "/usr/local/packages/Ctrl/package.conf"
                                           : std::move(packageConf)) {}

    void init() override {}
    Config getApplicationConfig() const override {
        return {packageConf_, paramConf_};
    }
    InvalidParam setParamList(const std::map<std::string, std::string>& params) override {
        std::lock_guard<std::mutex> lock(mutex_);
        initial = params;
        return {};
    }
    InvalidParam updateParam(const std::pair<std::string, std::string>& param) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (throwOnUpdate) {
            throw std::runtime_error("update refused");
        }
        updates.push_back(param);
        InvalidParam result;
        const auto adjusted = adjust.find(param.first);
        if (adjusted != adjust.end()) {
            result.adjustedValues[param.first] = adjusted->second;
        }
        return result;
    }
    void execute() override {}
    void handleCgiRequest(const std::string& cgiName, const std::map<std::string, std::string>& query,
                          const OutputStream& output) override {
        if (cgiName == "broken.cgi") {
            throw std::runtime_error("handler broke");
        }
        if (cgiName != "app.cgi") {
            throw Corvane::Embra::UnknownCgiException("Invalid CGI name: " + cgiName);
        }
        std::string answer = "Content-Type: text/plain\r\nStatus: 200 OK\r\n\r\n";
        for (const auto& [key, value] : query) {
            answer += key + "=" + value + ";";
        }
        g_data_output_stream_put_string(output.get(), answer.c_str(), nullptr, nullptr);
    }
    void reset() override { ++resets; }

    std::vector<std::pair<std::string, std::string>> takeUpdates() {
        std::lock_guard<std::mutex> lock(mutex_);
        auto result = updates;
        updates.clear();
        return result;
    }

    std::map<std::string, std::string> initial;
    std::vector<std::pair<std::string, std::string>> updates;
    // Values the application says the platform is to hold instead of the ones handed over.
    std::map<std::string, std::string> adjust;
    int resets = 0;
    // updateParam throws while set.
    bool throwOnUpdate = false;

private:
    std::string root_;
    std::string paramConf_;
    std::string packageConf_;
    std::mutex mutex_;
};

// Installs the test package (application "Ctrl") into a new platform root and sets EMBRA_ROOT.
std::string makePlatformRoot();

// The answer the controller writes for one request, as the platform would pass it.
std::string request(Corvane::Embra::MainController& controller, const char* path, const char* method,
                    const char* query);

}  // namespace ControllerTest
