/* Parameter service of the camera application platform: named text parameters per group. */
#ifndef QX_PARAMETER_H
#define QX_PARAMETER_H

#include <glib.h>

G_BEGIN_DECLS

/* Errors of the parameter service (domain QX_PARAMETER_ERROR). */
#define QX_PARAMETER_ERROR (qx_parameter_error_quark())
GQuark qx_parameter_error_quark(void);

typedef enum {
    QX_PARAMETER_ERROR_FAILED = 1,           /* anything not listed below */
    QX_PARAMETER_ERROR_INVALID_ARGUMENT = 2, /* null or malformed argument */
    QX_PARAMETER_ERROR_UNKNOWN_GROUP = 3, /* qx_parameter_new: the platform knows no such group */
    QX_PARAMETER_ERROR_INVALID_VALUE = 4, /* the value breaks the parameter's declared type rule */
    QX_PARAMETER_ERROR_STORAGE = 5,       /* the value could not be stored */
    QX_PARAMETER_ERROR_NOT_FOUND = 9      /* the parameter does not exist */
} QXParameterError;

/* A handle on one parameter group: an application's name ("Vistrel") or a platform group
 * ("Brand", "Image.I0.Appearance", "PTZ.Preset.P0", ...). */
typedef struct _QXParameter QXParameter;

/* Called on the GLib main loop (default main context) after a registered parameter changed,
 * whoever changed it. name is the full name ("root.Vistrel.Sensitivity"); both strings belong to
 * the platform and are valid during the call only. */
typedef void (*QXParameterCallback)(const gchar* name, const gchar* value, gpointer user_data);

/* A handle for the group, or NULL with QX_PARAMETER_ERROR_UNKNOWN_GROUP when the platform knows no
 * such group. Free with qx_parameter_free. */
QXParameter* qx_parameter_new(const gchar* group, GError** error);

/* Frees the handle; its callbacks are no longer called, even those already queued. */
void qx_parameter_free(QXParameter* handle);

/* Parameter names are accepted short ("Sensitivity") or full ("root.Vistrel.Sensitivity"). */

/* Reads a value into *value (newly allocated, free with g_free). A missing parameter fails with
 * code QX_PARAMETER_ERROR_NOT_FOUND (9). */
gboolean qx_parameter_get(QXParameter* handle, const gchar* name, gchar** value, GError** error);

/* Writes a value. A missing parameter fails with code 9 and creates nothing; a value that breaks
 * the parameter's declared type rule fails with QX_PARAMETER_ERROR_INVALID_VALUE and changes
 * nothing. The value is stored atomically before the call returns; do_sync also flushes the
 * folder entry to disk. Registered callbacks are called later on the main loop. */
gboolean qx_parameter_set(QXParameter* handle, const gchar* name, const gchar* value,
                          gboolean do_sync, GError** error);

/* The short names of the group's parameters in name order: a GList of newly allocated strings
 * (free with g_list_free_full(list, g_free)). A group without parameters gives NULL without an
 * error; a failure gives NULL with an error. */
GList* qx_parameter_list(QXParameter* handle, GError** error);

/* Calls callback(full name, value, user_data) on the main loop for every later change of the
 * parameter. A missing parameter fails with code 9. Registering the same parameter again adds
 * another callback. */
gboolean qx_parameter_register_callback(QXParameter* handle, const gchar* name,
                                        QXParameterCallback callback, gpointer user_data,
                                        GError** error);

G_END_DECLS

#endif
