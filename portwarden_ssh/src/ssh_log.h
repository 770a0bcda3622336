/* The plug-in's one way to log: GLib logging at the plug-in's own level, every message "[SSH] ...".
 */
#ifndef SSH_LOG_H
#define SSH_LOG_H

#include <glib.h>

G_BEGIN_DECLS

/* The first user-defined GLib log level (256). */
#define SSH_LOG_LEVEL ((GLogLevelFlags)(1 << G_LOG_LEVEL_USER_SHIFT))

/* The leading "%s" is always given the empty string, so every message begins with "[SSH]". */
#define ssh_log(format, ...) \
    g_log(G_LOG_DOMAIN, SSH_LOG_LEVEL, "%s[SSH] " format, "", ##__VA_ARGS__)

/* The text of a failure for "...: %s" messages and replies; a failure may come without a GError. */
static inline const gchar* ssh_error_text(const GError* error) {
    return error != NULL && error->message != NULL ? error->message : "unknown error";
}

G_END_DECLS

#endif
