/* PTZ service of the camera application platform: a simulated positioner per channel. */
#ifndef QX_PTZ_H
#define QX_PTZ_H

#include <fixmath.h>
#include <glib.h>

G_BEGIN_DECLS

#define QX_PTZ_ERROR (qx_ptz_error_quark())
GQuark qx_ptz_error_quark(void);

typedef enum {
    QX_PTZ_ERROR_FAILED = 1,
    QX_PTZ_ERROR_INVALID_ARGUMENT = 2,
    QX_PTZ_ERROR_NOT_CREATED = 3,     /* qx_ptz_create was not called */
    QX_PTZ_ERROR_INVALID_CHANNEL = 4, /* channels are numbered from 1 */
    QX_PTZ_ERROR_NO_SUCH_PRESET = 5
} QXPTZError;

/* Units of positions. Real: pan and tilt in degrees, zoom as magnification (1.0 = widest).
 * Normalized: pan, tilt in -1..1 and zoom in 0..1 of their ranges. */
typedef enum { QX_PTZ_UNIT_NORMALIZED = 0, QX_PTZ_UNIT_REAL = 1 } QXPTZUnit;

/* How the speed argument of a move is meant: relative to the fastest speed (1.0 = fastest). */
typedef enum { QX_PTZ_SPEED_RELATIVE = 0 } QXPTZSpeedType;

/* Position of a channel, all values 16.16 fixed point in the units asked for. */
typedef struct {
    fixed_t pan;
    fixed_t tilt;
    fixed_t zoom;
    gboolean is_moving;
    gint preset; /* the preset the positioner stands on, -1 for none */
} QXPTZStatus;

/* The application's queue of PTZ commands. Owned by the platform: valid until the last
 * qx_ptz_destroy, never freed by the caller. */
typedef struct _QXPTZControlQueueGroup QXPTZControlQueueGroup;

/* Starts the PTZ service for this process (reference counted with qx_ptz_destroy). */
gboolean qx_ptz_create(GError** error);
void qx_ptz_destroy(void);

QXPTZControlQueueGroup* qx_ptz_control_queue_get_app_group_instance(GError** error);

/* Moves the channel to its home preset (the preset number in parameter HomePosition of group
 * "PTZ.Preset.P<channel-1>"). speed: 16.16, relative to the fastest (0x10000 = fastest; 0 also
 * means fastest). wait_ms: 0 returns at once; otherwise the call waits at most that long for the
 * move to end (only possible when not called from the main loop's thread: there it returns at
 * once). The move emits the "PTZController" events (see the README). */
gboolean qx_ptz_preset_handler_goto_home(QXPTZControlQueueGroup* group, guint channel,
                                         fixed_t speed, QXPTZSpeedType speed_type, guint wait_ms,
                                         GError** error);

/* Moves the channel to a stored preset; the arguments after preset_number as for goto_home. */
gboolean qx_ptz_preset_handler_goto_preset_number(QXPTZControlQueueGroup* group, guint channel,
                                                  guint preset_number, fixed_t speed,
                                                  QXPTZSpeedType speed_type, guint wait_ms,
                                                  GError** error);

/* The channel's presets as newly allocated strings (free with g_free and the list with
 * g_list_free), in preset-number order, each
 * "presetposno<N>=<name>:pan=<pan>:tilt=<tilt>:zoom=<zoom>" with the values as decimals in the
 * given unit (names hold no ':' or '=' and are never empty). A channel without presets gives NULL
 * without error. */
GList* qx_ptz_preset_handler_query_presets(QXPTZControlQueueGroup* group, guint channel,
                                           QXPTZUnit unit, GError** error);

/* The channel's current position in *status (newly allocated, free with g_free). */
gboolean qx_ptz_movement_handler_get_ptz_status(guint channel, QXPTZUnit pan_tilt_unit,
                                                QXPTZUnit zoom_unit, QXPTZStatus** status,
                                                GError** error);

G_END_DECLS

#endif
