/* "com.quillon.SSH" at "/com/quillon/SSH": Enable and Disable for authorised callers, "Enabled". */
#include "ssh_dbus_api.h"

#include "permora.h"
#include "ssh_dbus_object.h"
#include "ssh_log.h"

static const gchar api_introspection_xml[] =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
    "<node>\n"
    "  <interface name=\"com.quillon.SSH\">\n"
    "    <method name=\"Enable\"/>\n"
    "    <method name=\"Disable\"/>\n"
    "    <property name=\"Enabled\" type=\"b\" access=\"read\"/>\n"
    "  </interface>\n"
    "</node>\n";

#define SSH_ACTION_PREFIX "com.quillon.SSH."

/* The api object's fields: the manager it announces and changes, its change subscription, its own
   D-Bus context, and a flag set by api_state once ownership has reached a final state and read by
   ssh_dbus_api_setup_finished. */
struct SshDbusApi {
    SshManager* manager;
    SshSubscription* subscription;
    SshDbusCtx* ctx;
    gboolean finished;
};

/* The authorisation check comes before the method name is matched, so an unauthorised caller gets
   access denied even for an unknown method. Enable and Disable take no arguments, so parameters go
   unused. */
static gboolean api_method(const gchar* sender, const gchar* method, GVariant* parameters,
                           GError** error, gpointer user_data) {
    (void)parameters;
    SshDbusApi* api = user_data;
    /* The action is the prefix plus the D-Bus method name, e.g. "Enable" gives
       "com.quillon.SSH.Enable". */
    g_autofree gchar* action = g_strconcat(SSH_ACTION_PREFIX, method, NULL);
    g_autoptr(GError) auth_error = NULL;
    if (!permora_check_auth(sender, action, &auth_error)) {
        /* permora_check_auth may fail without filling auth_error, so a fixed text stands in for
           its message. */
        g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                            auth_error != NULL ? auth_error->message : "Access denied");
        return FALSE;
    }
    gboolean enable;
    if (g_strcmp0(method, "Enable") == 0) {
        enable = TRUE;
    } else if (g_strcmp0(method, "Disable") == 0) {
        enable = FALSE;
    } else {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "Unknown method '%s'",
                    method);
        return FALSE;
    }
    /* ssh_manager_set_enabled also returns FALSE when the value was stored but the unit could not
       be started or stopped, so the caller can get this error while the new setting is already
       saved and announced. */
    if (!ssh_manager_set_enabled(api->manager, enable)) {
        g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                            enable ? "Failed to enable SSH" : "Failed to disable SSH");
        return FALSE;
    }
    return TRUE;
}

static GVariant* api_get_property(const gchar* sender, const gchar* property, GError** error,
                                  gpointer user_data) {
    (void)sender;
    SshDbusApi* api = user_data;
    if (!ssh_dbus_object_check_property(property, error))
        return NULL;
    /* The value is read from storage on every call, so it always shows the stored setting; any
       other property name was already refused by ssh_dbus_object_check_property. */
    return g_variant_new_boolean(ssh_manager_get_enabled(api->manager));
}

/* The spec handed to registration and to emitting; the set handler is NULL because "Enabled" is
   read-only here. */
static const SshDbusObjectSpec api_object = {SSH_DBUS_API_PATH,     SSH_DBUS_API_INTERFACE,
                                             api_introspection_xml, api_method,
                                             api_get_property,      NULL};

static void api_props_changed(const gint* ids, guint n_ids, gpointer user_data) {
    SshDbusApi* api = user_data;
    for (guint i = 0; i < n_ids; i++) {
        /* Only "Enabled" is expected; any other id hits g_return_if_reached, which returns before
           anything is emitted. */
        if (ids[i] != SSH_PROPERTY_ENABLED)
            g_return_if_reached();
    }
    ssh_dbus_object_emit_enabled(&api_object, api->ctx, api->manager);
}

static void api_state(SshDbusCtx* ctx, SshDbusState state, const GError* error,
                      gpointer user_data) {
    SshDbusApi* api = user_data;
    /* The object is registered when the connection comes up; finished turns TRUE on connection
       failure, name loss or name acquisition. */
    if (ssh_dbus_object_follow_state(&api_object, ctx, state, error, api))
        api->finished = TRUE;
}

SshDbusApi* ssh_dbus_api_setup(SshManager* manager) {
    g_return_val_if_fail(manager != NULL, NULL);
    g_autoptr(GError) error = NULL;
    /* permora_init comes first, and each successful init is matched by the permora_release in
       ssh_dbus_api_teardown; on failure here nothing has been made yet, so there is nothing to
       undo. */
    if (!permora_init(&error)) {
        ssh_log("Failed to initialize PERMORA library: %s", ssh_error_text(error));
        return NULL;
    }
    SshDbusApi* api = g_new0(SshDbusApi, 1);
    api->manager = manager;
    /* The subscription exists before the name is owned, so a change made in between is still
       passed to the emitter, which skips and logs the signal while there is no connection. */
    api->subscription = ssh_manager_props_changed_subscribe(manager, api_props_changed, api);
    api->ctx = ssh_dbus_ctx_new();
    /* FALSE asks for the shared system bus connection; ownership then goes on asynchronously and
       is reported through api_state. */
    if (!ssh_dbus_own_name(api->ctx, SSH_DBUS_API_NAME, FALSE, api_state, api, &error)) {
        ssh_log("Failed to own name '%s': %s", SSH_DBUS_API_NAME, ssh_error_text(error));
        /* Teardown drops the subscription and the context and releases the permora init done
           above. */
        ssh_dbus_api_teardown(api);
        return NULL;
    }
    return api;
}

gboolean ssh_dbus_api_setup_finished(SshDbusApi* api) {
    g_return_val_if_fail(api != NULL, FALSE);
    return api->finished;
}

void ssh_dbus_api_teardown(SshDbusApi* api) {
    g_return_if_fail(api != NULL);
    if (api->subscription != NULL)
        ssh_manager_props_changed_unsubscribe(api->manager, api->subscription);
    /* Freeing the context also cancels a connection still being made, so api_state is not called
       on the freed api. */
    g_clear_pointer(&api->ctx, ssh_dbus_ctx_free);
    permora_release();
    g_free(api);
}
