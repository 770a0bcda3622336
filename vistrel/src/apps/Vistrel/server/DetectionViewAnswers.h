// The CGI answers that show what the detector sees: snapshot.cgi (a JPEG of the latest working
// frame) and blocks.cgi (the latest pass as JSON), with their query checks and error answers.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "apps/Vistrel/server/PassRecord.h"

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

class DetectionViewAnswers {
public:
    using Query = std::map<std::string, std::string>;

    // 200 image/jpeg; `blocks=1` draws the grid and tints covered blocks (`blocks=0` or no query:
    // the plain frame). 400 with 1101 for another key, 1102 for another value of `blocks`; 503
    // with 1200 before the first pass; 500 with 500 when the picture cannot be encoded.
    static std::string snapshot(const std::shared_ptr<const PassRecord>& record,
                                const Query& query);
    // 200 application/json (see BlocksReport); 400 with 1101 for any query key; 503 with 1200
    // before the first pass.
    static std::string blocks(const std::shared_ptr<const PassRecord>& record, const Query& query);
};

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
