/* The platform root: fixed platform paths are resolved under $EMBRA_ROOT (unset or empty: "/"). */
#ifndef EMBRA_ROOT_H
#define EMBRA_ROOT_H

#include <glib.h>

G_BEGIN_DECLS

/* The root folder, newly allocated (free with g_free); "/" when EMBRA_ROOT is unset or empty.
 * The variable is read at every call. */
gchar* embra_root_dir(void);

/* The fixed absolute path fixed_path (for example "/usr/local/packages/Vistrel/param.conf")
 * resolved under the platform root, newly allocated (free with g_free). A relative fixed_path is
 * taken as relative to the root. With the root "/" the path is returned unchanged. */
gchar* embra_root_path(const gchar* fixed_path);

/* Fixed locations of the stand-in platform, relative to the root. */
#define EMBRA_PLATFORM_CONF "/etc/embra/platform.conf"
#define EMBRA_PARAM_DEFAULTS "/etc/embra/param-defaults.conf"
#define EMBRA_PARAM_STORE_DIR "/var/lib/embra/params"
#define EMBRA_EVENT_LOG "/var/log/embra/events.jsonl"
#define EMBRA_PACKAGES_DIR "/usr/local/packages"
#define EMBRA_HTTP_PORT_FILE "/run/embra/http-port"

G_END_DECLS

#endif
