// The spine of the program: reads the package, starts logging, watches the parameters, runs the
// application on a worker thread and routes the platform's CGI requests.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <glib.h>

#include "common/application/EmbraApplication.h"
#include "common/application/EmbraStatusHandler.h"
#include "common/application/PackageConf.h"
#include "common/log/Logger.h"
#include "common/log/LoggerItemStream.h"
#include "common/thread/TurnTakingMutex.h"

namespace Corvane {
namespace Embra {

extern const std::string PARAMETER_HEADER_PREFIX;

class MainController {
public:
    using OutputStream = Application::OutputStream;
    using QueryMap = std::map<std::string, std::string>;
    // Waits between the checks that a reset or restore reached the platform (3 s each).
    using RetryWait = std::function<void(std::chrono::seconds)>;

    // The camera models the worker runs on, compared with the platform's "Brand" "ProdNbr".
    static const std::vector<std::string> supportModelList_;

    MainController();
    ~MainController();
    MainController(const MainController&) = delete;
    MainController& operator=(const MainController&) = delete;

    void setApplication(const std::shared_ptr<Application>& application);
    void init();
    void execute();

    std::string getApplicationName() const;
    bool isValidPackage() const;
    bool isOccurCommonError();

    static void parameterCallback(const gchar* name, const gchar* value, gpointer user);
    static void httpRequestHandle(const gchar* path, const gchar* method, const gchar* query,
                                  GHashTable* params, GOutputStream* output, gpointer user);
    static void printStackTraceSignalHandler(int signal);
    static void printStackTraceAndExitSignalHandler(int signal);

    QueryMap parseQueryString(const char* query, const char* method);
    void handleCgiRequest(const std::string& cgiName, const QueryMap& query,
                          const OutputStream& output);
    void handleCgiPostRequest(const std::string& cgiName, const char* body,
                              const OutputStream& output);
    void outputInvalidHttpMethodCgiResponse(const OutputStream& output, const std::string& method,
                                            const std::string& methodInfo);
    void outputInvalidQueryResponse(const OutputStream& output, const char* query);

    // The common endpoints.
    void handleStatusCgiRequest(const QueryMap& query, const OutputStream& output);
    void handleCommonError(const OutputStream& output);
    void handleBackupCgiRequest(const QueryMap& query, const OutputStream& output);
    void handleResetCgiRequest(const QueryMap& query, const OutputStream& output);
    void handleRestoreCgiRequest(const char* body, const OutputStream& output);
    std::string getInvalidKeyValueResponse(const QueryMap& unknownKeys,
                                           const QueryMap& invalidValues);
    // The restore upload: "name=value" lines; std::invalid_argument when it does not parse.
    static QueryMap parseRestoreBody(const std::string& body);

    // Tests replace the 3-second waits; the product keeps them.
    void setRetryWait(RetryWait wait);
    // Stops the worker loop after its current pass (the main loop is stopped from outside).
    void stopWorker();
    // Ends the main loop that execute runs (from any thread); the product never calls it.
    void quit();

private:
    void initSignals();
    void getPackageConf();
    QueryMap initParameter();
    void setInitialParamList(const QueryMap& params);
    bool checkSupportProduct();
    bool hasCameraModel(const std::vector<std::string>& models);
    void run();
    void runInternal();
    void unhandledExceptionWrapper(bool rethrow, const std::string& context,
                                   const std::function<void()>& function);
    void logInvalidParam(const Application::InvalidParam& invalid);
    // One CRITICAL line for each line of a diagnostic text.
    void logCriticalLines(const std::string& text);
    void handleHttpRequest(const gchar* path, const gchar* method, const gchar* query,
                           GOutputStream* output);
    void handleParameterChange(const gchar* name, const gchar* value);
    // Waits until the platform holds what was written, with three logged retries; false when it
    // never does.
    bool waitReflected(const std::function<bool()>& reflected, const std::function<void()>& reread);
    void writeAnswer(const OutputStream& output, const std::string& answer);
    LoggerItemStream log(Logger::Level level, int line);
    // A line logged from another source file of the controller: that file and line.
    LoggerItemStream log(Logger::Level level, const char* file, int line);

    std::unique_ptr<std::thread> thread_;
    // Written by the worker at its start and by the main thread when the loop ends.
    std::atomic<bool> running_;
    PackageConf packageConf_;
    std::shared_ptr<Application> application_;
    std::shared_ptr<Logger>* logger_;
    std::shared_ptr<StatusHandler> statusHandler_;
    // Held around every pass of the application's work and by the reset and restore requests,
    // which take turns with the passes.
    TurnTakingMutex mutex_;
    RetryWait retryWait_;
    std::atomic<GMainLoop*> loop_{nullptr};
};

}  // namespace Embra
}  // namespace Corvane
