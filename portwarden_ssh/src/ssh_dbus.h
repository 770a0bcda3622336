/* One D-Bus presence of the plug-in: a connection, a well-known name and the objects served on it.
 */
#ifndef SSH_DBUS_H
#define SSH_DBUS_H

#include <gio/gio.h>

G_BEGIN_DECLS

#define SSH_DBUS_ERROR (ssh_dbus_error_quark())
GQuark ssh_dbus_error_quark(void);
typedef enum {
    SSH_DBUS_ERROR_NAME_LOST, /* the name was lost or could not be owned */
    SSH_DBUS_ERROR_REGISTER,  /* an object could not be registered */
} SshDbusError;

/* Where the ownership of a name stands, as told to the state callback. */
typedef enum {
    SSH_DBUS_STATE_CONNECTION_FAILED = 0,
    SSH_DBUS_STATE_CONNECTED = 1,
    SSH_DBUS_STATE_NAME_LOST = 2,
    SSH_DBUS_STATE_NAME_ACQUIRED = 3,
} SshDbusState;

typedef struct SshDbusCtx SshDbusCtx;

typedef void (*SshDbusStateCallback)(SshDbusCtx* ctx, SshDbusState state, const GError* error,
                                     gpointer user_data);
/* A method's failure goes back to the caller as its D-Bus error; success sends an empty reply. */
typedef gboolean (*SshDbusMethodHandler)(const gchar* sender, const gchar* method,
                                         GVariant* parameters, GError** error, gpointer user_data);
typedef GVariant* (*SshDbusGetPropertyHandler)(const gchar* sender, const gchar* property,
                                               GError** error, gpointer user_data);
typedef gboolean (*SshDbusSetPropertyHandler)(const gchar* sender, const gchar* property,
                                              GVariant* value, GError** error, gpointer user_data);

typedef struct {
    guint registration_id;
    gchar* path;
    GDBusNodeInfo* node;
    SshDbusMethodHandler method_handler;
    SshDbusGetPropertyHandler get_property_handler;
    SshDbusSetPropertyHandler set_property_handler;
    gpointer user_data;
} SshDbusObject;

struct SshDbusCtx {
    GDBusConnection* connection;
    gchar* name;
    gboolean private_connection;
    SshDbusStateCallback state_callback;
    gpointer state_user_data;
    guint owner_id;
    GList* objects;            /* of SshDbusObject* */
    GCancellable* cancellable; /* cancelled when the context is freed */
};

SshDbusCtx* ssh_dbus_ctx_new(void);
/* Releases the name, unregisters the objects and drops the connection; a connection still being
 * made is cancelled and its callback leaves the freed context alone. */
void ssh_dbus_ctx_free(SshDbusCtx* ctx);
/* Starts connecting to the system bus (the shared connection, or a private one) and then owning
 * name; the state callback follows every step. */
gboolean ssh_dbus_own_name(SshDbusCtx* ctx, const gchar* name, gboolean private_connection,
                           SshDbusStateCallback state_callback, gpointer user_data, GError** error);
/* Registers the first interface of introspection_xml at path on ctx's connection. */
gboolean ssh_dbus_register_object(SshDbusCtx* ctx, const gchar* path,
                                  const gchar* introspection_xml,
                                  SshDbusMethodHandler method_handler,
                                  SshDbusGetPropertyHandler get_property_handler,
                                  SshDbusSetPropertyHandler set_property_handler,
                                  gpointer user_data, GError** error);
/* Emits org.freedesktop.DBus.Properties.PropertiesChanged from path with parameters
 * (interface, changed, invalidated). Without a connection the signal is skipped and logged. */
gboolean ssh_dbus_emit_property_changed_signal(SshDbusCtx* ctx, const gchar* path,
                                               GVariant* parameters, GError** error);
/* Calls a method on the system bus and waits for its reply (NULL on failure). */
GVariant* ssh_dbus_call_sync(const gchar* bus_name, const gchar* object_path,
                             const gchar* interface_name, const gchar* method_name,
                             GVariant* parameters, GError** error);

G_DEFINE_AUTOPTR_CLEANUP_FUNC(SshDbusCtx, ssh_dbus_ctx_free)

G_END_DECLS

#endif
