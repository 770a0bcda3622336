// Access to a PTZ camera's positioner: presets, positions and typed movement notifications.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <qx_ptz.h>

#include "common/thread/Mutex.h"
#include "event/EventManager.h"
#include "ptz/PtzPosition.h"

namespace Corvane {
namespace Embra {

// Failures of platform calls are raised as std::runtime_error named after the call ("...()");
// nothing is logged for them here.
class PtzManager {
public:
    struct Tolerance {
        double pan;   // radians
        double tilt;  // radians
        double zoom;
    };
    // (subscription id, token, flag): the preset token and "on preset", or the configuration
    // token and "is moving".
    using SubscribeCallback = std::function<void(uint32_t, int, bool)>;
    // Preset key ("presetposno1") -> its key/value pairs.
    using PresetMap = std::map<std::string, std::map<std::string, std::string>>;

    static constexpr int ANY_PRESET_ID = -1;

    PtzManager();
    ~PtzManager();
    PtzManager(const PtzManager&) = delete;
    PtzManager& operator=(const PtzManager&) = delete;

    void goToHomePreset(int channel);
    // The platform receives the two numbers in reverse order: second, then first.
    void goToPreset(int first, int second);

    PtzPosition getCurrentPtzPosition(int channel);
    PtzPosition getPresetPtzPosition(int channel, int presetNumber);
    // On the preset when pan, tilt and zoom each differ by at most the tolerance.
    bool isOnPreset(int channel, int presetNumber, const Tolerance& tolerance);
    bool isOnHomePreset(int channel, const Tolerance& tolerance);

    // The leading number of "HomePosition" in "PTZ.Preset.P0" (0 without one), read every time.
    int getHomePresetId();
    bool isHomePresetId(int id);
    static bool isAnyPresetId(int id);

    uint32_t setPresetReachedCallback(int channel, SubscribeCallback callback);
    uint32_t setIsMovingCallback(int channel, SubscribeCallback callback);

    // Strings of colon-separated key=value pairs whose first key names the preset. An entry that
    // does not parse is logged and skipped, so one bad entry leaves the others readable.
    static PresetMap parsePresetList(const std::vector<std::string>& entries);

private:
    uint32_t subscribe(int channel, const char* topic1, const char* tokenKey,
                       const char* flagKey, SubscribeCallback callback);
    static void presetReachedCallback(uint32_t subscriptionId,
                                      const std::map<std::string, std::string>& values,
                                      void* userData);
    static void isMovingCallback(uint32_t subscriptionId,
                                 const std::map<std::string, std::string>& values, void* userData);
    void dispatch(uint32_t subscriptionId, const std::string& token, bool flag);

    QXPTZControlQueueGroup* group_ = nullptr;
    EventManager eventManager_;
    // Held while subscribing, so an event that arrives at once finds its callable.
    Mutex callbacksMutex_;
    std::map<uint32_t, SubscribeCallback> callbacks_;
};

}  // namespace Embra
}  // namespace Corvane
