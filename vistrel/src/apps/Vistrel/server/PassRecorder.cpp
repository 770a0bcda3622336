// Keeps the latest measured pass and the time the judged state last changed.
#include "apps/Vistrel/server/PassRecorder.h"

#include <chrono>
#include <utility>

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

void PassRecorder::keep(const Analytics::Vca::CameraTamperingDetector::Object& object,
                        bool judgedChanged) {
    // A fresh record is built for each pass instead of editing the kept one, so readers holding
    // the previous pointer see it unchanged.
    auto record = std::make_shared<PassRecord>();
    record->frame = object.frame;
    record->rows = object.rows;
    record->cols = object.cols;
    record->blockRatios = object.blockRatios;
    // Only the value 1 counts as true; any other value reads as false.
    record->raw = object.raw == 1;
    record->judged = object.result == 1;
    record->edgeThreshold = object.edgeThreshold;
    record->blockThreshold = object.blockThreshold;
    record->changeRatio = object.changeRatio;
    const auto sinceEpoch = [](auto now) {
        return std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch())
            .count();
    };
    // The two clocks are read one after the other, so the pair can differ by the time between the
    // reads.
    record->pass = {sinceEpoch(std::chrono::steady_clock::now()),
                    sinceEpoch(std::chrono::system_clock::now())};
    // The change time persists in the recorder across passes. Every later record carries it until
    // the judged state changes again.
    if (judgedChanged) {
        judgedChanged_ = record->pass;
    }
    record->judgedChanged = judgedChanged_;
    lastPass_ = std::move(record);
}

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
