/* What the API and legacy objects share: their ownership steps and their one property. */
#ifndef SSH_DBUS_OBJECT_H
#define SSH_DBUS_OBJECT_H

#include "ssh_dbus.h"
#include "ssh_manager.h"

G_BEGIN_DECLS

/* One object as it is registered. */
typedef struct {
    const gchar* path;
    const gchar* interface;
    const gchar* introspection_xml;
    SshDbusMethodHandler method_handler;
    SshDbusGetPropertyHandler get_property_handler;
    SshDbusSetPropertyHandler set_property_handler;
} SshDbusObjectSpec;

/* Follows an ownership state: registers the object once connected, logs failures and lost names.
 * TRUE when the state is final (connection failed, name lost or acquired). */
gboolean ssh_dbus_object_follow_state(const SshDbusObjectSpec* spec, SshDbusCtx* ctx,
                                      SshDbusState state, const GError* error, gpointer user_data);
/* Emits PropertiesChanged from the object with "Enabled" set to the stored setting. */
void ssh_dbus_object_emit_enabled(const SshDbusObjectSpec* spec, SshDbusCtx* ctx,
                                  SshManager* manager);
/* TRUE for "Enabled", the objects' one property; otherwise FALSE with
 * G_DBUS_ERROR_UNKNOWN_PROPERTY. */
gboolean ssh_dbus_object_check_property(const gchar* property, GError** error);

G_END_DECLS

#endif
