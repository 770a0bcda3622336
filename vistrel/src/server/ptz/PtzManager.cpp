// PTZ presets and positions through the platform's PTZ service, events through the event manager.
#include "ptz/PtzManager.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <boost/throw_exception.hpp>

#include "common/Common.h"
#include "common/StringUtility.h"
#include "common/application/ParameterManager.h"
#include "common/application/QuillonUtility.h"
#include "common/log/LoggerCreater.h"
#include "common/log/LoggerItemStream.h"
#include "common/thread/MutexWrapper.h"

namespace Corvane {
namespace Embra {

namespace {

// 1.0 in 16.16 fixed point: the fastest speed.
constexpr fixed_t FULL_SPEED = 0x10000;

// Builds a log stream at the given level on the logger that LoggerCreater returns; every log line
// in this file goes through it.
LoggerItemStream logAt(Logger::Level level) {
    return LoggerItemStream(safeDeref(LoggerCreater::getLogger()->get()), level);
}

// The message is the call's name with "()" appended, e.g. "qx_ptz_create()"; BOOST_THROW_EXCEPTION
// adds the throw site.
[[noreturn]] void failCall(const char* call) {
    BOOST_THROW_EXCEPTION(std::runtime_error(std::string(call) + "()"));
}

// g_list_free_full frees each element with g_free and then the list, so a unique_ptr holding the
// preset list releases the strings too.
struct PresetListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_free); }
};

}  // namespace

// The PTZ service is created before the control group is fetched; group_ serves the preset calls,
// while status reads and events go by channel alone.
PtzManager::PtzManager() : callbacksMutex_("ptz-callbacks") {
    QuillonUtility::Error error;
    if (!qx_ptz_create(error.error())) {
        failCall("qx_ptz_create");
    }
    // Empties the holder filled by the first call before it is passed to the second one.
    error.free();
    group_ = qx_ptz_control_queue_get_app_group_instance(error.error());
    if (group_ == nullptr) {
        // The destructor does not run for a failed constructor.
        qx_ptz_destroy();
        failCall("qx_ptz_control_queue_get_app_group_instance");
    }
}

PtzManager::~PtzManager() { qx_ptz_destroy(); }

void PtzManager::goToHomePreset(int channel) {
    QuillonUtility::Error error;
    if (!qx_ptz_preset_handler_goto_home(group_, channel, FULL_SPEED, QX_PTZ_SPEED_RELATIVE, 0,
                                         error.error())) {
        failCall("qx_ptz_preset_handler_goto_home");
    }
}

void PtzManager::goToPreset(int first, int second) {
    QuillonUtility::Error error;
    if (!qx_ptz_preset_handler_goto_preset_number(group_, second, first, FULL_SPEED,
                                                  QX_PTZ_SPEED_RELATIVE, 0, error.error())) {
        failCall("qx_ptz_preset_handler_goto_preset_number");
    }
}

PtzPosition PtzManager::getCurrentPtzPosition(int channel) {
    QuillonUtility::Error error;
    QXPTZStatus* raw = nullptr;
    const gboolean read = qx_ptz_movement_handler_get_ptz_status(
        channel, QX_PTZ_UNIT_REAL, QX_PTZ_UNIT_REAL, &raw, error.error());
    // Owning the status with g_free releases it both on the failure throw and after conversion; a
    // null status is simply not freed.
    std::unique_ptr<QXPTZStatus, decltype(&g_free)> status(raw, &g_free);
    if (!read || !status) {
        failCall("qx_ptz_movement_handler_get_ptz_status");
    }
    return PtzPosition::fromRealUnitStatus(*status);
}

// "presetposno1:pan=10:tilt=5" splits on ":" and "=" into presetposno1, pan, 10, tilt, 5; the
// first piece is the key, and all pieces go to createQueryMap.
PtzManager::PresetMap PtzManager::parsePresetList(const std::vector<std::string>& entries) {
    PresetMap presets;
    for (const std::string& entry : entries) {
        try {
            const std::vector<std::string> pieces = StringUtility::split(entry, {":", "="});
            if (pieces.empty()) {
                BOOST_THROW_EXCEPTION(std::invalid_argument("Empty preset entry"));
            }
            // emplace leaves an existing key alone, so of two entries naming the same preset the
            // first wins.
            presets.emplace(pieces.front(), StringUtility::createQueryMap(pieces));
        } catch (const std::exception& error) {
            logAt(Logger::ERROR) << "Skipping unreadable preset [" << entry << "]: "
                                 << error.what();
        }
    }
    return presets;
}

PtzPosition PtzManager::getPresetPtzPosition(int channel, int presetNumber) {
    QuillonUtility::Error error;
    // The list is freed on every exit, including the std::out_of_range that at() below can raise.
    std::unique_ptr<GList, PresetListDeleter> list(qx_ptz_preset_handler_query_presets(
        group_, channel, QX_PTZ_UNIT_REAL, error.error()));
    if (!list) {
        failCall("qx_ptz_preset_handler_query_presets");
    }
    std::vector<std::string> entries;
    for (GList* item = list.get(); item != nullptr; item = item->next) {
        entries.emplace_back(static_cast<const char*>(item->data));
    }
    const PresetMap presets = parsePresetList(entries);
    // Preset 3 is looked up as "presetposno3"; a missing preset, or one without pan, tilt or zoom,
    // raises std::out_of_range to the caller.
    const auto& preset = presets.at("presetposno" + std::to_string(presetNumber));
    PtzPosition position;
    // Pan and tilt arrive in degrees and become radians to match getCurrentPtzPosition; zoom is
    // kept as read; atof yields 0 for text that is not a number.
    position.pan = PtzPosition::degreesToRadians(std::atof(preset.at("pan").c_str()));
    position.tilt = PtzPosition::degreesToRadians(std::atof(preset.at("tilt").c_str()));
    position.zoom = std::atof(preset.at("zoom").c_str());
    logAt(Logger::DEBUG) << "PTZ : " << position.pan << ", " << position.tilt << ", "
                         << position.zoom;
    return position;
}

