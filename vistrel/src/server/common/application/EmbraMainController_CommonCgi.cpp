// The common endpoints every application answers: status, backup, reset and restore, and the
// common error that replaces them while the package or model is in error.
#include <sstream>

#include <picojson.h>
#include <boost/algorithm/string.hpp>
#include <boost/throw_exception.hpp>

#include "common/Common.h"
#include "common/HttpUtility.h"
#include "common/StringUtility.h"
#include "common/application/CgiAnswer.h"
#include "common/application/EmbraErrorResponse.h"
#include "common/application/EmbraMainController.h"
#include "common/application/ParameterManager.h"

namespace Corvane {
namespace Embra {

// A line logged here names this file and the line where the call is written.
#define CGI_LOG(level) log(Logger::level, __FILE__, __LINE__)

namespace {

// waitReflected checks up to four times, once at the start and once after each of the three waits,
// so with RETRY_WAIT of 3 s a platform that never shows the written values holds a reset or
// restore request for about 9 s unless setRetryWait replaces the wait.
constexpr int RETRY_COUNT = 3;
constexpr std::chrono::seconds RETRY_WAIT(3);

// Builds {"errors":[...]} with one error object per code, in the order given; an empty vector
// gives {"errors":[]}. serialize(false) writes it on one line without indentation.
std::string errorsBody(const std::vector<StatusHandler::ErrorCode>& codes) {
    const auto errors = ErrorResponse::getInstance();
    picojson::array list;
    for (const auto code : codes) {
        list.emplace_back(errors->getErrorObject(code));
    }
    picojson::object body;
    body.emplace("errors", picojson::value(list));
    return picojson::value(body).serialize(false);
}

// The JSON answers of the endpoints: the content type first, then the status.
std::string jsonAnswer(int status, std::string body) {
    return CgiAnswer()
        .contentType(HttpUtility::ApplicationJson)
        .status(status)
        .body(std::move(body))
        .text();
}

// The plain-text 200 "OK" answer that reset and a fully accepted restore send.
std::string doneAnswer() {
    return CgiAnswer().header(CgiAnswer::PLAIN_TEXT).status(200).contentLength().body("OK").text();
}

}  // namespace

// Every abnormal component is reported, whatever it is, and the status is always 200; a healthy
// application answers {"errors":[]}.
void MainController::handleStatusCgiRequest(const QueryMap& /*query*/, const OutputStream& output) {
    std::vector<StatusHandler::ErrorCode> codes;
    for (const auto& [component, code] : statusHandler_->getAbnormalStatus()) {
        (void)component;
        codes.push_back(code);
    }
    writeAnswer(output, jsonAnswer(200, errorsBody(codes)));
}

void MainController::handleCommonError(const OutputStream& output) {
    std::vector<StatusHandler::ErrorCode> codes;
    for (const auto& [component, code] : statusHandler_->getAbnormalStatus()) {
        // The test relies on the enum order of StatusHandler's components: those declared up to
        // Model, plus Parameter, make up the common error, and the answer is always 500.
        if (component <= StatusHandler::Model || component == StatusHandler::Parameter) {
            codes.push_back(code);
        }
    }
    writeAnswer(output, jsonAnswer(500, errorsBody(codes)));
}

// The backup holds one "prefix+key=value\r\n" line per parameter, in the key order of the list,
// e.g. key "Speed" with value "5" gives prefix + "Speed=5\r\n". Read-only and uneditable keys are
// left out, the same keys restore rejects. Any exception gives 500 with CreateBackupFileFailure.
void MainController::handleBackupCgiRequest(const QueryMap& /*query*/, const OutputStream& output) {
    std::string answer;
    try {
        const std::string name = getApplicationName();
        const std::string path = safeDeref(application_.get()).getApplicationConfig().paramConfPath;
        const std::string prefix = PARAMETER_HEADER_PREFIX + name + ".";
        const auto manager = ParameterManager::getInstance();
        std::string body;
        for (const auto& [key, value] : manager->getParameterList(name)) {
            if (manager->isReadOnly(name, path, key) || manager->isUneditable(name, path, key)) {
                continue;
            }
            body += prefix + key + "=" + value + "\r\n";
        }
        answer = CgiAnswer()
                     .status(200)
                     .contentType(HttpUtility::TextPlain)
                     .header(CgiAnswer::SETTINGS_ATTACHMENT)
                     .contentLength()
                     .body(body)
                     .text();
    } catch (const std::exception&) {
        answer = CgiAnswer()
                     .status(500)
                     .contentType(HttpUtility::ApplicationJson)
                     .body(errorsBody({StatusHandler::CreateBackupFileFailure}))
                     .text();
    }
    writeAnswer(output, answer);
}

bool MainController::waitReflected(const std::function<bool()>& reflected,
                                   const std::function<void()>& reread) {
    // attempt counts the checks that have already failed: the log shows [0/3] up to [3/3], and
    // after the fourth failing check the loop returns false without waiting again.
    for (int attempt = 0;; ++attempt) {
        if (reflected()) {
            return true;
        }
        CGI_LOG(INFO) << "Parameter is not reflected. Check retry [" << attempt << "/"
                      << RETRY_COUNT << "].";
        if (attempt == RETRY_COUNT) {
            return false;
        }
        retryWait_(RETRY_WAIT);
        // reread refreshes the snapshot that the caller's reflected() reads, so the next check
        // sees the platform's current values.
        reread();
    }
}

void MainController::handleResetCgiRequest(const QueryMap& /*query*/, const OutputStream& output) {
    // The turn is held for the whole request, including the waits, so no pass of the application's
    // work runs between the reset on the platform and the application's update.
    TurnTakingMutex::Turn turn(mutex_, "handleResetCgiRequest");
    std::string answer;
    try {
        const std::string name = getApplicationName();
        const std::string path = safeDeref(application_.get()).getApplicationConfig().paramConfPath;
        const auto manager = ParameterManager::getInstance(name, path);
        manager->reset(name, path);
        // Without readable declarations a reset sets nothing: that is a failed reset, not "OK".
        if (manager->getParamConfList().empty()) {
            BOOST_THROW_EXCEPTION(
                ParameterManager::FailSetParameterException("no parameter declarations"));
        }
        // A snapshot that checkUpdateParameterReset compares with the reset values; each retry
        // replaces it through the reread lambda.
        QueryMap current = manager->getParameterList(name);
        const bool reflected =
            waitReflected([&] { return manager->checkUpdateParameterReset(name, path, current); },
                          [&] { current = manager->getParameterList(name); });
        if (!reflected) {
            BOOST_THROW_EXCEPTION(ParameterManager::FailSetParameterException("not reflected"));
        }
        // Every value read back is pushed to the application first, and only then does reset()
        // run, so the application restarts from the reset values.
        for (const auto& entry : current) {
            safeDeref(application_.get()).updateParam(entry);
        }
        safeDeref(application_.get()).reset();
        answer = doneAnswer();
    } catch (const std::exception&) {
        // A missing declaration list, values that never show, and any failure of the manager or
        // the application all end here as 500 with ResetFailure.
        answer = jsonAnswer(500, errorsBody({StatusHandler::ResetFailure}));
    }
    writeAnswer(output, answer);
}

void MainController::handleRestoreCgiRequest(const char* body, const OutputStream& output) {
    TurnTakingMutex::Turn turn(mutex_, "handleRestoreCgiRequest");
    const std::string name = getApplicationName();
    const std::string prefix = PARAMETER_HEADER_PREFIX + name + ".";
    std::shared_ptr<ParameterManager> manager;
    std::string path;
    // Failures before the body is read, including a declaration list that is still empty after a
    // second read, answer 500 rather than 400.
    try {
        path = safeDeref(application_.get()).getApplicationConfig().paramConfPath;
        manager = ParameterManager::getInstance(name, path);
        // Without readable declarations no entry can be checked against its type or its
        // read-only mark: nothing is written. (An empty list is read again, as every check does.)
        if (manager->getParamConfList().empty()) {
            manager->readParamConf(name, path);
        }
        if (manager->getParamConfList().empty()) {
            BOOST_THROW_EXCEPTION(
                ParameterManager::FailGetParameterException("no parameter declarations"));
        }
    } catch (const std::exception&) {
        writeAnswer(output, jsonAnswer(500, errorsBody({StatusHandler::InvalidRestoreFile})));
        return;
    }

    QueryMap restoreValues;
    try {
        // A null body is parsed as "", which splits into one empty line without '=' and so is
        // answered 400 with InvalidRestoreFile.
        restoreValues = parseRestoreBody(body != nullptr ? body : "");
    } catch (const std::invalid_argument&) {
        writeAnswer(output, jsonAnswer(400, errorsBody({StatusHandler::InvalidRestoreFile})));
        return;
    }

    // The WorkingWidth entry, when present, is applied first; the other entries follow in key
    // order.
    std::vector<std::pair<std::string, std::string>> ordered;
    const auto workingWidth = restoreValues.find(prefix + "WorkingWidth");
    if (workingWidth != restoreValues.end()) {
        ordered.emplace_back(*workingWidth);
    }
    for (const auto& entry : restoreValues) {
        if (entry.first != prefix + "WorkingWidth") {
            ordered.emplace_back(entry);
        }
    }

    QueryMap unknownKeys;
    QueryMap invalidValues;
    QueryMap expectedValues;
    bool applied = false;
    for (const auto& [key, value] : ordered) {
        // Only this application's own parameters: "root." + name + "." and a non-empty short key.
        if (key.size() <= prefix.size() || !StringUtility::startsWith(key, prefix)) {
            unknownKeys.emplace(key, value);
            continue;
        }
        const std::string shortKey = key.substr(prefix.size());
        // Read-only and uneditable keys are reported as unknown rather than invalid, matching
        // their absence from a backup.
        if (manager->isReadOnly(name, path, shortKey) ||
            manager->isUneditable(name, path, shortKey)) {
            unknownKeys.emplace(key, value);
            continue;
        }
        // A value that fails its declared check is listed with its value and nothing is written
        // for it.
        if (!manager->checkParameter(name, path, shortKey, value)) {
            invalidValues.emplace(key, value);
            continue;
        }
        try {
            // The platform gets the full key and the application gets the short key. When the
            // application adjusts values, those adjusted values replace the uploaded one in what
            // the wait expects, so the check looks for what the application made of it.
            manager->setParameterInternal(name, key, value, true);
            const Application::InvalidParam result =
                safeDeref(application_.get()).updateParam({shortKey, value});
            if (result.adjustedValues.empty()) {
                expectedValues[shortKey] = value;
            } else {
                for (const auto& adjusted : result.adjustedValues) {
                    expectedValues[adjusted.first] = adjusted.second;
                }
            }
            // Set once any entry is written; it makes a partly rejected upload answer 200 instead
            // of 400.
            applied = true;
        } catch (const std::exception&) {
            unknownKeys.emplace(key, value);
        }
    }

    QueryMap current = manager->getParameterList(name);
    const bool reflected =
        waitReflected([&] { return manager->checkUpdateParameter(expectedValues, current); },
                      [&] { current = manager->getParameterList(name); });
    // When the written values never show, the answer is 500 and the application is not reset.
    if (!reflected) {
        writeAnswer(output, jsonAnswer(500, errorsBody({StatusHandler::InvalidRestoreFile})));
        return;
    }

    std::string answer;
    // Example: one valid entry and one unknown key give 200 with an UnknownRestoreParameterKey
    // error listing that key; the same upload without the valid entry gives 400.
    if (unknownKeys.empty() && invalidValues.empty()) {
        answer = doneAnswer();
    } else {
        answer =
            jsonAnswer(applied ? 200 : 400, getInvalidKeyValueResponse(unknownKeys, invalidValues));
    }
    // reset() runs after every restore whose values showed, even when every entry was rejected.
    safeDeref(application_.get()).reset();
    writeAnswer(output, answer);
}

// Answers at most two error objects, the unknown keys first and then the invalid key/value pairs,
// each list in key order; every entry is also logged at ERROR.
std::string MainController::getInvalidKeyValueResponse(const QueryMap& unknownKeys,
                                                       const QueryMap& invalidValues) {
    const auto errors = ErrorResponse::getInstance();
    picojson::array list;
    if (!unknownKeys.empty()) {
        picojson::array keys;
        for (const auto& entry : unknownKeys) {
            CGI_LOG(ERROR) << "Unknown restore param key: [" << entry.first << "]";
            picojson::object key;
            key.emplace("key", picojson::value(entry.first));
            keys.emplace_back(key);
        }
        picojson::object details;
        details.emplace("keys", picojson::value(keys));
        list.emplace_back(
            errors->getErrorObjectWithDetails(StatusHandler::UnknownRestoreParameterKey, details));
    }
    if (!invalidValues.empty()) {
        picojson::array keyValues;
        for (const auto& entry : invalidValues) {
            CGI_LOG(ERROR) << "Invalid restore param key: [" << entry.first << "], value: ["
                           << entry.second << "]";
            picojson::object keyValue;
            keyValue.emplace("key", picojson::value(entry.first));
            keyValue.emplace("value", picojson::value(entry.second));
            keyValues.emplace_back(keyValue);
        }
        picojson::object details;
        details.emplace("keyValues", picojson::value(keyValues));
        list.emplace_back(errors->getErrorObjectWithDetails(
            StatusHandler::InvalidRestoreParameterValue, details));
    }
    picojson::object body;
    body.emplace("errors", picojson::value(list));
    return picojson::value(body).serialize(false);
}

}  // namespace Embra
}  // namespace Corvane
