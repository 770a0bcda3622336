/* The ownership steps and the "Enabled" property the API and legacy objects have in common. */
#include "ssh_dbus_object.h"

#include "ssh_log.h"

gboolean ssh_dbus_object_follow_state(const SshDbusObjectSpec* spec, SshDbusCtx* ctx,
                                      SshDbusState state, const GError* error, gpointer user_data) {
    switch (state) {
        case SSH_DBUS_STATE_CONNECTION_FAILED:
            ssh_log("Connection to system bus lost: %s", ssh_error_text(error));
            return TRUE;
        /* Connection is not final: the name is still being owned. A failed registration is only
           logged and the name is still owned. */
        case SSH_DBUS_STATE_CONNECTED: {
            g_autoptr(GError) register_error = NULL;
            if (!ssh_dbus_register_object(ctx, spec->path, spec->introspection_xml,
                                          spec->method_handler, spec->get_property_handler,
                                          spec->set_property_handler, user_data, &register_error))
                ssh_log("Failed to register object '%s': %s", spec->path,
                        ssh_error_text(register_error));
            return FALSE;
        }
        case SSH_DBUS_STATE_NAME_LOST:
            ssh_log("D-Bus name lost: %s", ssh_error_text(error));
            return TRUE;
        case SSH_DBUS_STATE_NAME_ACQUIRED:
            return TRUE;
    }
    /* Reached only for a value outside the enum, which is treated as not final. */
    return FALSE;
}

void ssh_dbus_object_emit_enabled(const SshDbusObjectSpec* spec, SshDbusCtx* ctx,
                                  SshManager* manager) {
    /* The builder's contents are consumed by the "a{sv}" in g_variant_new below; the autoptr then
       frees the builder itself. */
    g_autoptr(GVariantBuilder) changes = g_variant_builder_new(G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(changes, "{sv}", SSH_PROPERTY_ENABLED_NAME,
                          g_variant_new_boolean(ssh_manager_get_enabled(manager)));
    /* NULL for the "as" array gives an empty list of invalidated properties. */
    GVariant* parameters = g_variant_new("(sa{sv}as)", spec->interface, changes, NULL);
    g_autoptr(GError) error = NULL;
    if (!ssh_dbus_emit_property_changed_signal(ctx, spec->path, parameters, &error))
        ssh_log("Failed to emit PropertiesChanged: %s", ssh_error_text(error));
}

gboolean ssh_dbus_object_check_property(const gchar* property, GError** error) {
    /* g_strcmp0 accepts a NULL property, which then fails with the unknown-property error. */
    if (g_strcmp0(property, SSH_PROPERTY_ENABLED_NAME) == 0)
        return TRUE;
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "Unknown property '%s'",
                property);
    return FALSE;
}
