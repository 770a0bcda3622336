// The PTZ service: preset strings, positions in 16.16, moves and their PTZController events.
#include "Platform.h"
#include "TestSupport.h"
#include "qx_event.h"
#include "qx_parameter.h"
#include "qx_ptz.h"

#include <cmath>

using namespace embra_test;

namespace {

// Param defaults written into the temporary root before the service is created. Preset 1 is home.
// Preset 2's name holds ':' and '='. Preset 3 has no Zoom. Preset 12 has no Name. The tests below
// rely on each of these.
const char* const DEFAULTS =
    "[Brand]\nProdNbr = EMB-C100\n"
    "[PTZ.ImageSource.I0]\nPTZEnabled = true\n"
    "[PTZ.Preset.P0]\n"
    "HomePosition = 1\n"
    "Position.P1.Name = Home\nPosition.P1.Pan = 0\nPosition.P1.Tilt = 0\nPosition.P1.Zoom = 1\n"
    "Position.P2.Name = Gate:East=2\nPosition.P2.Pan = -45.5\nPosition.P2.Tilt = "
    "10.25\nPosition.P2.Zoom = 2\n"
    "Position.P3.Name = Broken\nPosition.P3.Pan = 5\nPosition.P3.Tilt = 5\n"
    "Position.P12.Pan = 90\nPosition.P12.Tilt = -90\nPosition.P12.Zoom = 10\n";

// The preset strings read the way the application does: split at ':' and '=', empty pieces
// dropped, pairs of key and value, the first key naming the preset.
std::map<std::string, std::map<std::string, std::string>> parsePresets(GList* list) {
    // Keyed by the first piece of each string, such as "presetposno1", which is also a key in its
    // own inner map.
    std::map<std::string, std::map<std::string, std::string>> presets;
    for (GList* l = list; l; l = l->next) {
        std::vector<std::string> pieces;
        std::string piece;
        // Walks up to and including the terminating NUL, so the last piece is flushed by the same
        // branch that handles ':' and '='.
        for (const char* c = static_cast<const char*>(l->data);; ++c) {
            if (*c == ':' || *c == '=' || *c == '\0') {
                // Runs of separators give no empty pieces. "presetposno1=Home:pan=0.000000" yields
                // presetposno1, Home, pan and 0.000000, which become two pairs.
                if (!piece.empty())
                    pieces.push_back(piece);
                piece.clear();
                if (*c == '\0')
                    break;
            } else {
                piece.push_back(*c);
            }
        }
        // An odd count means a name or value still held a separator. The failure message prints
        // the raw string.
        EXPECT_EQ(pieces.size() % 2, 0u) << static_cast<const char*>(l->data);
        std::map<std::string, std::string> kv;
        // The i + 1 bound stops at the last full pair, so with an odd count the trailing piece is
        // ignored instead of read past the end.
        for (size_t i = 0; i + 1 < pieces.size(); i += 2)
            kv.emplace(pieces[i], pieces[i + 1]);
        // A string made only of separators adds no preset.
        if (!pieces.empty())
            presets[pieces[0]] = kv;
    }
    return presets;
}

// One received PTZController event. token is PresetToken for PTZPresets and PTZConfigurationToken
// for Move. flag is on_preset or is_moving.
struct PtzEvent {
    std::string kind;  // "PTZPresets" or "Move"
    gint token;
    gboolean flag;
};

// Shared callback for both subscriptions. user is the fixture's seen_ vector, so events are
// recorded in arrival order.
void onPtzEvent(guint, QXEvent* event, gpointer user) {
    QXEventKeyValueSet* set = qx_event_get_key_value_set(event);
    gchar* topic1 = nullptr;
    // token -1 and flag FALSE remain when the event lacks the key being read.
    PtzEvent e{"", -1, FALSE};
    // If topic1 cannot be read, kind stays empty and the Move keys are read in the else branch.
    if (qx_event_key_value_set_get_string(set, "topic1", "tnsquillon", &topic1, nullptr))
        e.kind = topic1;
    g_free(topic1);
    if (e.kind == "PTZPresets") {
        qx_event_key_value_set_get_integer(set, "PresetToken", nullptr, &e.token, nullptr);
        qx_event_key_value_set_get_boolean(set, "on_preset", nullptr, &e.flag, nullptr);
    } else {
        qx_event_key_value_set_get_integer(set, "PTZConfigurationToken", nullptr, &e.token,
                                           nullptr);
        qx_event_key_value_set_get_boolean(set, "is_moving", nullptr, &e.flag, nullptr);
    }
    // The ordering test compares positions in this vector, so events must be appended, never
    // sorted.
    static_cast<std::vector<PtzEvent>*>(user)->push_back(e);
}

class Ptz : public ::testing::Test {
protected:
    // The defaults file is written before qx_ptz_create, and the app group instance is fetched
    // only after it succeeds.
    void SetUp() override {
        root_.write("/etc/embra/param-defaults.conf", DEFAULTS);
        ASSERT_TRUE(qx_ptz_create(nullptr));
        group_ = qx_ptz_control_queue_get_app_group_instance(nullptr);
        ASSERT_NE(group_, nullptr);
        events_ = qx_event_handler_new();
        // Two subscriptions that differ only in topic1. Both require topic0 PTZController in tns1
        // and topic2 Channel_1.
        for (const char* topic : {"PTZPresets", "Move"}) {
            QXEventKeyValueSet* set = qx_event_key_value_set_new();
            qx_event_key_value_set_add_key_value(set, "topic0", "tns1", "PTZController",
                                                 QX_VALUE_TYPE_STRING, nullptr);
            qx_event_key_value_set_add_key_value(set, "topic1", "tnsquillon", topic,
                                                 QX_VALUE_TYPE_STRING, nullptr);
            qx_event_key_value_set_add_key_value(set, "topic2", "tnsquillon", "Channel_1",
                                                 QX_VALUE_TYPE_STRING, nullptr);
            guint id = 0;
            // The subscription id is not kept; freeing the handler in TearDown ends both
            // subscriptions.
            ASSERT_TRUE(qx_event_handler_subscribe(events_, set, &id, onPtzEvent, &seen_, nullptr));
            qx_event_key_value_set_free(set);
        }
        // Start every test at home, with the events of that move out of the way.
        ASSERT_TRUE(
            qx_ptz_preset_handler_goto_home(group_, 1, 0x10000, QX_PTZ_SPEED_RELATIVE, 0, nullptr));
        // Gives the events of the home move time to arrive, so clearing seen_ drops them rather
        // than leaving late arrivals for the test.
        runLoopFor(50);
        seen_.clear();
    }
    // The handler is freed before the service is destroyed. runLoopFor(20) then lets pending loop
    // work finish.
    void TearDown() override {
        qx_event_handler_free(events_);
        qx_ptz_destroy();
        runLoopFor(20);
    }
    // Passes the same unit for both unit arguments of the status call. Returns a value copy so the
    // allocated status can be freed here. On failure it returns a zeroed struct, and EXPECT_TRUE
    // records the error.
    QXPTZStatus status(QXPTZUnit unit = QX_PTZ_UNIT_REAL) {
        QXPTZStatus* s = nullptr;
        EXPECT_TRUE(qx_ptz_movement_handler_get_ptz_status(1, unit, unit, &s, nullptr));
        QXPTZStatus copy = s ? *s : QXPTZStatus{};
        g_free(s);
        return copy;
    }

