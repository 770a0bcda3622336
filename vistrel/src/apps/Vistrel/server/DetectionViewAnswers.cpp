// snapshot.cgi and blocks.cgi answers; the encode runs on the caller's (HTTP) thread.
#include "apps/Vistrel/server/DetectionViewAnswers.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "apps/Vistrel/server/BlocksReport.h"
#include "apps/Vistrel/server/SnapshotEncoder.h"
#include "common/HttpUtility.h"
#include "common/application/EmbraErrorResponse.h"

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

namespace {

// Wraps one error object in the platform's error body and prefixes it with the given HTTP status.
std::string errorAnswer(int httpStatus, const picojson::object& error) {
    const auto errors = ErrorResponse::getInstance();
    return errors->getHttpErrorResponse(
        httpStatus, errors->getFinalResponse(picojson::array{picojson::value(error)}, true));
}

// 400 with the keys the CGI does not take, or "" when every key is known.
std::string unknownKeys(const DetectionViewAnswers::Query& query,
                        const std::vector<std::string>& known) {
    // Every unknown key is collected, not just the first one. For example, {blocks=1, size=2} sent
    // to snapshot gives a 400 naming size.
    std::vector<std::string> unknown;
    for (const auto& [key, value] : query) {
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            unknown.push_back(key);
        }
    }
    return unknown.empty()
               ? std::string()
               : errorAnswer(400,
                             ErrorResponse::getInstance()->getInvalidQueryKeyResponse(unknown));
}

std::string noPassYet() {
    return errorAnswer(
        503, ErrorResponse::getInstance()->getErrorObject(StatusHandler::InvalidOperation));
}

}  // namespace

std::string DetectionViewAnswers::snapshot(const std::shared_ptr<const PassRecord>& record,
                                           const Query& query) {
    // Checks run in order: keys first, then the value of blocks, then the record. A bad query
    // therefore gets a 400 even before the first pass.
    const std::string refused = unknownKeys(query, {"blocks"});
    if (!refused.empty()) {
        return refused;
    }
    const auto blocks = query.find("blocks");
    // Only the exact strings 0 and 1 are accepted; for example, blocks=true or blocks=01 gives a
    // 400.
    if (blocks != query.end() && blocks->second != "0" && blocks->second != "1") {
        return errorAnswer(400, ErrorResponse::getInstance()->getInvalidQueryValueResponse(
                                    {{"blocks", blocks->second, "0 or 1"}}));
    }
    // A record with a null frame counts as no pass and gets the same 503 as a missing record.
    if (!record || !record->frame) {
        return noPassYet();
    }
    std::string picture;
    try {
        picture = SnapshotEncoder::encode(*record, blocks != query.end() && blocks->second == "1");
    } catch (const std::exception&) {
        return errorAnswer(
            500, ErrorResponse::getInstance()->getErrorObject(StatusHandler::AnalyticsUnavailable));
    }
    // no-store stops clients from reusing an older frame. The length is the JPEG's byte count.
    return HttpUtility::getStatusString(200) +
           HttpUtility::getContentTypeString(HttpUtility::ImageJpeg) +
           "Cache-Control: no-store\r\n" + HttpUtility::getContentLengthString(picture.size()) +
           HttpUtility::getHeaderEnd() + picture;
}

std::string DetectionViewAnswers::blocks(const std::shared_ptr<const PassRecord>& record,
                                         const Query& query) {
    // With an empty list of known keys, any query key at all is refused.
    const std::string refused = unknownKeys(query, {});
    if (!refused.empty()) {
        return refused;
    }
    if (!record) {
        return noPassYet();
    }
    // Only the record is needed, not its frame, so this can answer 200 where snapshot would give
    // 503.
    const std::string body = BlocksReport::toJson(*record);
    return HttpUtility::getStatusString(200) +
           HttpUtility::getContentTypeString(HttpUtility::ApplicationJson) +
           "Cache-Control: no-store\r\n" + HttpUtility::getContentLengthString(body.size()) +
           HttpUtility::getHeaderEnd() + body;
}

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
