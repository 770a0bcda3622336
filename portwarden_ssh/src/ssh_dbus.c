/* Connection, name ownership, object registration and signals of one D-Bus presence. */
#include "ssh_dbus.h"

#include "ssh_log.h"

/* Defines ssh_dbus_error_quark(), the domain of the NAME_LOST and REGISTER errors raised below. */
G_DEFINE_QUARK(SSH_DBUS_ERROR, ssh_dbus_error)

SshDbusCtx* ssh_dbus_ctx_new(void) {
    /* The context starts zeroed: no name, connection, owner id or objects. Every asynchronous call
       it starts shares this one cancellable, so a single cancel stops them all. */
    SshDbusCtx* ctx = g_new0(SshDbusCtx, 1);
    ctx->cancellable = g_cancellable_new();
    return ctx;
}

/* Frees only what the record owns. Its bus registration must already be removed, which
   ssh_dbus_ctx_free does in its loop before calling this. */
static void object_free(gpointer data) {
    SshDbusObject* object = data;
    g_free(object->path);
    g_clear_pointer(&object->node, g_dbus_node_info_unref);
    g_free(object);
}

void ssh_dbus_ctx_free(SshDbusCtx* ctx) {
    if (ctx == NULL)
        return;
    /* Cancelling first makes pending connection callbacks see G_IO_ERROR_CANCELLED and return
       without touching the context about to be freed. */
    g_cancellable_cancel(ctx->cancellable);
    if (ctx->owner_id != 0)
        g_bus_unown_name(ctx->owner_id);
    /* Objects are unregistered while the connection is still held, and only before their records
       are freed. */
    for (GList* link = ctx->objects; link != NULL; link = link->next) {
        SshDbusObject* object = link->data;
        if (ctx->connection != NULL && object->registration_id != 0)
            g_dbus_connection_unregister_object(ctx->connection, object->registration_id);
    }
    g_list_free_full(ctx->objects, object_free);
    /* Only a private connection is closed. The shared system connection from g_bus_get is only
       unreferenced, since other users in the process may hold it. */
    if (ctx->connection != NULL && ctx->private_connection)
        g_dbus_connection_close_sync(ctx->connection, NULL, NULL);
    g_clear_object(&ctx->connection);
    g_clear_object(&ctx->cancellable);
    g_free(ctx->name);
    g_free(ctx);
}

static void tell_state(SshDbusCtx* ctx, SshDbusState state, const GError* error) {
    /* Does nothing while no callback is set. ssh_dbus_own_name stores one before starting any
       connection. */
    if (ctx->state_callback != NULL)
        ctx->state_callback(ctx, state, error, ctx->state_user_data);
}

static void on_name_acquired(GDBusConnection* connection, const gchar* name, gpointer user_data) {
    (void)connection, (void)name;
    tell_state(user_data, SSH_DBUS_STATE_NAME_ACQUIRED, NULL);
}

static void on_name_lost(GDBusConnection* connection, const gchar* name, gpointer user_data) {
    (void)connection;
    /* The same state covers a name lost later and a name never obtained. The GError is freed on
       return, so a callback that keeps it must copy it. */
    g_autoptr(GError) error = g_error_new(SSH_DBUS_ERROR, SSH_DBUS_ERROR_NAME_LOST,
                                          "Lost or failed to own name '%s' on system bus", name);
    tell_state(user_data, SSH_DBUS_STATE_NAME_LOST, error);
}

/* The connection is there (or not): tell the owner, who registers its object, then ask for the
 * name. On cancellation the context is already freed and must not be touched. */
static void connection_ready(SshDbusCtx* ctx, GDBusConnection* connection, GError* error) {
    /* On failure the callback only borrows the finish call's error; the caller's g_autoptr frees
       it. */
    if (connection == NULL) {
        tell_state(ctx, SSH_DBUS_STATE_CONNECTION_FAILED, error);
        return;
    }
    /* The context takes over the reference from the finish call and drops it in ssh_dbus_ctx_free.
       CONNECTED is reported before the name is requested so the owner can register objects first. */
    ctx->connection = connection;
    tell_state(ctx, SSH_DBUS_STATE_CONNECTED, NULL);
    ctx->owner_id =
        g_bus_own_name_on_connection(ctx->connection, ctx->name, G_BUS_NAME_OWNER_FLAGS_NONE,
                                     on_name_acquired, on_name_lost, ctx, NULL);
}

static void on_shared_connection(GObject* source, GAsyncResult* result, gpointer user_data) {
    (void)source;
    g_autoptr(GError) error = NULL;
    GDBusConnection* connection = g_bus_get_finish(result, &error);
    /* g_error_matches is false for a NULL error, so a successful connection always reaches
       connection_ready. */
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    connection_ready(user_data, connection, error);
}

