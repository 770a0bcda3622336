/* The plug-in entry: create_plugin fills the host's table; the operations own all plug-in state. */
#include "embra_root.h"
#include "portwarden_plugin.h"
#include "ssh_dbus_api.h"
#include "ssh_dbus_legacy.h"
#include "ssh_log.h"

/* The settings file, passed through embra_root_path before storage opens it. */
#define SSH_CONFIG_PATH "/etc/portwarden.d/ssh.conf"

/* Everything the plug-in holds between setup and teardown. */
static struct {
    SshStorage* storage;
    SshManager* manager;
    SshDbusApi* api;
    SshDbusLegacy* legacy;
} plugin;

static gboolean plugin_setup(void) {
    /* The one property and its default "no", used when the file is missing or does not name it;
       the list ends with NULL. */
    static const SshProperty enabled = {SSH_PROPERTY_ENABLED, SSH_PROPERTY_ENABLED_NAME, "no"};
    static const SshProperty* const initial[] = {&enabled, NULL};
    g_autofree gchar* path = embra_root_path(SSH_CONFIG_PATH);
    g_autoptr(GError) error = NULL;
    plugin.storage = ssh_storage_setup(path, initial, &error);
    if (plugin.storage == NULL) {
        ssh_log("Storage setup failure: %s", ssh_error_text(error));
        return FALSE;
    }
    plugin.manager = ssh_manager_setup(plugin.storage);
    /* ssh_manager_setup fails only for a NULL storage, which the check above already rules out. */
    if (plugin.manager == NULL) {
        ssh_log("Manager setup failure");
        return FALSE;
    }
    /* A failed D-Bus interface is logged but does not fail setup; the plug-in runs with whatever
       interfaces came up. */
    plugin.api = ssh_dbus_api_setup(plugin.manager);
    if (plugin.api == NULL)
        ssh_log("D-Bus API setup failure");
    plugin.legacy = ssh_dbus_legacy_setup(plugin.manager);
    if (plugin.legacy == NULL)
        ssh_log("D-Bus legacy API setup failure");
    return TRUE;
}

static void plugin_handle_service(void) {
    if (plugin.manager != NULL)
        ssh_manager_handle_service(plugin.manager);
}

/* An interface that failed to set up counts as finished, so it never holds back the host. */
static gboolean plugin_setup_finished(void) {
    return (plugin.api == NULL || ssh_dbus_api_setup_finished(plugin.api)) &&
           (plugin.legacy == NULL || ssh_dbus_legacy_setup_finished(plugin.legacy));
}

static void plugin_nothing(void) {}

/* This must run before plugin_teardown: both teardowns unsubscribe from the manager, which
   plugin_teardown frees. */
static void plugin_dbus_teardown(void) {
    g_clear_pointer(&plugin.legacy, ssh_dbus_legacy_teardown);
    g_clear_pointer(&plugin.api, ssh_dbus_api_teardown);
}

static void plugin_teardown(void) {
    /* The manager goes first because it points at the storage, which it does not free. */
    g_clear_pointer(&plugin.manager, ssh_manager_teardown);
    g_clear_pointer(&plugin.storage, ssh_storage_teardown);
}

/* The only symbol the library exports. */
__attribute__((visibility("default"))) void create_plugin(PortwardenPluginOps* ops);

void create_plugin(PortwardenPluginOps* ops) {
    /* Logged before the ops check, so loading is recorded even when ops is NULL. */
    g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, "%s[SSH] Loading plugin", "");
    g_return_if_fail(ops != NULL);
    ops->plugin_setup = plugin_setup;
    ops->plugin_handle_service = plugin_handle_service;
    ops->plugin_setup_finished = plugin_setup_finished;
    /* The reserved slot gets a no-op so the host never finds it empty. */
    ops->plugin_reserved = plugin_nothing;
    ops->plugin_dbus_teardown = plugin_dbus_teardown;
    ops->plugin_teardown = plugin_teardown;
    ops->end = NULL;
}
