/* The plug-in table of the network-services host: what create_plugin fills and the host calls. */
#ifndef PORTWARDEN_PLUGIN_H
#define PORTWARDEN_PLUGIN_H

#include <glib.h>

G_BEGIN_DECLS

/* The host calls, in this order: plugin_setup, plugin_setup_finished until it answers TRUE (from
 * its main loop), plugin_handle_service; at shutdown plugin_dbus_teardown, then plugin_teardown.
 * plugin_reserved is called by no one; the table ends with a zero word. */
typedef struct {
    gboolean (*plugin_setup)(void);
    void (*plugin_handle_service)(void);
    gboolean (*plugin_setup_finished)(void);
    void (*plugin_reserved)(void);
    void (*plugin_dbus_teardown)(void);
    void (*plugin_teardown)(void);
    gpointer end;
} PortwardenPluginOps;

/* The one entry point a plug-in exports. */
typedef void (*PortwardenCreatePlugin)(PortwardenPluginOps* ops);
#define PORTWARDEN_CREATE_PLUGIN "create_plugin"

G_END_DECLS

#endif