static void on_private_connection(GObject* source, GAsyncResult* result, gpointer user_data) {
    (void)source;
    g_autoptr(GError) error = NULL;
    GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_clear_object(&connection);
        return;
    }
    connection_ready(user_data, connection, error);
}

/* A context can own at most one name, since ctx->name must still be unset. The shared path returns
   TRUE at once. The private path looks up the bus address synchronously, returning that error
   directly, then connects asynchronously with authentication and the bus handshake. */
gboolean ssh_dbus_own_name(SshDbusCtx* ctx, const gchar* name, gboolean private_connection,
                           SshDbusStateCallback state_callback, gpointer user_data,
                           GError** error) {
    g_return_val_if_fail(ctx != NULL, FALSE);
    g_return_val_if_fail(name != NULL, FALSE);
    g_return_val_if_fail(state_callback != NULL, FALSE);
    g_return_val_if_fail(error == NULL || *error == NULL, FALSE);
    g_return_val_if_fail(ctx->name == NULL, FALSE);

    /* These fields are stored before any asynchronous call so that callbacks already find them
       set. */
    ctx->name = g_strdup(name);
    ctx->private_connection = private_connection;
    ctx->state_callback = state_callback;
    ctx->state_user_data = user_data;
    if (!private_connection) {
        g_bus_get(G_BUS_TYPE_SYSTEM, ctx->cancellable, on_shared_connection, ctx);
        return TRUE;
    }
    g_autofree gchar* address =
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, ctx->cancellable, error);
    if (address == NULL)
        return FALSE;
    g_dbus_connection_new_for_address(address,
                                      G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION,
                                      NULL, ctx->cancellable, on_private_connection, ctx);
    return TRUE;
}

static SshDbusObject* find_object(SshDbusCtx* ctx, const gchar* path) {
    /* Linear search by path; the earliest registration at a path wins. */
    for (GList* link = ctx->objects; link != NULL; link = link->next) {
        SshDbusObject* object = link->data;
        if (g_strcmp0(object->path, path) == 0)
            return object;
    }
    return NULL;
}

/* The GError of a handler that failed without saying why. */
static GError* unexplained_failure(GError* error) {
    /* Takes ownership either way, returning error unchanged or a new generic failure. */
    return error != NULL ? error
                         : g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "unknown error");
}

static void on_method_call(GDBusConnection* connection, const gchar* sender,
                           const gchar* object_path, const gchar* interface_name,
                           const gchar* method_name, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer user_data) {
    (void)connection, (void)interface_name;
    /* All objects share one vtable with ctx as user data, so each call looks its object up by
       path. */
    SshDbusObject* object = find_object(user_data, object_path);
    /* An object registered without a method handler answers as an unknown object. */
    if (object == NULL || object->method_handler == NULL) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT,
                                              "Unknown object: %s", object_path);
        return;
    }
    GError* error = NULL;
    if (!object->method_handler(sender, method_name, parameters, &error, object->user_data)) {
        /* take_error consumes the GError, so nothing is freed here. */
        g_dbus_method_invocation_take_error(invocation, unexplained_failure(error));
        return;
    }
    /* A handler that succeeds gets an empty reply, and any error it set anyway is discarded. */
    g_clear_error(&error);
    g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant* on_get_property(GDBusConnection* connection, const gchar* sender,
                                 const gchar* object_path, const gchar* interface_name,
                                 const gchar* property_name, GError** error, gpointer user_data) {
    (void)connection, (void)interface_name;
    SshDbusObject* object = find_object(user_data, object_path);
    if (object == NULL || object->get_property_handler == NULL) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "Unknown object: %s",
                    object_path);
        return NULL;
    }
    GError* local = NULL;
    GVariant* value =
        object->get_property_handler(sender, property_name, &local, object->user_data);
    /* A NULL value from the handler means failure. Its error, or a generic one, moves into the
       caller's error. */
    if (value == NULL)
        g_propagate_error(error, unexplained_failure(local));
    return value;
}

static gboolean on_set_property(GDBusConnection* connection, const gchar* sender,
                                const gchar* object_path, const gchar* interface_name,
                                const gchar* property_name, GVariant* value, GError** error,
                                gpointer user_data) {
    (void)connection, (void)interface_name;
    SshDbusObject* object = find_object(user_data, object_path);
    if (object == NULL || object->set_property_handler == NULL) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "Unknown object: %s",
                    object_path);
        return FALSE;
    }
    GError* local = NULL;
    if (!object->set_property_handler(sender, property_name, value, &local, object->user_data)) {
        g_propagate_error(error, unexplained_failure(local));
        return FALSE;
    }
    g_clear_error(&local);
    return TRUE;
}

