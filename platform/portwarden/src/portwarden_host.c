/* portwarden-host PLUGIN...: loads network-services plug-ins and runs them in one GLib main loop.
 */
#include <dlfcn.h>
#include <glib-unix.h>
#include <stdio.h>

#include "portwarden_plugin.h"

typedef struct {
    gchar* path;
    /* dlopen handle; plugin_free closes it, which main reaches only after the plug-in's teardown
       calls. */
    void* handle;
    /* Filled by the plug-in's create_plugin; the host skips any entry left NULL. */
    PortwardenPluginOps ops;
    /* Once TRUE, poll_setup_finished never calls this plug-in again. */
    gboolean ready; /* set up; its service was brought in line */
} Plugin;

/* Everything the host holds while it runs. */
static struct {
    GMainLoop* loop;
    GPtrArray* plugins;
    /* Zero once the poll source has removed itself, so main does not remove it a second time. */
    guint poll_id;
} host;

static void log_to_stderr(const gchar* domain, GLogLevelFlags level, const gchar* message,
                          gpointer user_data) {
    (void)user_data;
    /* Debug messages are printed only when G_MESSAGES_DEBUG is set to any value; all other levels
       always reach stderr. */
    if ((level & (G_LOG_LEVEL_DEBUG)) && g_getenv("G_MESSAGES_DEBUG") == NULL)
        return;
    fprintf(stderr, "portwarden-host: %s: %s\n", domain ? domain : "-", message);
}

static void plugin_free(gpointer data) {
    Plugin* plugin = data;
    if (plugin->handle != NULL)
        dlclose(plugin->handle);
    g_free(plugin->path);
    g_free(plugin);
}

static Plugin* plugin_load(const gchar* path) {
    /* RTLD_NOW resolves every symbol at load, so an unresolved one fails here; RTLD_LOCAL keeps
       each plug-in's symbols out of the others' lookups. */
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        g_printerr("portwarden-host: cannot load %s: %s\n", path, dlerror());
        return NULL;
    }
    /* Looked up through this handle, so each plug-in's own create_plugin is found even though all
       share the name. */
    PortwardenCreatePlugin create = (PortwardenCreatePlugin)dlsym(handle, PORTWARDEN_CREATE_PLUGIN);
    if (create == NULL) {
        g_printerr("portwarden-host: %s has no %s\n", path, PORTWARDEN_CREATE_PLUGIN);
        dlclose(handle);
        return NULL;
    }
    /* g_new0 zeroes the table, so every entry that create leaves unset stays NULL and is skipped. */
    Plugin* plugin = g_new0(Plugin, 1);
    plugin->path = g_strdup(path);
    plugin->handle = handle;
    create(&plugin->ops);
    return plugin;
}

/* Polled from the loop: every plug-in whose setup finished gets its service brought in line. */
static gboolean poll_setup_finished(gpointer user_data) {
    (void)user_data;
    /* Stays TRUE only if every plug-in not yet ready reports finished in this pass. */
    gboolean all = TRUE;
    for (guint i = 0; i < host.plugins->len; i++) {
        Plugin* plugin = g_ptr_array_index(host.plugins, i);
        if (plugin->ready)
            continue;
        /* A plug-in without plugin_setup_finished counts as finished on the first pass. */
        if (plugin->ops.plugin_setup_finished != NULL && !plugin->ops.plugin_setup_finished()) {
            all = FALSE;
            continue;
        }
        /* Called once per plug-in, in the same pass in which its setup is seen finished. */
        if (plugin->ops.plugin_handle_service != NULL)
            plugin->ops.plugin_handle_service();
        plugin->ready = TRUE;
        g_printerr("portwarden-host: %s ready\n", plugin->path);
    }
    if (!all)
        return G_SOURCE_CONTINUE;
    /* Cleared before returning G_SOURCE_REMOVE, so main will not remove an already destroyed
       source. */
    host.poll_id = 0;
    return G_SOURCE_REMOVE;
}

static gboolean on_stop_signal(gpointer user_data) {
    (void)user_data;
    g_main_loop_quit(host.loop);
    /* The source is kept because main removes both signal sources by id after the loop. */
    return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        g_printerr("usage: %s PLUGIN...\n", argv[0]);
        return 2;
    }
    g_log_set_default_handler(log_to_stderr, NULL);
    host.plugins = g_ptr_array_new_with_free_func(plugin_free);
    for (int i = 1; i < argc; i++) {
        Plugin* plugin = plugin_load(argv[i]);
        /* Exits before any plug-in is set up or the loop is created. */
        if (plugin == NULL)
            return 1;
        g_ptr_array_add(host.plugins, plugin);
    }

    host.loop = g_main_loop_new(NULL, FALSE);
    guint term_id = g_unix_signal_add(SIGTERM, on_stop_signal, NULL);
    guint int_id = g_unix_signal_add(SIGINT, on_stop_signal, NULL);
    for (guint i = 0; i < host.plugins->len; i++) {
        Plugin* plugin = g_ptr_array_index(host.plugins, i);
        /* A failed setup is only reported; the plug-in is still polled and can still become ready. */
        if (plugin->ops.plugin_setup != NULL && !plugin->ops.plugin_setup())
            g_printerr("portwarden-host: %s: setup failed\n", plugin->path);
    }
    /* Every 10 ms from inside the loop, so the first poll happens after g_main_loop_run starts. */
    host.poll_id = g_timeout_add(10, poll_setup_finished, NULL);
    g_main_loop_run(host.loop);

    g_printerr("portwarden-host: stopping\n");
    if (host.poll_id != 0)
        g_source_remove(host.poll_id);
    g_source_remove(term_id);
    g_source_remove(int_id);
    /* Reverse load order: for each plug-in its D-Bus teardown, then its teardown, and no library
       is closed until all have run. */
    for (guint i = host.plugins->len; i-- > 0;) {
        Plugin* plugin = g_ptr_array_index(host.plugins, i);
        if (plugin->ops.plugin_dbus_teardown != NULL)
            plugin->ops.plugin_dbus_teardown();
        if (plugin->ops.plugin_teardown != NULL)
            plugin->ops.plugin_teardown();
    }
    /* Frees each Plugin through plugin_free, which closes its library. */
    g_ptr_array_unref(host.plugins);
    g_main_loop_unref(host.loop);
    g_printerr("portwarden-host: stopped\n");
    return 0;
}
