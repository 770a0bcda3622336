// The PTZ service: a simulated positioner per channel with presets kept as platform parameters.
#define PICOJSON_USE_INT64
#include <picojson.h>

#include "EventTypes.h"
#include "MainQueue.h"
#include "Platform.h"
#include "embra_root.h"
#include "qx_ptz.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

// Defines qx_ptz_error_quark(), which returns the GQuark of this error domain; the quark is
// created on the first call.
G_DEFINE_QUARK(qx - ptz - error - quark, qx_ptz_error)

struct _QXPTZControlQueueGroup {
    // The group carries no data of its own. Callers only ever receive its address, and checkGroup
    // compares pointers against the one instance held in Ptz.
    int unused;
};

namespace embra {
namespace {

// Pan targets are clamped to ±180 in real units. In other units toUnit divides by this limit, so a
// pan of 90 reports as 0.5.
constexpr double PAN_LIMIT = 180.0;
// Tilt targets are clamped to ±90 in real units, and non-real units divide by it the same way.
constexpr double TILT_LIMIT = 90.0;

// A position in real units. Zoom starts at 1.0, which is also the lower bound of its clamp.
struct Position {
    double pan = 0.0;
    double tilt = 0.0;
    double zoom = 1.0;
};

// A move interpolates linearly from `from` to `to` between startUs and endUs, in monotonic
// microseconds. moveId counts moves so that a stale timer can tell it was superseded. targetPreset
// is the preset being headed for and onPreset the preset reached; -1 means none.
struct Channel {
    Position from;
    Position to;  // the resting position when not moving
    bool moving = false;
    gint64 startUs = 0;
    gint64 endUs = 0;
    int targetPreset = -1;
    int onPreset = -1;
    guint64 moveId = 0;
};

// Process-wide state, guarded by mutex. references counts qx_ptz_create calls not yet matched by
// qx_ptz_destroy. channels is resized to the configured count on each channelLocked call.
struct Ptz {
    std::mutex mutex;
    int references = 0;
    std::vector<Channel> channels;
    _QXPTZControlQueueGroup group{0};
};

Ptz& ptz() {
    static Ptz* p = new Ptz;  // lives until exit: move timers refer to it
    return *p;
}

struct Preset {
    int number;
    std::string name;
    Position position;
};

// Reads [ptz] max_zoom (default 10) on every call. Values below 1 become 1, so the zoom clamp
// range [1, maxZoom] is never empty.
double maxZoom() {
    return std::max(1.0, static_cast<double>(platformConfInt("ptz", "max_zoom", 10)));
}

// Under the mutex: the channel, created on first use.
Channel* channelLocked(guint channel, GError** error) {
    // The count is re-read from [ptz] channels (default 1, clamped to 1..64) on every call, so a
    // configuration change resizes the vector. resize keeps existing channels and
    // value-initialises the new ones.
    long count = std::clamp(platformConfInt("ptz", "channels", 1), 1L, 64L);
    if (ptz().channels.size() != static_cast<size_t>(count))
        ptz().channels.resize(static_cast<size_t>(count));
    // Channels are numbered from 1. With a count of 4, channels 1..4 are valid, while 0 or 5 fail
    // with INVALID_CHANNEL.
    if (channel < 1 || channel > ptz().channels.size()) {
        g_set_error(error, QX_PTZ_ERROR, QX_PTZ_ERROR_INVALID_CHANNEL, "No PTZ channel %u",
                    channel);
        return nullptr;
    }
    // The pointer is good only while the mutex is held, since the next call may resize the vector.
    return &ptz().channels[channel - 1];
}

// Returns the resting target when not moving, when past the end, or when the duration is zero.
// Otherwise it interpolates by the elapsed fraction: moving pan from 0 to 90 over 2 s, at 0.5 s f
// is 0.25 and pan is 22.5.
Position currentLocked(const Channel& c, gint64 now) {
    if (!c.moving || now >= c.endUs || c.endUs <= c.startUs)
        return c.to;
    double f = static_cast<double>(now - c.startUs) / static_cast<double>(c.endUs - c.startUs);
    return Position{c.from.pan + (c.to.pan - c.from.pan) * f,
                    c.from.tilt + (c.to.tilt - c.from.tilt) * f,
                    c.from.zoom + (c.to.zoom - c.from.zoom) * f};
}

// Channel 1 maps to group PTZ.Preset.P0 and channel 2 to P1. Every caller validates the channel
// with channelLocked first, so channel - 1 does not wrap.
std::string presetGroup(guint channel) {
    return "PTZ.Preset.P" + std::to_string(channel - 1);
}

// Accepts only a whole string that parses as a finite number, using the C locale. "12.5" passes,
// while "12.5x", "" and "inf" fail, and out is left untouched on failure.
bool number(const std::string& text, double* out) {
    char* end = nullptr;
    double v = g_ascii_strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// Replaces ':', '=' and control bytes with '_', because the preset query strings join their fields
// with ':' and '='. An empty name becomes "Preset<number>", for example Preset3.
std::string cleanName(std::string name, int number) {
    for (char& c : name)
        if (c == ':' || c == '=' || static_cast<unsigned char>(c) < 32)
            c = '_';
    return name.empty() ? "Preset" + std::to_string(number) : name;
}

// The channel's presets from parameters "Position.P<N>.{Name,Pan,Tilt,Zoom}"; incomplete ones are
// left out.
std::vector<Preset> loadPresets(guint channel) {
    g_autofree gchar* root = embra_root_dir();
    auto values = groupValues(root, presetGroup(channel));
    // byNumber is ordered, so presets come out sorted by number.
    std::map<int, std::map<std::string, std::string>> byNumber;
    for (const auto& [name, value] : values) {
        // 10 is the length of "Position.P".
        if (name.compare(0, 10, "Position.P") != 0)
            continue;
        // For "Position.P12.Pan" the dot is at 12, giving digits "12" and field "Pan". A dot at 10
        // means there are no digits.
        size_t dot = name.find('.', 10);
        if (dot == std::string::npos || dot == 10)
            continue;
        std::string digits = name.substr(10, dot - 10);
        // Allowing only digits, at most six of them, keeps stoi from overflowing. Leading zeros
        // fold, so P01 and P1 land in the same preset.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 6)
            continue;
        byNumber[std::stoi(digits)][name.substr(dot + 1)] = value;
    }
    std::vector<Preset> presets;
    for (const auto& entry : byNumber) {
        const int n = entry.first;
        const auto& fields = entry.second;
        Preset p{n, "", {}};
        auto get = [&](const char* key, double* out) {
            auto it = fields.find(key);
            return it != fields.end() && number(it->second, out);
        };
        // Pan, Tilt and Zoom must all parse; Name is optional.
        if (!get("Pan", &p.position.pan) || !get("Tilt", &p.position.tilt) ||
            !get("Zoom", &p.position.zoom)) {
            g_warning("PTZ preset %d of channel %u is incomplete; left out", n, channel);
            continue;
        }
        auto name = fields.find("Name");
        p.name = cleanName(name == fields.end() ? "" : name->second, n);
        presets.push_back(p);
    }
    return presets;
}

// Builds a set with a three-level topic (PTZController, topic1, Channel_<n>) plus one int token
// and one bool flag.
_QXEventKeyValueSet ptzEvent(guint channel, const char* topic1, const char* tokenKey, int token,
                             const char* flagKey, bool flag) {
    _QXEventKeyValueSet set;
    addValue(set, "topic0", "tns1", QX_VALUE_TYPE_STRING, 0, FALSE, 0, "PTZController");
    addValue(set, "topic1", "tnsquillon", QX_VALUE_TYPE_STRING, 0, FALSE, 0, topic1);
    addValue(set, "topic2", "tnsquillon", QX_VALUE_TYPE_STRING, 0, FALSE, 0,
             "Channel_" + std::to_string(channel));
    addValue(set, tokenKey, "", QX_VALUE_TYPE_INT, token, FALSE, 0, "");
    addValue(set, flagKey, "", QX_VALUE_TYPE_BOOL, 0, flag ? TRUE : FALSE, 0, "");
    return set;
}

_QXEventKeyValueSet presetEvent(guint channel, int preset, bool on) {
    return ptzEvent(channel, "PTZPresets", "PresetToken", preset, "on_preset", on);
}

_QXEventKeyValueSet moveEvent(guint channel, bool moving) {
    // The move event uses the channel number as its configuration token.
    return ptzEvent(channel, "Move", "PTZConfigurationToken", static_cast<int>(channel),
                    "is_moving", moving);
}

// The result of injectEvent is discarded. Both callers emit only after releasing the PTZ mutex.
void emit(const std::vector<_QXEventKeyValueSet>& events) {
    for (const auto& e : events)
        injectEvent(&e, nullptr);
}

// Under the mutex: the end of a move.
void finishLocked(guint channel, Channel& c, std::vector<_QXEventKeyValueSet>& events) {
    c.moving = false;
    c.from = c.to;
    events.push_back(moveEvent(channel, false));
    if (c.targetPreset >= 0) {
        c.onPreset = c.targetPreset;
        events.push_back(presetEvent(channel, c.targetPreset, true));
    }
}

// Timer payload. The moveId captured when the timer was set lets onMoveEnd ignore the timer once a
// newer move has started on the channel.
struct MoveEnd {
    guint channel;
    guint64 moveId;
};

gboolean onMoveEnd(gpointer data) {
    auto* end = static_cast<MoveEnd*>(data);
    std::vector<_QXEventKeyValueSet> events;
    {
        std::lock_guard<std::mutex> lock(ptz().mutex);
        // The channel count may have shrunk since the timer was set.
        if (end->channel <= ptz().channels.size()) {
            Channel& c = ptz().channels[end->channel - 1];
            // Every new move increments moveId, so only the timer of the latest move can finish
            // it.
            if (c.moving && c.moveId == end->moveId)
                finishLocked(end->channel, c, events);
        }
    }
    try {
        emit(events);
    } catch (...) {
        g_warning("the end of a PTZ move could not be announced");
    }
    // The timer is one-shot: removing the source runs its destroy notify, which deletes the
    // MoveEnd.
    return G_SOURCE_REMOVE;
}

bool startMove(guint channel, Position target, double relativeSpeed, int preset, guint waitMs,
               GError** error) {
    std::vector<_QXEventKeyValueSet> events;
    gint64 endUs = 0;
    {
        std::lock_guard<std::mutex> lock(ptz().mutex);
        Channel* c = channelLocked(channel, error);
        if (!c)
            return false;
        gint64 now = g_get_monotonic_time();
        Position from = currentLocked(*c, now);
        // A NaN axis stays where it is. The value comes from the interpolated current position, so
        // a move started mid-move continues from where the head actually is.
        if (std::isnan(target.pan))
            target.pan = from.pan;
        if (std::isnan(target.tilt))
            target.tilt = from.tilt;
        if (std::isnan(target.zoom))
            target.zoom = from.zoom;
        target.pan = std::clamp(target.pan, -PAN_LIMIT, PAN_LIMIT);
        target.tilt = std::clamp(target.tilt, -TILT_LIMIT, TILT_LIMIT);
        target.zoom = std::clamp(target.zoom, 1.0, maxZoom());
        // Leaving a preset announces it as off before the start event.
        if (c->onPreset >= 0)
            events.push_back(presetEvent(channel, c->onPreset, false));
        c->onPreset = -1;
        c->from = from;
        c->to = target;
        c->targetPreset = preset;
        c->moving = true;
        c->moveId++;
        c->startUs = now;
        events.push_back(moveEvent(channel, true));
        // [ptz] speed is the full-speed rate; 0 or less makes every move instant.
        double degreesPerSecond = static_cast<double>(platformConfInt("ptz", "speed", 0));
        if (relativeSpeed <= 0.0 || relativeSpeed > 1.0)
            relativeSpeed = 1.0;
        // Each zoom step counts as 10 units. For pan 0→90 and zoom 1→3 the distance is max(90, 20)
        // = 90. At speed 45 and relative speed 0.5 the move takes 90 / 22.5 = 4 s.
        double distance =
            std::max({std::fabs(target.pan - from.pan), std::fabs(target.tilt - from.tilt),
                      std::fabs(target.zoom - from.zoom) * 10.0});
        double seconds =
            degreesPerSecond > 0.0 ? distance / (degreesPerSecond * relativeSpeed) : 0.0;
        c->endUs = now + static_cast<gint64>(seconds * G_USEC_PER_SEC);
        endUs = c->endUs;
        // An instant move finishes at once, so its start and stop events go out in a single emit.
        if (seconds <= 0.0) {
            finishLocked(channel, *c, events);
        } else {
            // The timer is made on the main loop's thread, whoever asked for the move.
            guint ms = static_cast<guint>(std::ceil(seconds * 1000.0));
            guint64 moveId = c->moveId;
            // The lambda captures only plain values. The MoveEnd belongs to the timeout source,
            // which deletes it through the destroy notify.
            postToMainLoop([channel, moveId, ms] {
                g_timeout_add_full(G_PRIORITY_DEFAULT, ms, onMoveEnd, new MoveEnd{channel, moveId},
                                   [](gpointer p) { delete static_cast<MoveEnd*>(p); });
            });
        }
    }
    emit(events);
    // Only callers off the main loop's thread wait, because sleeping there would hold back the
    // timer that ends the move. The wait stops at the move's end or after waitMs, whichever comes
    // first.
    if (waitMs > 0 && !g_main_context_is_owner(g_main_context_default())) {
        gint64 until = std::min(endUs, g_get_monotonic_time() + static_cast<gint64>(waitMs) * 1000);
        gint64 left = until - g_get_monotonic_time();
        if (left > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(left));
    }
    return true;
}

// The channel is checked first, so a bad channel fails with INVALID_CHANNEL before any preset is
// read.
bool gotoPreset(guint channel, int preset, double relativeSpeed, guint waitMs, GError** error) {
    {
        std::lock_guard<std::mutex> lock(ptz().mutex);
        if (!channelLocked(channel, error))
            return false;
    }
    if (preset < 0) {
        g_autofree gchar* root = embra_root_dir();
        auto values = groupValues(root, presetGroup(channel));
        auto it = values.find("HomePosition");
        // A preset below 0 means home: the HomePosition parameter, or preset 1 when it is absent.
        // atoi yields 0 for text that is not a number.
        preset = it == values.end() ? 1 : std::atoi(it->second.c_str());
    }
    // The first loaded preset with a matching number is used. Presets skipped as incomplete count
    // as missing.
    for (const auto& p : loadPresets(channel))
        if (p.number == preset)
            return startMove(channel, p.position, relativeSpeed, preset, waitMs, error);
    g_set_error(error, QX_PTZ_ERROR, QX_PTZ_ERROR_NO_SUCH_PRESET, "Channel %u has no preset %d",
                channel, preset);
    return false;
}

bool checkGroup(QXPTZControlQueueGroup* group, GError** error) {
    if (group != &ptz().group) {
        g_set_error(error, QX_PTZ_ERROR, QX_PTZ_ERROR_INVALID_ARGUMENT,
                    "Invalid control queue group");
        return false;
    }
    return true;
}

// A zero or negative speed means full speed. Other values go through fx_xtod, and startMove treats
// any result outside (0, 1] as 1.0.
double relative(fixed_t speed) {
    return speed <= 0 ? 1.0 : fx_xtod(speed, 16);
}

// Real units pass through unchanged. Otherwise pan and tilt are divided by their limit, and zoom
// maps [1, max] onto [0, 1]: zoom 5.5 with a maximum of 10 gives 0.5. A maximum of 1 yields 0.
double toUnit(double real, double limitOrZoom, QXPTZUnit unit, bool isZoom) {
    if (unit == QX_PTZ_UNIT_REAL)
        return real;
    if (isZoom)
        return limitOrZoom > 1.0 ? (real - 1.0) / (limitOrZoom - 1.0) : 0.0;
    return real / limitOrZoom;
}

}  // namespace

// No target preset and no wait. startMove handles NaN axes and out-of-range speeds.
bool ptzMoveTo(guint channel, double pan, double tilt, double zoom, double speed, GError** error) {
    return startMove(channel, Position{pan, tilt, zoom}, speed, -1, 0, error);
}

// Full speed, without waiting.
bool ptzGotoPreset(guint channel, int preset, GError** error) {
    return gotoPreset(channel, preset, 1.0, 0, error);
}

// Saves the interpolated current position. The four parameters are written one after another and
// writing stops at the first failure. Values already written stay stored, and loadPresets then
// skips the incomplete preset.
bool ptzSavePreset(guint channel, guint number, const std::string& name, GError** error) {
    Position here;
    {
        std::lock_guard<std::mutex> lock(ptz().mutex);
        Channel* c = channelLocked(channel, error);
        if (!c)
            return false;
        here = currentLocked(*c, g_get_monotonic_time());
    }
    std::string prefix = "Position.P" + std::to_string(number) + ".";
    std::string group = presetGroup(channel);
    // g_ascii_formatd always writes '.', which matches the g_ascii_strtod used when reading the
    // value back.
    auto fmt = [](double v) {
        char buf[G_ASCII_DTOSTR_BUF_SIZE];
        return std::string(g_ascii_formatd(buf, sizeof buf, "%.6f", v));
    };
    return createPlatformParameter(group, prefix + "Name",
                                   cleanName(name, static_cast<int>(number)), error) &&
           createPlatformParameter(group, prefix + "Pan", fmt(here.pan), error) &&
           createPlatformParameter(group, prefix + "Tilt", fmt(here.tilt), error) &&
           createPlatformParameter(group, prefix + "Zoom", fmt(here.zoom), error);
}

// Returns "" with error set when the channel is invalid.
std::string ptzStatusJson(guint channel, GError** error) {
    std::lock_guard<std::mutex> lock(ptz().mutex);
    Channel* c = channelLocked(channel, error);
    if (!c)
        return "";
    gint64 now = g_get_monotonic_time();
    Position p = currentLocked(*c, now);
    picojson::object o;
    o["channel"] = picojson::value(static_cast<int64_t>(channel));
    o["pan"] = picojson::value(p.pan);
    o["tilt"] = picojson::value(p.tilt);
    o["zoom"] = picojson::value(p.zoom);
    // A move past endUs reads as stopped even before its timer clears the flag.
    o["moving"] = picojson::value(c->moving && now < c->endUs);
    o["preset"] = picojson::value(static_cast<int64_t>(c->onPreset));
    return picojson::value(o).serialize();
}

}  // namespace embra

using namespace embra;

extern "C" {

// Starts the main queue that postToMainLoop needs for move timers, then counts one reference. This
// call never fails.
gboolean qx_ptz_create(GError** error) {
    (void)error;
    ensureMainQueue();
    std::lock_guard<std::mutex> lock(ptz().mutex);
    ptz().references++;
    return TRUE;
}

// The count never drops below zero, and channel state is kept.
void qx_ptz_destroy(void) {
    std::lock_guard<std::mutex> lock(ptz().mutex);
    if (ptz().references > 0)
        ptz().references--;
}

// Requires an outstanding qx_ptz_create. Every call returns the same group address.
QXPTZControlQueueGroup* qx_ptz_control_queue_get_app_group_instance(GError** error) {
    std::lock_guard<std::mutex> lock(ptz().mutex);
    if (ptz().references == 0) {
        g_set_error(error, QX_PTZ_ERROR, QX_PTZ_ERROR_NOT_CREATED, "qx_ptz_create was not called");
        return nullptr;
    }
    return &ptz().group;
}

// speed_type is ignored. Home resolution happens in gotoPreset.
gboolean qx_ptz_preset_handler_goto_home(QXPTZControlQueueGroup* group, guint channel,
                                         fixed_t speed, QXPTZSpeedType speed_type, guint wait_ms,
                                         GError** error) {
    (void)speed_type;
    if (!checkGroup(group, error))
        return FALSE;
    return gotoPreset(channel, -1, relative(speed), wait_ms, error);
}

gboolean qx_ptz_preset_handler_goto_preset_number(QXPTZControlQueueGroup* group, guint channel,
                                                  guint preset_number, fixed_t speed,
                                                  QXPTZSpeedType speed_type, guint wait_ms,
                                                  GError** error) {
    (void)speed_type;
    if (!checkGroup(group, error))
        return FALSE;
    // Numbers above G_MAXINT cannot be held as int, so they are reported as missing presets.
    if (preset_number > G_MAXINT) {
        g_set_error(error, QX_PTZ_ERROR, QX_PTZ_ERROR_NO_SUCH_PRESET, "No preset %u",
                    preset_number);
        return FALSE;
    }
    return gotoPreset(channel, static_cast<int>(preset_number), relative(speed), wait_ms, error);
}

// Each entry is a newly allocated string of the form "presetposno<N>=<name>:pan=…:tilt=…:zoom=…".
// Entries are prepended and the list is then reversed, so it ascends by preset number.
GList* qx_ptz_preset_handler_query_presets(QXPTZControlQueueGroup* group, guint channel,
                                           QXPTZUnit unit, GError** error) {
    if (!checkGroup(group, error))
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(ptz().mutex);
        if (!channelLocked(channel, error))
            return nullptr;
    }
    double zoomLimit = maxZoom();
    GList* list = nullptr;
    for (const auto& p : loadPresets(channel)) {
        char pan[G_ASCII_DTOSTR_BUF_SIZE], tilt[G_ASCII_DTOSTR_BUF_SIZE],
            zoom[G_ASCII_DTOSTR_BUF_SIZE];
        g_ascii_formatd(pan, sizeof pan, "%.6f", toUnit(p.position.pan, PAN_LIMIT, unit, false));
        g_ascii_formatd(tilt, sizeof tilt, "%.6f",
                        toUnit(p.position.tilt, TILT_LIMIT, unit, false));
        g_ascii_formatd(zoom, sizeof zoom, "%.6f", toUnit(p.position.zoom, zoomLimit, unit, true));
        list = g_list_prepend(list, g_strdup_printf("presetposno%d=%s:pan=%s:tilt=%s:zoom=%s",
                                                    p.number, p.name.c_str(), pan, tilt, zoom));
    }
    return g_list_reverse(list);
}

gboolean qx_ptz_movement_handler_get_ptz_status(guint channel, QXPTZUnit pan_tilt_unit,
                                                QXPTZUnit zoom_unit, QXPTZStatus** status,
                                                GError** error) {
    if (status == nullptr) {
        g_set_error(error, QX_PTZ_ERROR, QX_PTZ_ERROR_INVALID_ARGUMENT, "Invalid argument");
        return FALSE;
    }
    double zoomLimit = maxZoom();
    std::lock_guard<std::mutex> lock(ptz().mutex);
    Channel* c = channelLocked(channel, error);
    if (!c)
        return FALSE;
    gint64 now = g_get_monotonic_time();
    Position p = currentLocked(*c, now);
    // Allocated with g_new0 and handed to the caller through status.
    auto* s = g_new0(QXPTZStatus, 1);
    s->pan = fx_dtox(toUnit(p.pan, PAN_LIMIT, pan_tilt_unit, false), 16);
    s->tilt = fx_dtox(toUnit(p.tilt, TILT_LIMIT, pan_tilt_unit, false), 16);
    s->zoom = fx_dtox(toUnit(p.zoom, zoomLimit, zoom_unit, true), 16);
    s->is_moving = c->moving && now < c->endUs;
    // While moving, no preset is reported (-1).
    s->preset = s->is_moving ? -1 : c->onPreset;
    *status = s;
    return TRUE;
}

}  // extern "C"
