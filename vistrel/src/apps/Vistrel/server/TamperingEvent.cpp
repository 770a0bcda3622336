// The stateful tampering event: declared once at start-up, sent with `active` on every change of
// the judged state, undeclared with the application.
#include "apps/Vistrel/server/TamperingEvent.h"

namespace Corvane {
namespace Embra {
namespace CameraTamperingDetection {

void TamperingEvent::declare() {
    EventManager::EventData active;
    active.key = "active";
    active.niceName = "Active";
    active.type = EventManager::Data;
    active.initialValue = false;
    EventManager::EventElement element;
    element.topic1Name = "Vistrel";
    element.topic1NiceName = "Vistrel";
    element.topic2Name = "Vistrel";
    element.topic2NiceName = "Vistrel";
    element.data.push_back(active);
    eventId_ = events_.declareEvent(element, false);
}

void TamperingEvent::send(bool active) {
    EventManager::EventKeyValuePair pair;
    pair.key = "active";
    pair.value = active;
    const auto future = events_.sendEvent(eventId_, {pair});
    future->commit();
}

void TamperingEvent::undeclare() {
    if (eventId_ != 0) {
        events_.undeclareEvent(eventId_);
        eventId_ = 0;
    }
}

}  // namespace CameraTamperingDetection
}  // namespace Embra
}  // namespace Corvane
