// The stateful tampering event: declared once at start-up, sent with `active` on every change of
// the judged state, undeclared with the application.
#pragma once

#include <cstdint>

#include "event/EventManager.h"

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

class TamperingEvent {
public:
    TamperingEvent() = default;
    TamperingEvent(const TamperingEvent&) = delete;
    TamperingEvent& operator=(const TamperingEvent&) = delete;

    // Topics "Vistrel"/"Vistrel" with one datum "active", initially false.
    void declare();
    void send(bool active);
    // Nothing to do when it was never declared.
    void undeclare();

private:
    EventManager events_;
    uint32_t eventId_ = 0;
};

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
