// blocks.cgi's JSON, written with picojson (members in key order).
#include "apps/Vistrel/server/BlocksReport.h"

#include <picojson.h>

#include "video/VideoBuffer.h"

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

namespace {

// JSON numbers are doubles here, so integers beyond 2^53 in magnitude are rounded.
picojson::value number(int64_t n) {
    return picojson::value(static_cast<double>(n));
}

// A time becomes an object holding its two microsecond counts.
picojson::value time(const PassRecord::Time& t) {
    picojson::object o;
    o["monotonicUs"] = number(t.monotonicUs);
    o["wallUs"] = number(t.wallUs);
    return picojson::value(o);
}

}  // namespace

// All values are gathered into picojson objects and serialized once at the end.
std::string BlocksReport::toJson(const PassRecord& record) {
    picojson::array ratios;
    // Reserving once avoids regrowth; the ratios keep the record's order.
    ratios.reserve(record.blockRatios.size());
    for (int32_t ratio : record.blockRatios) {
        ratios.push_back(number(ratio));
    }
    picojson::object thresholds;
    thresholds["edge"] = number(record.edgeThreshold);
    thresholds["block"] = number(record.blockThreshold);
    thresholds["changeRatio"] = number(record.changeRatio);

    // A record without a frame reports the width and height of a default Resolution.
    const Resolution size = record.frame ? record.frame->getResolution() : Resolution{};
    picojson::object o;
    o["rows"] = number(record.rows);
    o["cols"] = number(record.cols);
    o["width"] = number(size.width);
    o["height"] = number(size.height);
    o["blockRatios"] = picojson::value(ratios);
    o["raw"] = picojson::value(record.raw);
    o["judged"] = picojson::value(record.judged);
    o["thresholds"] = picojson::value(thresholds);
    o["pass"] = time(record.pass);
    // Without a judged change, the member is JSON null rather than absent.
    o["changed"] = record.judgedChanged ? time(*record.judgedChanged) : picojson::value();
    // serialize() without the prettify flag gives the compact form.
    return picojson::value(o).serialize();
}

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
