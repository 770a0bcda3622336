// The main controller: start-up, worker thread, GLib main loop and CGI routing.
#include "common/application/EmbraMainController.h"

#include <csignal>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>

#include <boost/algorithm/string.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/throw_exception.hpp>

#include "common/Common.h"
#include "common/StackTrace.h"
#include "common/StringUtility.h"
#include "common/application/CgiAnswer.h"
#include "common/application/EmbraErrorResponse.h"
#include "common/application/ParameterManager.h"
#include "common/log/LoggerCreater.h"
#include "qx_http.h"
#include "vexa.h"

namespace Corvane {
namespace Embra {

// Full platform parameter names start with this, then the application name and a dot.
// handleParameterChange strips all of it to get the key the application knows.
const std::string PARAMETER_HEADER_PREFIX = "root.";

namespace {

// The statuses that the application's event declarations set at start-up and on a change.
constexpr std::initializer_list<StatusHandler::ErrorCode> EVENT_DECLARATION_STATUSES = {
    StatusHandler::DeclareEventFailure, StatusHandler::UndeclareEventFailure};
// The trailing empty piece that a final newline leaves is dropped, so no blank log line is
// written. For example, "a\nb\n" gives {"a", "b"} and empty text gives no lines.
std::vector<std::string> diagnosticLines(const std::string& text) {
    std::vector<std::string> lines;
    boost::split(lines, text, boost::is_any_of("\n"));
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

}  // namespace

// Signals and vexa are set up here, before init(). retryWait_ sleeps for real unless setRetryWait
// replaces it.
MainController::MainController()
    : running_(false),
      logger_(LoggerCreater::getLogger()),
      statusHandler_(StatusHandler::getInstance()),
      mutex_("main-controller-exec"),
      retryWait_([](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); }) {
    initSignals();
    vexa_initialize();
}

// running_ is cleared before the join, and the join waits for run() to return. A thread that was
// never started, or was already joined by execute(), is skipped.
MainController::~MainController() {
    vexa_terminate();
    if (thread_ && thread_->joinable()) {
        running_ = false;
        thread_->join();
    }
}

LoggerItemStream MainController::log(Logger::Level level, int line) {
    return log(level, __FILE__, line);
}

LoggerItemStream MainController::log(Logger::Level level, const char* file, int line) {
    return LoggerItemStream(safeDeref(safeDeref(logger_).get()), level, file,
                            static_cast<uint32_t>(line));
}

void MainController::setApplication(const std::shared_ptr<Application>& application) {
    application_ = application;
}

void MainController::setRetryWait(RetryWait wait) {
    retryWait_ = std::move(wait);
}

void MainController::stopWorker() {
    running_ = false;
}

// loop_ is set only while execute() runs the loop. This waits up to 500 times 10 ms, about 5 s,
// for it, and does nothing if it never appears.
void MainController::quit() {
    // Until the loop runs there is nothing to end: wait for it briefly.
    for (int i = 0; i < 500 && loop_.load() == nullptr; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    GMainLoop* loop = loop_.load();
    if (loop != nullptr) {
        // GLib allows quitting a main loop from another thread. execute() then returns from
        // g_main_loop_run.
        g_main_loop_quit(loop);
    }
}

void MainController::initSignals() {
    // With SIGPIPE ignored, writing to a client that closed its connection fails with an error
    // instead of ending the process. CgiAnswer::write then reports the failure.
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGPIPE, &action, nullptr);
}

void MainController::printStackTraceSignalHandler(int signal) {
    std::cerr << "Signal caught: " << signal << std::endl;
    StackTrace::print(std::cerr);
}

void MainController::printStackTraceAndExitSignalHandler(int signal) {
    printStackTraceSignalHandler(signal);
    std::exit(1);
}

std::string MainController::getApplicationName() const {
    return packageConf_.applicationName();
}

bool MainController::isValidPackage() const {
    return packageConf_.isValid();
}

// Only the component is looked at. Any abnormal status of a component at or before Model in
// StatusHandler's ordering counts as common, and blocks every CGI but status.cgi.
bool MainController::isOccurCommonError() {
    for (const auto& [component, code] : statusHandler_->getAbnormalStatus()) {
        (void)code;
        if (component <= StatusHandler::Model) {
            return true;
        }
    }
    return false;
}

// The application must be set first. A package.conf that cannot be opened is logged through GLib,
// since the logger is not set up yet, and then thrown.
void MainController::getPackageConf() {
    const Application::Config config = safeDeref(application_.get()).getApplicationConfig();
    std::ifstream file(config.packageConfPath);
    if (!file.is_open()) {
        const std::string text =
            std::string("void Corvane::Embra::MainController::getPackageConf()") + ":" + "224" +
            " Fail to open package.conf.\n";
        g_log(nullptr, G_LOG_LEVEL_MESSAGE, "%s", text.c_str());
        BOOST_THROW_EXCEPTION(std::runtime_error(text));
    }
    packageConf_.read(file);
}

// The order is needed: the package name from package.conf names the logger and the parameter
// group. Failures before the logger exists are recorded as component statuses rather than logged.
// Only those three codes are recorded, and every failure is rethrown.
void MainController::init() {
    QueryMap initialParams;
    try {
        getPackageConf();
        if (!isValidPackage()) {
            BOOST_THROW_EXCEPTION(std::runtime_error("Invalid package"));
        }
        LoggerCreater::createLogger(LoggerCreater::Syslog);
        safeDeref(safeDeref(logger_).get()).init(getApplicationName());
        initialParams = initParameter();
    } catch (const boost::exception& error) {
        recordStatus(error,
                     {StatusHandler::InvalidPackage, StatusHandler::InitializeParameterFailure,
                      StatusHandler::RegisterParameterCallbackFailure});
        throw;
    }
    log(Logger::INFO, __LINE__) << "Logger has been initialized.";
    log(Logger::INFO, __LINE__) << "Initializing application.";
    // With rethrow set, a failing application init is logged in full and still ends init().
    unhandledExceptionWrapper(true, "Unhandled exception while initializing application", [this] {
        try {
            safeDeref(application_.get()).init();
        } catch (const boost::exception& error) {
            recordStatus(error, {StatusHandler::VideoUnavailable, StatusHandler::AudioUnavailable});
            throw;
        }
    });
    log(Logger::INFO, __LINE__) << "Application has been initialized.";
    // The parameters were read before the application existed and are applied only now, once it is
    // initialised.
    unhandledExceptionWrapper(true, "Unhandled exception while processing initial parameters", [&] {
        try {
            setInitialParamList(initialParams);
        } catch (const boost::exception& error) {
            recordStatus(error, EVENT_DECLARATION_STATUSES);
            throw;
        }
    });
}

// The callback is registered for exactly the keys that were read. The out_of_range is rethrown
// through BOOST_THROW_EXCEPTION so init's boost::exception handler catches it. It carries no
// status, so nothing is recorded for it.
MainController::QueryMap MainController::initParameter() {
    try {
        const auto manager = ParameterManager::getInstance();
        QueryMap params = manager->getParameterList(getApplicationName());
        std::vector<std::string> keys;
        keys.reserve(params.size());
        for (const auto& entry : params) {
            keys.push_back(entry.first);
        }
        manager->registerCallback(getApplicationName(), keys, &MainController::parameterCallback,
                                  this);
        return params;
    } catch (const std::out_of_range& error) {
        BOOST_THROW_EXCEPTION(error);
    }
}

// Only the unsupported keys and invalid values are logged. adjustedValues is not read here.
void MainController::logInvalidParam(const Application::InvalidParam& invalid) {
    for (const std::string& key : invalid.unsupportedKeys) {
        log(Logger::ERROR, __LINE__) << key << " is unsupported parameter";
    }
    for (const auto& [key, value] : invalid.invalidValues) {
        log(Logger::ERROR, __LINE__) << value << "is unsuported value for" << key;
    }
}

void MainController::setInitialParamList(const QueryMap& params) {
    logInvalidParam(safeDeref(application_.get()).setParamList(params));
}

// user is the this that initParameter registered.
void MainController::parameterCallback(const gchar* name, const gchar* value, gpointer user) {
    // Called by the platform from C: nothing may leave it.
    auto* controller = static_cast<MainController*>(user);
    try {
        controller->handleParameterChange(name, value);
    } catch (const std::exception& error) {
        try {
            controller->log(Logger::ERROR, __LINE__)
                << "Parameter callback failed: " << error.what();
        } catch (...) {
        }
    } catch (...) {
        try {
            controller->log(Logger::ERROR, __LINE__) << "Parameter callback failed.";
        } catch (...) {
        }
    }
}

// For example, application "App" gives prefix "root.App." (9 characters), and "root.App.Area"
// gives the key "Area". A name shorter than the prefix is logged and ignored.
void MainController::handleParameterChange(const gchar* name, const gchar* value) {
    const std::string prefix = PARAMETER_HEADER_PREFIX + getApplicationName() + ".";
    const std::string fullName = name != nullptr ? name : "";
    if (fullName.size() < prefix.size()) {
        log(Logger::ERROR, __LINE__) << "Parameter name shorter than its prefix: " << fullName;
        return;
    }
    const std::string shortKey = fullName.substr(prefix.size());
    Application::InvalidParam invalid;
    try {
        // A null value reaches the application as an empty string.
        invalid =
            safeDeref(application_.get()).updateParam({shortKey, value != nullptr ? value : ""});
    } catch (const boost::exception& error) {
        // A failed event declaration is recorded and the callback goes on; others leave it.
        if (!recordStatus(error, EVENT_DECLARATION_STATUSES)) {
            throw;
        }
    }
    // When a failure was recorded, invalid stays empty and nothing is logged.
    logInvalidParam(invalid);
}

void MainController::logCriticalLines(const std::string& text) {
    for (const std::string& line : diagnosticLines(text)) {
        log(Logger::CRITICAL, __LINE__) << line;
    }
}

// Boost failures are caught first so their attached information is logged. With rethrow false, the
// failure ends here after logging.
void MainController::unhandledExceptionWrapper(bool rethrow, const std::string& context,
                                               const std::function<void()>& function) {
    try {
        function();
    } catch (const boost::exception& error) {
        log(Logger::CRITICAL, __LINE__) << context << ": ";
        logCriticalLines(boost::diagnostic_information(error));
        if (rethrow) {
            throw;
        }
    } catch (const std::exception& error) {
        log(Logger::CRITICAL, __LINE__) << context << ": ";
        logCriticalLines(boost::diagnostic_information(error));
        if (rethrow) {
            throw;
        }
    } catch (...) {
        log(Logger::CRITICAL, __LINE__) << context;
        if (rethrow) {
            throw;
        }
    }
}

// The worker starts before the loop. The HTTP handler is created before the loop runs, so requests
// are served on this thread while the loop runs. loop_ is published for quit() and cleared before
// the loop is released. After quit(), the handler is freed and the worker is stopped and joined.
void MainController::execute() {
    thread_ = std::make_unique<std::thread>(&MainController::run, this);
    {
        std::ostringstream id;
        id << thread_->get_id();
        log(Logger::DEBUG, __LINE__) << "Worker thread has started: " << id.str();
    }
    QXHttpHandler* handler = qx_http_handler_new(&MainController::httpRequestHandle, this);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    loop_ = loop;
    g_main_loop_run(loop);
    loop_ = nullptr;
    g_main_loop_unref(loop);
    if (handler != nullptr) {
        qx_http_handler_free(handler);
    }
    running_ = false;
    thread_->join();
}

// The params table is not used. Only the query text is parsed.
void MainController::httpRequestHandle(const gchar* path, const gchar* method, const gchar* query,
                                       GHashTable* /*params*/, GOutputStream* output,
                                       gpointer user) {
    // Called by the platform from C: nothing may leave it.
    auto* controller = static_cast<MainController*>(user);
    try {
        controller->handleHttpRequest(path, method, query, output);
    } catch (...) {
        try {
            controller->log(Logger::CRITICAL, __LINE__)
                << "Unhandled failure in the HTTP request handler.";
        } catch (...) {
        }
    }
}

// For example, path "/local/App/settings.cgi" with application "App" gives cgiName "settings.cgi".
// Null arguments or a foreign path are logged, and nothing is written to the client.
void MainController::handleHttpRequest(const gchar* path, const gchar* method, const gchar* query,
                                       GOutputStream* rawOutput) {
    if (path == nullptr) {
        log(Logger::ERROR, __LINE__) << "Cgi path is NULL";
        return;
    }
    if (method == nullptr) {
        log(Logger::ERROR, __LINE__) << "Cgi method is NULL";
        return;
    }
    if (query == nullptr) {
        log(Logger::ERROR, __LINE__) << "Cgi query is NULL";
        return;
    }
    const std::string prefix = "/local/" + getApplicationName() + "/";
    const std::string fullPath = path;
    if (!StringUtility::startsWith(fullPath, prefix)) {
        log(Logger::ERROR, __LINE__) << "Unexpected path string: " << fullPath;
        return;
    }
    const std::string cgiName = fullPath.substr(prefix.size());
    // The data stream wraps rawOutput and is released when the last copy of this pointer goes,
    // after every write of this request.
    const OutputStream output(g_data_output_stream_new(rawOutput), [](GDataOutputStream* stream) {
        if (stream != nullptr) {
            g_object_unref(stream);
        }
    });
    const std::string requestMethod = method;
    try {
        if (requestMethod == "GET") {
            QueryMap queryMap;
            try {
                // An unparsable query gets a 400 answer first, then is rethrown so the
                // std::exception handler below logs it.
                queryMap = parseQueryString(query, method);
            } catch (const std::invalid_argument&) {
                outputInvalidQueryResponse(output, query);
                throw;
            }
            handleCgiRequest(cgiName, queryMap, output);
        } else if (requestMethod == "POST") {
            handleCgiPostRequest(cgiName, query, output);
        } else {
            // The hint names the method the CGI accepts: POST for restore.cgi, GET for any other.
            outputInvalidHttpMethodCgiResponse(output, requestMethod,
                                               std::string("Correct method is ") +
                                                   (cgiName == "restore.cgi" ? "POST" : "GET") +
                                                   ".");
            BOOST_THROW_EXCEPTION(UnknownCgiException("Not support cgi: " + requestMethod));
        }
    } catch (const ParameterManager::FailOpenFileException&) {
        log(Logger::CRITICAL, __LINE__) << "Failed to open file";
    } catch (const ParameterManager::InvalidApplicationNameException&) {
        log(Logger::CRITICAL, __LINE__) << "Invalid package";
    } catch (const ParameterManager::FailGetParameterException&) {
        log(Logger::CRITICAL, __LINE__) << "Could not get parameter list";
    } catch (const std::exception& error) {
        std::cerr << boost::diagnostic_information(error) << std::endl;
        log(Logger::CRITICAL, __LINE__)
            << "Unhandled exception in application CGI handler: " << cgiName;
        log(Logger::CRITICAL, __LINE__) << "Query string: " << query;
        log(Logger::CRITICAL, __LINE__) << "Reason: " << error.what();
    }
}

void MainController::handleCgiRequest(const std::string& cgiName, const QueryMap& query,
                                      const OutputStream& output) {
    // status.cgi is checked before the common-error test, so the status stays readable when a
    // common component has failed.
    if (cgiName == "status.cgi") {
        handleStatusCgiRequest(query, output);
        return;
    }
    if (isOccurCommonError()) {
        handleCommonError(output);
        return;
    }
    if (cgiName == "reset.cgi") {
        handleResetCgiRequest(query, output);
        return;
    }
    if (cgiName == "backup.cgi") {
        handleBackupCgiRequest(query, output);
        return;
    }
    try {
        safeDeref(application_.get()).handleCgiRequest(cgiName, query, output);
    } catch (const UnknownCgiException&) {
        outputInvalidHttpMethodCgiResponse(output, "GET", "Correct method is POST.");
        throw;
    }
}

void MainController::handleCgiPostRequest(const std::string& cgiName, const char* body,
                                          const OutputStream& output) {
    // Under POST, a common error wins over every other answer, including the wrong-name answer
    // below.
    if (isOccurCommonError()) {
        handleCommonError(output);
        return;
    }
    if (cgiName != "restore.cgi") {
        outputInvalidHttpMethodCgiResponse(output, "POST", "Correct method is GET.");
        log(Logger::ERROR, __LINE__) << "Not support cgi: " << cgiName;
        BOOST_THROW_EXCEPTION(UnknownCgiException("Not support cgi: " + cgiName));
    }
    handleRestoreCgiRequest(body, output);
}

// The answer is a 400 with one error in pretty-printed JSON.
void MainController::outputInvalidHttpMethodCgiResponse(const OutputStream& output,
                                                        const std::string& method,
                                                        const std::string& methodInfo) {
    const auto errors = ErrorResponse::getInstance();
    const picojson::array list{
        picojson::value(errors->getInvalidHttpMethodCgiResponse(method, methodInfo))};
    writeAnswer(output, errors->getHttpErrorResponse(400, errors->getFinalResponse(list, true)));
}

void MainController::outputInvalidQueryResponse(const OutputStream& output, const char* query) {
    const auto errors = ErrorResponse::getInstance();
    const picojson::array list{
        picojson::value(errors->getInvalidQueryResponse(query != nullptr ? query : ""))};
    writeAnswer(output, errors->getHttpErrorResponse(400, errors->getFinalResponse(list, true)));
}

// A failed write is only logged. The request ends either way.
void MainController::writeAnswer(const OutputStream& output, const std::string& answer) {
    std::string failure;
    if (!CgiAnswer::write(output.get(), answer, failure)) {
        // The client went away: nothing to answer any more.
        log(Logger::ERROR, __LINE__) << "Could not write the answer: " << failure;
    }
}

}  // namespace Embra
}  // namespace Corvane
