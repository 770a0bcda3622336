// The catalogue of JSON error objects and the builders of every CGI error answer.
#include "common/application/EmbraErrorResponse.h"

#include "common/HttpUtility.h"

namespace Corvane {
namespace Embra {

namespace {

// Each key becomes one object. For example, {"a", "b"} gives [{"key":"a"},{"key":"b"}], and no
// keys give an empty array.
picojson::array keyList(const std::vector<std::string>& keys) {
    picojson::array list;
    for (const std::string& key : keys) {
        list.emplace_back(picojson::object{{"key", picojson::value(key)}});
    }
    return list;
}

}  // namespace

// The shared_ptr is on the heap and never deleted, so the destructors that run at exit never
// release it. Each caller gets its own copy sharing ownership. Initialising a function-local
// static is thread-safe, so the first concurrent callers still build only one instance.
std::shared_ptr<ErrorResponse> ErrorResponse::getInstance() {
    // Never destroyed: threads still running while the process exits may use it.
    static const auto* const instance =
        new std::shared_ptr<ErrorResponse>(std::make_shared<ErrorResponse>());
    return *instance;
}

// The whole catalogue is filled here, once. Codes that are never added have no entry, and asking
// for one makes getErrorObject throw.
ErrorResponse::ErrorResponse() {
    using S = StatusHandler;
    // Each entry gives a category that groups related codes, the code text that clients match on,
    // and the message for people.
    add(S::InvalidPackage, "package", "invalid_package", "Installed package is invalid.");
    add(S::UnsupportedModel, "model", "unsupported_model", "This model is unsupported.");
    add(S::OpenLogFailure, "log", "open_log_failure", "Cannot open log file.");
    add(S::WriteLogFailure, "log", "write_log_failure", "Cannot write log.");
    add(S::VideoUnavailable, "video", "video_unavailable", "Video is unavailable.");
    add(S::AudioUnavailable, "audio", "audio_unavailable", "Audio is unavailable.");
    add(S::AnalyticsUnavailable, "analytics", "analytics_unavailable", "Analytics is unavailable.");
    add(S::DeclareEventFailure, "event", "declare_event_failure", "Cannot declare event.");
    add(S::UndeclareEventFailure, "event", "undeclare_event_failure", "Cannot undeclare event.");
    add(S::SendEventFailure, "event", "send_event_failure", "Cannot send event.");
    add(S::InitializeParameterFailure, "parameter", "initialize_parameter_failure",
        "Cannot initialize parameters.");
    add(S::RegisterParameterCallbackFailure, "parameter", "register_parameter_callback_failure",
        "Cannot register parameter callback.");
    add(S::ReadParamConfFailure, "parameter", "read_param_conf_failure", "Cannot read param.conf.");
    add(S::AccessStorageFailure, "storage", "access_storage_failure", "Cannot access storage.");
    add(S::WriteStatisticsDataFailure, "statistics", "write_statistics_data_failure",
        "Cannot write statistics_data.");
    add(S::ReadStatisticsDataFailure, "statistics", "read_statistics_data_failure",
        "Cannot read statistics_data.");
    add(S::DeleteStatisticsDataFailure, "statistics", "delete_statistics_data_failure",
        "Cannot delete statistics_data.");
    add(S::InvalidHttpMethodCgi, "cgi", "invalid_http_method_cgi",
        "HTTP method of CGI is invalid.");
    add(S::InvalidQuery, "query", "invalid_query", "Query is invalid.");
    add(S::InvalidQueryKey, "query", "invalid_query_key", "Query key(s) are invalid.");
    add(S::InvalidQueryValue, "query", "invalid_query_value", "Query value(s) are invalid.");
    add(S::QueryValueOutOfRange, "query", "query_value_out_of_range",
        "Query value(s) are out of range.");
    add(S::MissingQuery, "query", "missing_query",
        "Some required query(ies) are missing. Necessary query(ies) must be specified.");
    add(S::InvalidOperation, "operation", "invalid_operation",
        "The operation is invalid, currently.");
    add(S::InvalidRestoreFile, "restore", "invalid_restore_file",
        "This restore file is invalid. Please make sure.");
    add(S::UnknownRestoreParameterKey, "restore", "unknown_restore_parameter_key",
        "Restore parameter key(s) are unknown.");
    add(S::InvalidRestoreParameterValue, "restore", "invalid_restore_parameter_value",
        "Restore parameter value(s) are invalid.");
    add(S::ResetFailure, "reset", "reset_failure", "Cannot reset.");
    add(S::CreateBackupFileFailure, "backup", "create_backup_file_failure",
        "Cannot create backup file.");
}

// Assignment, not insert: adding a code a second time replaces its earlier object.
void ErrorResponse::add(ErrorCode code, const char* category, const char* codeText,
                        const char* message) {
    errorObjects_[code] = picojson::object{
        {"category", picojson::value(category)},
        {"code", picojson::value(codeText)},
        {"message", picojson::value(message)},
    };
}

// at() keeps the method const and throws std::out_of_range instead of inserting an empty object
// for an unknown code.
picojson::object ErrorResponse::getErrorObject(ErrorCode code) const {
    return errorObjects_.at(code);
}

// The objects come out in the order of the codes, and duplicates repeat. One uncatalogued code
// throws, and nothing is returned.
std::vector<picojson::object> ErrorResponse::getErrorObjects(
    const std::vector<ErrorCode>& codes) const {
    std::vector<picojson::object> objects;
    objects.reserve(codes.size());
    for (ErrorCode code : codes) {
        objects.push_back(getErrorObject(code));
    }
    return objects;
}

// The details go on a copy, so the catalogue entry stays without them.
picojson::object ErrorResponse::getErrorObjectWithDetails(ErrorCode code,
                                                          const picojson::object& details) const {
    picojson::object object = getErrorObject(code);
    object["details"] = picojson::value(details);
    return object;
}

// The query string is carried back as given, under details.query.
picojson::object ErrorResponse::getInvalidQueryResponse(const std::string& query) const {
    return getErrorObjectWithDetails(StatusHandler::InvalidQuery,
                                     {{"query", picojson::value(query)}});
}

// method is what the client used. methodInfo tells the right method in words, for example "Correct
// method is POST.".
picojson::object ErrorResponse::getInvalidHttpMethodCgiResponse(
    const std::string& method, const std::string& methodInfo) const {
    return getErrorObjectWithDetails(
        StatusHandler::InvalidHttpMethodCgi,
        {{"method", picojson::value(method)}, {"method_info", picojson::value(methodInfo)}});
}

// For example, the missing keys {"area"} give details {"keys":[{"key":"area"}]}.
picojson::object ErrorResponse::getMissingQueryResponse(
    const std::vector<std::string>& keys) const {
    return getErrorObjectWithDetails(StatusHandler::MissingQuery,
                                     {{"keys", picojson::value(keyList(keys))}});
}

// Same shape as the missing-query answer, under the invalid-key code.
picojson::object ErrorResponse::getInvalidQueryKeyResponse(
    const std::vector<std::string>& keys) const {
    return getErrorObjectWithDetails(StatusHandler::InvalidQueryKey,
                                     {{"keys", picojson::value(keyList(keys))}});
}

// Each pair keeps the order given. valueInfo is free text telling what is accepted, copied as it
// stands into value_info.
picojson::object ErrorResponse::getInvalidQueryValueResponse(
    const std::vector<InvalidQueryValueParam>& params) const {
    picojson::array list;
    for (const auto& param : params) {
        list.emplace_back(picojson::object{{"key", picojson::value(param.key)},
                                           {"value", picojson::value(param.value)},
                                           {"value_info", picojson::value(param.valueInfo)}});
    }
    return getErrorObjectWithDetails(StatusHandler::InvalidQueryValue,
                                     {{"keyValues", picojson::value(list)}});
}

// Same shape as the invalid-value answer, but the third member is value_range, the allowed range
// in words.
picojson::object ErrorResponse::getQueryOutOfRangeResponse(
    const std::vector<QueryValueOutOfRangeParam>& params) const {
    picojson::array list;
    for (const auto& param : params) {
        list.emplace_back(picojson::object{{"key", picojson::value(param.key)},
                                           {"value", picojson::value(param.value)},
                                           {"value_range", picojson::value(param.valueRange)}});
    }
    return getErrorObjectWithDetails(StatusHandler::QueryValueOutOfRange,
                                     {{"keyValues", picojson::value(list)}});
}

// For example, an array holding one error object x gives {"errors":[x]}. With prettify set,
// picojson adds line breaks and indentation.
std::string ErrorResponse::getFinalResponse(const picojson::array& errors, bool prettify) const {
    return picojson::value(picojson::object{{"errors", picojson::value(errors)}})
        .serialize(prettify);
}

// These are the same HttpUtility pieces CgiAnswer uses, in the same order. The length is the byte
// size of the body, for example 2 for "{}".
std::string ErrorResponse::getHttpErrorResponse(int httpStatus, const std::string& body) const {
    return HttpUtility::getStatusString(httpStatus) +
           HttpUtility::getContentTypeString(HttpUtility::ApplicationJson) +
           HttpUtility::getContentLengthString(body.size()) + HttpUtility::getHeaderEnd() + body;
}

}  // namespace Embra
}  // namespace Corvane