bool PtzManager::isOnPreset(int channel, int presetNumber, const Tolerance& tolerance) {
    const PtzPosition current = getCurrentPtzPosition(channel);
    const PtzPosition preset = getPresetPtzPosition(channel, presetNumber);
    // Each axis is tested on its own: pan off by 0.02 with a pan tolerance of 0.01 is not on the
    // preset, however close tilt and zoom are.
    const bool on = std::fabs(current.pan - preset.pan) <= tolerance.pan &&
                    std::fabs(current.tilt - preset.tilt) <= tolerance.tilt &&
                    std::fabs(current.zoom - preset.zoom) <= tolerance.zoom;
    logAt(Logger::DEBUG) << (on ? "PTZ is on preset_" : "PTZ is not on preset_") << presetNumber;
    return on;
}

bool PtzManager::isOnHomePreset(int channel, const Tolerance& tolerance) {
    return isOnPreset(channel, getHomePresetId(), tolerance);
}

int PtzManager::getHomePresetId() {
    const std::string value =
        ParameterManager::getInstance()->getParameter("PTZ.Preset.P0", "HomePosition");
    // Base 10 with no end pointer: "12" and "12abc" both give 12, while an empty or non-numeric
    // value gives 0.
    const int id = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
    logAt(Logger::DEBUG) << "Home preset id is " << id;
    return id;
}

bool PtzManager::isHomePresetId(int id) { return id == getHomePresetId(); }

bool PtzManager::isAnyPresetId(int id) { return id == ANY_PRESET_ID; }

// Subscribes to PTZController/<topic1>/Channel_<channel> with an integer token and a boolean flag;
// "PTZPresets" selects presetReachedCallback and any other topic isMovingCallback, and this object
// is the user data, so it must outlive its subscriptions.
uint32_t PtzManager::subscribe(int channel, const char* topic1, const char* tokenKey,
                               const char* flagKey, SubscribeCallback callback) {
    EventManager::SubscribeEventElement element;
    element.topic0 = "PTZController";
    element.topic1 = topic1;
    element.topic2 = "Channel_" + std::to_string(channel);
    element.data = {{tokenKey, QX_VALUE_TYPE_INT}, {flagKey, QX_VALUE_TYPE_BOOL}};
    const bool presets = std::string(topic1) == "PTZPresets";
    // The lock spans both the subscription and the store into callbacks_; dispatch takes the same
    // lock before looking the id up.
    MutexWrapper lock(callbacksMutex_, "subscribe");
    const uint32_t id = eventManager_.subscribeEventCallback(
        element, presets ? &PtzManager::presetReachedCallback : &PtzManager::isMovingCallback,
        this);
    callbacks_[id] = std::move(callback);
    return id;
}

uint32_t PtzManager::setPresetReachedCallback(int channel, SubscribeCallback callback) {
    return subscribe(channel, "PTZPresets", "PresetToken", "on_preset", std::move(callback));
}

uint32_t PtzManager::setIsMovingCallback(int channel, SubscribeCallback callback) {
    return subscribe(channel, "Move", "PTZConfigurationToken", "is_moving", std::move(callback));
}

// The callable is copied under the lock and run after it is released, so a callback may subscribe
// again without waiting on callbacksMutex_; an unknown id or a non-numeric token throws to the
// static callbacks below.
void PtzManager::dispatch(uint32_t subscriptionId, const std::string& token, bool flag) {
    SubscribeCallback callback;
    {
        MutexWrapper lock(callbacksMutex_, "dispatch");
        callback = callbacks_.at(subscriptionId);
    }
    callback(subscriptionId, std::stoi(token), flag);
}

void PtzManager::presetReachedCallback(uint32_t subscriptionId,
                                       const std::map<std::string, std::string>& values,
                                       void* userData) {
    // Every exception, whether from a missing key, a bad token or a throwing callable, is logged
    // and stops here, so none reaches the event manager; the flag is true only for the exact text
    // "1".
    try {
        static_cast<PtzManager*>(userData)->dispatch(subscriptionId, values.at("PresetToken"),
                                                     values.at("on_preset") == "1");
    } catch (const std::exception& error) {
        logAt(Logger::ERROR) << "PTZ preset callback failed: " << error.what();
    }
}

void PtzManager::isMovingCallback(uint32_t subscriptionId,
                                  const std::map<std::string, std::string>& values,
                                  void* userData) {
    // As for presets, but with the movement keys: "1" alone means moving.
    try {
        static_cast<PtzManager*>(userData)->dispatch(
            subscriptionId, values.at("PTZConfigurationToken"), values.at("is_moving") == "1");
    } catch (const std::exception& error) {
        logAt(Logger::ERROR) << "PTZ movement callback failed: " << error.what();
    }
}

}  // namespace Embra
}  // namespace Corvane
