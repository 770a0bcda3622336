/* The plug-in's settings: a fixed list of properties kept in one "name=value" file. */
#ifndef SSH_STORAGE_H
#define SSH_STORAGE_H

#include <glib.h>

G_BEGIN_DECLS

#define SSH_STORAGE_ERROR (ssh_storage_error_quark())
GQuark ssh_storage_error_quark(void);
typedef enum {
    SSH_STORAGE_ERROR_INIT,         /* an initial property has no value */
    SSH_STORAGE_ERROR_READ,         /* the file exists but cannot be read */
    SSH_STORAGE_ERROR_INVALID_LINE, /* a line that is neither empty, a comment nor name=value */
    SSH_STORAGE_ERROR_WRITE,        /* the new file could not be written */
} SshStorageError;

typedef struct {
    gint id;
    gchar* name;
    gchar* value;
} SshProperty;

typedef struct {
    gchar* path;
    SshProperty** properties; /* NULL-terminated */
} SshStorage;

/* The id and name of the one setting. */
#define SSH_PROPERTY_ENABLED 1
#define SSH_PROPERTY_ENABLED_NAME "Enabled"

/* Copies initial (NULL-terminated) and loads path over it; a missing file keeps the defaults. */
SshStorage* ssh_storage_setup(const gchar* path, const SshProperty* const* initial, GError** error);
/* Parses the file text (length bytes, or up to the terminating zero when -1) into storage's
 * properties; used by setup. */
gboolean ssh_storage_parse(SshStorage* storage, const gchar* text, gssize length, GError** error);
const gchar* ssh_storage_get(SshStorage* storage, gint id);
/* Stores value, writing the whole file when it changed; on failure nothing changes. */
gboolean ssh_storage_set(SshStorage* storage, gint id, const gchar* value, GError** error);
void ssh_storage_teardown(SshStorage* storage);

G_END_DECLS

#endif