/* The slots hold the method, get and set handlers; the padding is zeroed. */
static const GDBusInterfaceVTable object_vtable = {
    on_method_call, on_get_property, on_set_property, {0}};

gboolean ssh_dbus_register_object(SshDbusCtx* ctx, const gchar* path,
                                  const gchar* introspection_xml,
                                  SshDbusMethodHandler method_handler,
                                  SshDbusGetPropertyHandler get_property_handler,
                                  SshDbusSetPropertyHandler set_property_handler,
                                  gpointer user_data, GError** error) {
    g_return_val_if_fail(ctx != NULL, FALSE);
    g_return_val_if_fail(path != NULL, FALSE);
    g_return_val_if_fail(introspection_xml != NULL, FALSE);
    g_return_val_if_fail(error == NULL || *error == NULL, FALSE);
    /* Registration needs the connection, so it only works once SSH_DBUS_STATE_CONNECTED has been
       reported. */
    if (ctx->connection == NULL) {
        g_set_error(error, SSH_DBUS_ERROR, SSH_DBUS_ERROR_REGISTER, "No connection to system bus");
        return FALSE;
    }
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(introspection_xml, error);
    if (node == NULL)
        return FALSE;
    /* Only the first interface in the XML is exported, so a description without one is refused. */
    if (node->interfaces == NULL || node->interfaces[0] == NULL) {
        g_set_error(error, SSH_DBUS_ERROR, SSH_DBUS_ERROR_REGISTER,
                    "No interface in the description of '%s'", path);
        return FALSE;
    }
    /* Passing ctx rather than the object lets the shared vtable find objects by path. No destroy
       notify is given because ssh_dbus_ctx_free unregisters each object explicitly. */
    guint id = g_dbus_connection_register_object(ctx->connection, path, node->interfaces[0],
                                                 &object_vtable, ctx, NULL, error);
    if (id == 0)
        return FALSE;
    SshDbusObject* object = g_new0(SshDbusObject, 1);
    object->registration_id = id;
    object->path = g_strdup(path);
    /* The parsed node moves into the record, so g_autoptr no longer frees it. Records are appended
       in registration order. */
    object->node = g_steal_pointer(&node);
    object->method_handler = method_handler;
    object->get_property_handler = get_property_handler;
    object->set_property_handler = set_property_handler;
    object->user_data = user_data;
    ctx->objects = g_list_append(ctx->objects, object);
    return TRUE;
}

gboolean ssh_dbus_emit_property_changed_signal(SshDbusCtx* ctx, const gchar* path,
                                               GVariant* parameters, GError** error) {
    g_return_val_if_fail(ctx != NULL, FALSE);
    g_return_val_if_fail(path != NULL, FALSE);
    g_return_val_if_fail(parameters != NULL, FALSE);
    g_return_val_if_fail(error == NULL || *error == NULL, FALSE);
    /* Sinking a floating parameters consumes it on every later path, including the skip below. */
    g_autoptr(GVariant) owned = g_variant_ref_sink(parameters);
    if (ctx->connection == NULL) {
        /* With no connection, the skip is logged and success returned, so callers carry on. */
        ssh_log("No connection to system bus, PropertiesChanged on '%s' skipped", path);
        return TRUE;
    }
    /* A NULL destination broadcasts the signal. */
    return g_dbus_connection_emit_signal(ctx->connection, NULL, path,
                                         "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                         owned, error);
}

GVariant* ssh_dbus_call_sync(const gchar* bus_name, const gchar* object_path,
                             const gchar* interface_name, const gchar* method_name,
                             GVariant* parameters, GError** error) {
    g_return_val_if_fail(bus_name != NULL, NULL);
    g_return_val_if_fail(object_path != NULL, NULL);
    g_return_val_if_fail(interface_name != NULL, NULL);
    g_return_val_if_fail(method_name != NULL, NULL);
    g_return_val_if_fail(error == NULL || *error == NULL, NULL);
    /* A floating parameters is consumed here, whatever the outcome. */
    g_autoptr(GVariant) owned = parameters != NULL ? g_variant_ref_sink(parameters) : NULL;
    /* The process's shared system connection: kept open for the next call. */
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, error);
    if (bus == NULL)
        return NULL;
    /* Timeout −1 selects the default timeout. With no reply type, any reply is accepted, and the
       caller owns the returned variant. */
    return g_dbus_connection_call_sync(bus, bus_name, object_path, interface_name, method_name,
                                       owned, NULL, G_DBUS_CALL_FLAGS_NONE, -1, NULL, error);
}
