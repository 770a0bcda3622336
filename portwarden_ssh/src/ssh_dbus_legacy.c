/* "com.quillon.Configuration.Legacy" at "/com/quillon/SSH/Legacy" on a private connection: a
 * written "Enabled" is only pending until Sync applies it. The bus policy decides who may call. */
#include "ssh_dbus_legacy.h"

#include "ssh_dbus_object.h"
#include "ssh_log.h"

/* Unlike the API object, "Enabled" is writable here, and Sync is the only method. */
static const gchar legacy_introspection_xml[] =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
    "<node>\n"
    "  <interface name=\"com.quillon.Configuration.Legacy\">\n"
    "    <method name=\"Sync\"/>\n"
    "    <property name=\"Enabled\" type=\"b\" access=\"readwrite\"/>\n"
    "  </interface>\n"
    "</node>\n";

/* A written value waiting for Sync. */
typedef enum {
    /* Zero, so the g_new0 allocation in setup starts with nothing pending. */
    LEGACY_PENDING_NONE = 0,
    LEGACY_PENDING_FALSE = 1,
    LEGACY_PENDING_TRUE = 2,
} LegacyPending;

struct SshDbusLegacy {
    SshManager* manager;
    SshSubscription* subscription;
    SshDbusCtx* ctx;
    gboolean finished;
    /* Only the last write counts: setting TRUE then FALSE and calling Sync applies FALSE. */
    LegacyPending pending_enabled;
};

static gboolean legacy_method(const gchar* sender, const gchar* method, GVariant* parameters,
                              GError** error, gpointer user_data) {
    (void)sender, (void)parameters;
    SshDbusLegacy* legacy = user_data;
    /* Any method other than Sync is refused as unknown. */
    if (g_strcmp0(method, "Sync") != 0) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "Unknown method '%s'",
                    method);
        return FALSE;
    }
    /* With nothing pending, Sync succeeds without touching storage or the unit. */
    if (legacy->pending_enabled == LEGACY_PENDING_NONE)
        return TRUE;
    /* On failure the pending value is kept, so a later Sync tries it again. */
    if (!ssh_manager_set_enabled(legacy->manager, legacy->pending_enabled == LEGACY_PENDING_TRUE)) {
        ssh_log("Failed to sync legacy property '%s'", SSH_PROPERTY_ENABLED_NAME);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "Failed to sync legacy property '%s'",
                    SSH_PROPERTY_ENABLED_NAME);
        return FALSE;
    }
    legacy->pending_enabled = LEGACY_PENDING_NONE;
    return TRUE;
}

static GVariant* legacy_get_property(const gchar* sender, const gchar* property, GError** error,
                                     gpointer user_data) {
    (void)sender;
    SshDbusLegacy* legacy = user_data;
    if (!ssh_dbus_object_check_property(property, error))
        return NULL;
    /* A pending write is what Get returns, so a caller reads back its own write before Sync has
       applied it. */
    if (legacy->pending_enabled != LEGACY_PENDING_NONE)
        return g_variant_new_boolean(legacy->pending_enabled == LEGACY_PENDING_TRUE);
    return g_variant_new_boolean(ssh_manager_get_enabled(legacy->manager));
}

static gboolean legacy_set_property(const gchar* sender, const gchar* property, GVariant* value,
                                    GError** error, gpointer user_data) {
    (void)sender;
    SshDbusLegacy* legacy = user_data;
    if (!ssh_dbus_object_check_property(property, error))
        return FALSE;
    /* Setting only records the value: nothing is stored, no unit is started or stopped, and no
       PropertiesChanged is emitted until Sync applies it. */
    legacy->pending_enabled =
        g_variant_get_boolean(value) ? LEGACY_PENDING_TRUE : LEGACY_PENDING_FALSE;
    return TRUE;
}

static const SshDbusObjectSpec legacy_object = {SSH_DBUS_LEGACY_PATH,     SSH_DBUS_LEGACY_INTERFACE,
                                                legacy_introspection_xml, legacy_method,
                                                legacy_get_property,      legacy_set_property};

/* Changes arrive from every writer of the setting, including the API object. The emitted value is
   the stored one, so while a write is pending the signal can differ from what Get returns. */
static void legacy_props_changed(const gint* ids, guint n_ids, gpointer user_data) {
    SshDbusLegacy* legacy = user_data;
    for (guint i = 0; i < n_ids; i++) {
        if (ids[i] != SSH_PROPERTY_ENABLED)
            g_return_if_reached();
    }
    ssh_dbus_object_emit_enabled(&legacy_object, legacy->ctx, legacy->manager);
}

static void legacy_state(SshDbusCtx* ctx, SshDbusState state, const GError* error,
                         gpointer user_data) {
    SshDbusLegacy* legacy = user_data;
    if (ssh_dbus_object_follow_state(&legacy_object, ctx, state, error, legacy))
        legacy->finished = TRUE;
}

/* There is no authorisation check here, unlike the API object; no permora library is initialised
   or released. */
SshDbusLegacy* ssh_dbus_legacy_setup(SshManager* manager) {
    g_return_val_if_fail(manager != NULL, NULL);
    SshDbusLegacy* legacy = g_new0(SshDbusLegacy, 1);
    legacy->manager = manager;
    legacy->subscription =
        ssh_manager_props_changed_subscribe(manager, legacy_props_changed, legacy);
    legacy->ctx = ssh_dbus_ctx_new();
    g_autoptr(GError) error = NULL;
    /* TRUE asks for a private connection rather than the shared one used by the API object. */
    if (!ssh_dbus_own_name(legacy->ctx, SSH_DBUS_LEGACY_NAME, TRUE, legacy_state, legacy, &error)) {
        ssh_log("Failed to own name '%s': %s", SSH_DBUS_LEGACY_NAME, ssh_error_text(error));
        /* Teardown drops the subscription and the context made just above. */
        ssh_dbus_legacy_teardown(legacy);
        return NULL;
    }
    return legacy;
}

gboolean ssh_dbus_legacy_setup_finished(SshDbusLegacy* legacy) {
    g_return_val_if_fail(legacy != NULL, FALSE);
    return legacy->finished;
}

void ssh_dbus_legacy_teardown(SshDbusLegacy* legacy) {
    g_return_if_fail(legacy != NULL);
    if (legacy->subscription != NULL)
        ssh_manager_props_changed_unsubscribe(legacy->manager, legacy->subscription);
    /* Freeing the context cancels a connection still being made, so legacy_state is not called on
       the freed object. */
    g_clear_pointer(&legacy->ctx, ssh_dbus_ctx_free);
    g_free(legacy);
}
