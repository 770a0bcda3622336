/* Starting and stopping systemd units through the platform's privileged service on the system bus.
 */
#ifndef SSH_UTIL_H
#define SSH_UTIL_H

#include <glib.h>

G_BEGIN_DECLS

#define SSH_UTIL_ERROR (ssh_util_error_quark())
GQuark ssh_util_error_quark(void);
typedef enum {
    SSH_UTIL_ERROR_CALL, /* the privileged service could not be asked or refused */
} SshUtilError;

gboolean ssh_util_service_start(const gchar* unit, GError** error);
gboolean ssh_util_service_stop(const gchar* unit, GError** error);

G_END_DECLS

#endif
