// The catalogue of JSON error objects and the builders of every CGI error answer.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <picojson.h>

#include "common/application/EmbraStatusHandler.h"

namespace Corvane {
namespace Embra {

class ErrorResponse {
public:
    using ErrorCode = StatusHandler::ErrorCode;

    struct InvalidQueryValueParam {
        std::string key;
        std::string value;
        std::string valueInfo;
    };
    struct QueryValueOutOfRangeParam {
        std::string key;
        std::string value;
        std::string valueRange;
    };

    static std::shared_ptr<ErrorResponse> getInstance();

    // {"category", "code", "message"} of the code; std::out_of_range for a code not catalogued.
    picojson::object getErrorObject(ErrorCode code) const;
    std::vector<picojson::object> getErrorObjects(const std::vector<ErrorCode>& codes) const;
    picojson::object getErrorObjectWithDetails(ErrorCode code,
                                               const picojson::object& details) const;

    picojson::object getInvalidQueryResponse(const std::string& query) const;
    picojson::object getInvalidHttpMethodCgiResponse(const std::string& method,
                                                     const std::string& methodInfo) const;
    picojson::object getMissingQueryResponse(const std::vector<std::string>& keys) const;
    picojson::object getInvalidQueryKeyResponse(const std::vector<std::string>& keys) const;
    picojson::object getInvalidQueryValueResponse(
        const std::vector<InvalidQueryValueParam>& params) const;
    picojson::object getQueryOutOfRangeResponse(
        const std::vector<QueryValueOutOfRangeParam>& params) const;

    // {"errors": errors}, pretty or compact.
    std::string getFinalResponse(const picojson::array& errors, bool prettify) const;
    // Status line, JSON content type, content length, blank line, body.
    std::string getHttpErrorResponse(int httpStatus, const std::string& body) const;

    ErrorResponse();
    ErrorResponse(const ErrorResponse&) = delete;
    ErrorResponse& operator=(const ErrorResponse&) = delete;

private:
    void add(ErrorCode code, const char* category, const char* codeText, const char* message);

    std::map<ErrorCode, picojson::object> errorObjects_;
};

}  // namespace Embra
}  // namespace Corvane