    TempRoot root_;
    QXPTZControlQueueGroup* group_ = nullptr;
    QXEventHandler* events_ = nullptr;
    std::vector<PtzEvent> seen_;
};

TEST_F(Ptz, PresetStringsCarryNumberNameAndPosition) {
    GList* list = qx_ptz_preset_handler_query_presets(group_, 1, QX_PTZ_UNIT_REAL, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(static_cast<const char*>(list->data),
                 "presetposno1=Home:pan=0.000000:tilt=0.000000:zoom=1.000000");
    auto presets = parsePresets(list);
    g_list_free_full(list, g_free);
    // Only presets 1, 2 and 12 are listed.
    ASSERT_EQ(presets.size(), 3u);  // preset 3 lacks its zoom
    // The ':' and '=' of "Gate:East=2" come back as '_', so the name survives parsePresets as one
    // piece.
    EXPECT_EQ(presets["presetposno2"]["presetposno2"], "Gate_East_2");
    EXPECT_EQ(std::stod(presets["presetposno2"]["pan"]), -45.5);
    EXPECT_EQ(std::stod(presets["presetposno2"]["tilt"]), 10.25);
    EXPECT_EQ(std::stod(presets["presetposno2"]["zoom"]), 2.0);
    // A preset without a Name is given "Preset" followed by its number.
    EXPECT_EQ(presets["presetposno12"]["presetposno12"], "Preset12");

    list = qx_ptz_preset_handler_query_presets(group_, 1, QX_PTZ_UNIT_NORMALIZED, nullptr);
    presets = parsePresets(list);
    g_list_free_full(list, g_free);
    // Preset 12 normalized: pan 90 becomes 0.5 (divided by 180), tilt -90 becomes -1.0 (divided by
    // 90), and zoom 10 becomes 1.0, the top of the 1..10 range.
    EXPECT_EQ(std::stod(presets["presetposno12"]["pan"]), 0.5);
    EXPECT_EQ(std::stod(presets["presetposno12"]["tilt"]), -1.0);
    EXPECT_EQ(std::stod(presets["presetposno12"]["zoom"]), 1.0);
}

TEST_F(Ptz, GoingToAPresetMovesThePositionerAndSendsEvents) {
    // Speed 0x10000 is 1.0 in 16.16. With no speed in platform.conf, the status read right after
    // the call already shows the target.
    ASSERT_TRUE(qx_ptz_preset_handler_goto_preset_number(group_, 1, 2, 0x10000,
                                                         QX_PTZ_SPEED_RELATIVE, 0, nullptr));
    QXPTZStatus s = status();
    // 16.16 fixed point: -45.5 * 65536 = -2981888, and 10.25 gives 671744.
    EXPECT_EQ(s.pan, fx_dtox(-45.5, 16));
    EXPECT_EQ(s.tilt, fx_dtox(10.25, 16));
    EXPECT_EQ(s.zoom, 2 << 16);
    EXPECT_EQ(s.preset, 2);
    EXPECT_FALSE(s.is_moving);
    // Multiplying the raw value by the table entry for 16 fractional bits turns it back into a
    // double.
    EXPECT_DOUBLE_EQ(s.pan * fx_xtod_tab[16], -45.5);
    QXPTZStatus n = status(QX_PTZ_UNIT_NORMALIZED);
    EXPECT_EQ(n.pan, fx_dtox(-45.5 / 180.0, 16));
    // Zoom 2 on the 1..10 range normalizes to (2 - 1) / (10 - 1) = 1/9.
    EXPECT_EQ(n.zoom, fx_dtox(1.0 / 9.0, 16));

    ASSERT_TRUE(
        qx_ptz_preset_handler_goto_home(group_, 1, 0x10000, QX_PTZ_SPEED_RELATIVE, 0, nullptr));
    // Four events per move: leaving the old preset, Move started, Move stopped, arriving at the
    // new preset. Token 1 in Move is the configuration token, not a preset.
    ASSERT_TRUE(runLoopUntil([&] { return seen_.size() == 8; }));
    // Waiting longer and checking the count again shows that no ninth event follows.
    runLoopFor(100);
    ASSERT_EQ(seen_.size(), 8u);
    const PtzEvent expected[] = {
        {"PTZPresets", 1, FALSE}, {"Move", 1, TRUE}, {"Move", 1, FALSE}, {"PTZPresets", 2, TRUE},
        {"PTZPresets", 2, FALSE}, {"Move", 1, TRUE}, {"Move", 1, FALSE}, {"PTZPresets", 1, TRUE}};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(seen_[i].kind, expected[i].kind) << i;
        EXPECT_EQ(seen_[i].token, expected[i].token) << i;
        // Compared as truth values, because a gboolean may hold any nonzero value for true.
        EXPECT_EQ(seen_[i].flag != FALSE, expected[i].flag != FALSE) << i;
    }
    EXPECT_EQ(status().pan, 0);
    EXPECT_EQ(status().preset, 1);
}

TEST_F(Ptz, HomeFollowsTheHomePositionParameter) {
    QXParameter* p = qx_parameter_new("PTZ.Preset.P0", nullptr);
    ASSERT_NE(p, nullptr);
    // HomePosition is read at goto time, so changing it redirects goto_home without recreating the
    // service.
    ASSERT_TRUE(qx_parameter_set(p, "HomePosition", "12", TRUE, nullptr));
    ASSERT_TRUE(
        qx_ptz_preset_handler_goto_home(group_, 1, 0x10000, QX_PTZ_SPEED_RELATIVE, 0, nullptr));
    // 90 << 16 = 5898240, preset 12's pan in 16.16.
    EXPECT_EQ(status().pan, 90 << 16);
    EXPECT_EQ(status().preset, 12);
    // A preset missing one coordinate is refused as home with the same error code as an absent
    // preset.
    ASSERT_TRUE(qx_parameter_set(p, "HomePosition", "3", TRUE, nullptr));  // incomplete preset
    GError* error = nullptr;
    EXPECT_FALSE(
        qx_ptz_preset_handler_goto_home(group_, 1, 0x10000, QX_PTZ_SPEED_RELATIVE, 0, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, QX_PTZ_ERROR_NO_SUCH_PRESET);
    g_error_free(error);
    qx_parameter_free(p);
}

TEST_F(Ptz, SavedPresetsBecomeParametersAndPresetStrings) {
    // Moves to 30, -20, 3 first so the saved preset has a known position.
    ASSERT_TRUE(embra::ptzMoveTo(1, 30.0, -20.0, 3.0, 1.0, nullptr));
    ASSERT_TRUE(embra::ptzSavePreset(1, 7, "Door:Left", nullptr));
    QXParameter* p = qx_parameter_new("PTZ.Preset.P0", nullptr);
    gchar* value = nullptr;
    // The saved position is stored under the full root. name with six decimals.
    ASSERT_TRUE(qx_parameter_get(p, "root.PTZ.Preset.P0.Position.P7.Pan", &value, nullptr));
    EXPECT_STREQ(value, "30.000000");
    g_free(value);
    qx_parameter_free(p);
    GList* list = qx_ptz_preset_handler_query_presets(group_, 1, QX_PTZ_UNIT_REAL, nullptr);
    auto presets = parsePresets(list);
    g_list_free_full(list, g_free);
    // ':' in the saved name is listed as '_', like the configured names.
    EXPECT_EQ(presets["presetposno7"]["presetposno7"], "Door_Left");
    EXPECT_EQ(std::stod(presets["presetposno7"]["tilt"]), -20.0);
    EXPECT_EQ(std::stod(presets["presetposno7"]["zoom"]), 3.0);
}

TEST_F(Ptz, TimedMovesPassThroughBeforeReachingThePreset) {
    // A speed in platform.conf makes the move take time. It takes effect even though the file is
    // written after qx_ptz_create.
    root_.write("/etc/embra/platform.conf", "[ptz]\nspeed=100\n");
    ASSERT_TRUE(qx_ptz_preset_handler_goto_preset_number(group_, 1, 2, 0x10000,
                                                         QX_PTZ_SPEED_RELATIVE, 0, nullptr));
    QXPTZStatus s = status();
    EXPECT_TRUE(s.is_moving);
    // While moving, no preset is reported, and pan still lies between home 0 and the target -45.5.
    EXPECT_EQ(s.preset, -1);
    EXPECT_GT(s.pan, fx_dtox(-45.5, 16));
    // Waits up to 10000 for an arrival event, the last one a move produces.
    ASSERT_TRUE(runLoopUntil(
        [&] { return !seen_.empty() && seen_.back().kind == "PTZPresets" && seen_.back().flag; },
        10000));
    s = status();
    EXPECT_FALSE(s.is_moving);
    EXPECT_EQ(s.pan, fx_dtox(-45.5, 16));
    EXPECT_EQ(seen_.back().token, 2);
}

TEST_F(Ptz, BadArgumentsAreRefused) {
    struct Case {
        guint channel;
        guint preset;
        int code;
    } cases[] = {{0, 1, QX_PTZ_ERROR_INVALID_CHANNEL},
                 {2, 1, QX_PTZ_ERROR_INVALID_CHANNEL},
                 {1, 99, QX_PTZ_ERROR_NO_SUCH_PRESET},
                 {1, 3, QX_PTZ_ERROR_NO_SUCH_PRESET}};
    for (const auto& c : cases) {
        GError* error = nullptr;
        EXPECT_FALSE(qx_ptz_preset_handler_goto_preset_number(group_, c.channel, c.preset, 0x10000,
                                                              QX_PTZ_SPEED_RELATIVE, 0, &error));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, c.code) << c.channel << "/" << c.preset;
        g_error_free(error);
    }
    GError* error = nullptr;
    QXPTZStatus* s = nullptr;
    EXPECT_FALSE(
        qx_ptz_movement_handler_get_ptz_status(5, QX_PTZ_UNIT_REAL, QX_PTZ_UNIT_REAL, &s, &error));
    // A refused status call leaves the output pointer null.
    EXPECT_EQ(s, nullptr);
    g_clear_error(&error);
    // A pointer that is not the group instance must be refused instead of used.
    _QXPTZControlQueueGroup* bogus = reinterpret_cast<_QXPTZControlQueueGroup*>(&error);
    EXPECT_FALSE(qx_ptz_preset_handler_goto_home(bogus, 1, 0, QX_PTZ_SPEED_RELATIVE, 0, &error));
    g_clear_error(&error);
    qx_ptz_destroy();
    // After destroy, asking for the group instance fails with NOT_CREATED.
    EXPECT_EQ(qx_ptz_control_queue_get_app_group_instance(&error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, QX_PTZ_ERROR_NOT_CREATED);
    g_error_free(error);
    // Recreated so the service exists again when TearDown destroys it.
    ASSERT_TRUE(qx_ptz_create(nullptr));
}

}  // namespace
