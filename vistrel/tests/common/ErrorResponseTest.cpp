// ErrorResponse: the error catalogue, the detail builders and the serialised answers.
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/application/EmbraErrorResponse.h"

using namespace Corvane::Embra;
using S = StatusHandler;

namespace {

// Uses picojson's compact serialisation. The expected strings below list keys alphabetically
// (category, code, details, message), matching picojson's map-backed object.
std::string compact(const picojson::object& object) {
    return picojson::value(object).serialize();
}

// One expected catalogue row: the code and the three strings getErrorObject must return for it.
struct CatalogueEntry {
    S::ErrorCode code;
    const char* category;
    const char* codeText;
    const char* message;
};

TEST(ErrorResponse, CatalogueHoldsEveryEntry) {
    const CatalogueEntry entries[] = {
        {S::InvalidPackage, "package", "invalid_package", "Installed package is invalid."},
        {S::UnsupportedModel, "model", "unsupported_model", "This model is unsupported."},
        {S::OpenLogFailure, "log", "open_log_failure", "Cannot open log file."},
        {S::WriteLogFailure, "log", "write_log_failure", "Cannot write log."},
        {S::VideoUnavailable, "video", "video_unavailable", "Video is unavailable."},
        {S::AudioUnavailable, "audio", "audio_unavailable", "Audio is unavailable."},
        {S::AnalyticsUnavailable, "analytics", "analytics_unavailable",
         "Analytics is unavailable."},
        {S::DeclareEventFailure, "event", "declare_event_failure", "Cannot declare event."},
        {S::UndeclareEventFailure, "event", "undeclare_event_failure", "Cannot undeclare event."},
        {S::SendEventFailure, "event", "send_event_failure", "Cannot send event."},
        {S::InitializeParameterFailure, "parameter", "initialize_parameter_failure",
         "Cannot initialize parameters."},
        {S::RegisterParameterCallbackFailure, "parameter", "register_parameter_callback_failure",
         "Cannot register parameter callback."},
        {S::ReadParamConfFailure, "parameter", "read_param_conf_failure",
         "Cannot read param.conf."},
        {S::AccessStorageFailure, "storage", "access_storage_failure", "Cannot access storage."},
        {S::WriteStatisticsDataFailure, "statistics", "write_statistics_data_failure",
         "Cannot write statistics_data."},
        {S::ReadStatisticsDataFailure, "statistics", "read_statistics_data_failure",
         "Cannot read statistics_data."},
        {S::DeleteStatisticsDataFailure, "statistics", "delete_statistics_data_failure",
         "Cannot delete statistics_data."},
        {S::InvalidHttpMethodCgi, "cgi", "invalid_http_method_cgi",
         "HTTP method of CGI is invalid."},
        {S::InvalidQuery, "query", "invalid_query", "Query is invalid."},
        {S::InvalidQueryKey, "query", "invalid_query_key", "Query key(s) are invalid."},
        {S::InvalidQueryValue, "query", "invalid_query_value", "Query value(s) are invalid."},
        {S::QueryValueOutOfRange, "query", "query_value_out_of_range",
         "Query value(s) are out of range."},
        {S::MissingQuery, "query", "missing_query",
         "Some required query(ies) are missing. Necessary query(ies) must be specified."},
        {S::InvalidOperation, "operation", "invalid_operation",
         "The operation is invalid, currently."},
        {S::InvalidRestoreFile, "restore", "invalid_restore_file",
         "This restore file is invalid. Please make sure."},
        {S::UnknownRestoreParameterKey, "restore", "unknown_restore_parameter_key",
         "Restore parameter key(s) are unknown."},
        {S::InvalidRestoreParameterValue, "restore", "invalid_restore_parameter_value",
         "Restore parameter value(s) are invalid."},
        {S::ResetFailure, "reset", "reset_failure", "Cannot reset."},
        {S::CreateBackupFileFailure, "backup", "create_backup_file_failure",
         "Cannot create backup file."},
    };
    const ErrorResponse catalogue;
    for (const auto& entry : entries) {
        // Names the failing row by its code text, since the loop otherwise reports only the shared
        // assertion.
        SCOPED_TRACE(entry.codeText);
        const picojson::object object = catalogue.getErrorObject(entry.code);
        // Plain catalogue objects carry only category, code and message; a details key appears
        // only through the builders tested below.
        ASSERT_EQ(3u, object.size());
        EXPECT_EQ(entry.category, object.at("category").get<std::string>());
        EXPECT_EQ(entry.codeText, object.at("code").get<std::string>());
        EXPECT_EQ(entry.message, object.at("message").get<std::string>());
    }
}

// NoError and a value outside the named codes throw std::out_of_range rather than yielding an
// empty object. A single unknown code in a list makes the whole getErrorObjects call throw.
TEST(ErrorResponse, UnknownCodeIsOutOfRange) {
    const ErrorResponse catalogue;
    EXPECT_THROW(catalogue.getErrorObject(S::NoError), std::out_of_range);
    EXPECT_THROW(catalogue.getErrorObject(static_cast<S::ErrorCode>(1105)), std::out_of_range);
    EXPECT_THROW(catalogue.getErrorObjects({S::InvalidQuery, S::NoError}), std::out_of_range);
}

// Duplicates are kept and order follows the argument, so ResetFailure sits at both index 0 and 2.
// An empty request gives an empty array.
TEST(ErrorResponse, ObjectsComeInTheOrderAsked) {
    const ErrorResponse catalogue;
    const auto objects =
        catalogue.getErrorObjects({S::ResetFailure, S::InvalidPackage, S::ResetFailure});
    ASSERT_EQ(3u, objects.size());
    EXPECT_EQ("reset_failure", objects[0].at("code").get<std::string>());
    EXPECT_EQ("invalid_package", objects[1].at("code").get<std::string>());
    EXPECT_EQ("reset_failure", objects[2].at("code").get<std::string>());
    EXPECT_TRUE(catalogue.getErrorObjects({}).empty());
}

// Details echo the raw inputs, for example "a=%zz&b" without percent-decoding, and lists keep the
// caller's order ("z" before "a"). Value errors name the third tuple member value_info, range
// errors value_range. The generic builder puts any object under details, where int64 3 serialises
// as 3.
TEST(ErrorResponse, BuildersAddTheirDetails) {
    const ErrorResponse r;
    const std::pair<picojson::object, std::string> cases[] = {
        {r.getInvalidQueryResponse("a=%zz&b"),
         R"({"category":"query","code":"invalid_query","details":{"query":"a=%zz&b"},"message":"Query is invalid."})"},
        {r.getInvalidHttpMethodCgiResponse("PUT", "GET only"),
         R"({"category":"cgi","code":"invalid_http_method_cgi","details":{"method":"PUT","method_info":"GET only"},"message":"HTTP method of CGI is invalid."})"},
        {r.getMissingQueryResponse({"z", "a"}),
         R"({"category":"query","code":"missing_query","details":{"keys":[{"key":"z"},{"key":"a"}]},"message":"Some required query(ies) are missing. Necessary query(ies) must be specified."})"},
        {r.getInvalidQueryKeyResponse({}),
         R"({"category":"query","code":"invalid_query_key","details":{"keys":[]},"message":"Query key(s) are invalid."})"},
        {r.getInvalidQueryValueResponse({{"fps", "x", "integer"}, {"a", "1", "bool"}}),
         R"({"category":"query","code":"invalid_query_value","details":{"keyValues":[{"key":"fps","value":"x","value_info":"integer"},{"key":"a","value":"1","value_info":"bool"}]},"message":"Query value(s) are invalid."})"},
        {r.getQueryOutOfRangeResponse({{"Sensitivity", "101", "0-100"}}),
         R"({"category":"query","code":"query_value_out_of_range","details":{"keyValues":[{"key":"Sensitivity","value":"101","value_range":"0-100"}]},"message":"Query value(s) are out of range."})"},
        {r.getErrorObjectWithDetails(S::ResetFailure, {{"n", picojson::value(int64_t{3})}}),
         R"({"category":"reset","code":"reset_failure","details":{"n":3},"message":"Cannot reset."})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, compact(c.first));
    }
}

TEST(ErrorResponse, FinalResponseCompactAndPretty) {
    const ErrorResponse r;
    // The query holds a quote and a backslash, so the compact form must show them escaped.
    picojson::array errors{picojson::value(r.getInvalidQueryResponse("q\"\\"))};
    EXPECT_EQ(
        R"({"errors":[{"category":"query","code":"invalid_query","details":{"query":"q\"\\"},"message":"Query is invalid."}]})",
        r.getFinalResponse(errors, false));
    // Pretty output must contain newlines yet parse back to the same compact text. An empty error
    // list still yields {"errors":[]}.
    const std::string pretty = r.getFinalResponse(errors, true);
    EXPECT_NE(std::string::npos, pretty.find('\n'));
    picojson::value reparsed;
    // picojson::parse returns an empty string on success, so "" here means the pretty text is
    // valid JSON.
    ASSERT_EQ("", picojson::parse(reparsed, pretty));
    EXPECT_EQ(r.getFinalResponse(errors, false), reparsed.serialize());
    EXPECT_EQ(R"({"errors":[]})", r.getFinalResponse({}, false));
}

// The body follows the CGI header lines unchanged. Content-Length counts bytes, so the two-byte
// UTF-8 sequence gives 2. Status 404 has no status line and throws std::invalid_argument.
TEST(ErrorResponse, HttpErrorResponseWrapsTheBody) {
    const ErrorResponse r;
    EXPECT_EQ(
        "Status: 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n"
        "0123456789",
        r.getHttpErrorResponse(400, "0123456789"));
    EXPECT_EQ(
        "Status: 503 Service Unavailable\r\nContent-Type: application/json\r\n"
        "Content-Length: 2\r\n\r\n\xC3\xA9",
        r.getHttpErrorResponse(503, "\xC3\xA9"));
    EXPECT_THROW(r.getHttpErrorResponse(404, "{}"), std::invalid_argument);
}

TEST(ErrorResponse, GetInstanceIsOneCatalogue) {
    // getInstance hands out a pointer holder; both calls must point at the same catalogue object.
    EXPECT_EQ(ErrorResponse::getInstance().get(), ErrorResponse::getInstance().get());
}

}  // namespace
