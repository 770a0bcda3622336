/* portwarden-policykit --state DIR: the privileged service that starts and stops systemd units,
 * standing in on the system bus. It records every request and the state it asked for in DIR and
 * fails a method whose name is a line of DIR/fail. */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Well-known name the service tries to own on the system bus. */
#define POLICYKIT_NAME "com.quillon.PolicyKitSystem"
#define POLICYKIT_PATH "/com/quillon/PolicyKitSystem"

/* Both methods take one string unit and return nothing; on_method_call depends on this "(s)"
   signature. */
static const gchar introspection_xml[] =
    "<node>"
    "  <interface name='com.quillon.PolicyKitSystem'>"
    "    <method name='StartService'><arg type='s' name='unit' direction='in'/></method>"
    "    <method name='StopService'><arg type='s' name='unit' direction='in'/></method>"
    "  </interface>"
    "</node>";

/* Points into argv and is never freed; every record and state file goes below it. */
static gchar* state_dir;

/* Is method listed in DIR/fail? */
static gboolean told_to_fail(const gchar* method) {
    /* DIR/fail is reread on every call, so it can be changed while the service runs. */
    g_autofree gchar* path = g_build_filename(state_dir, "fail", NULL);
    g_autofree gchar* text = NULL;
    if (!g_file_get_contents(path, &text, NULL, NULL))
        return FALSE;
    /* Split on "\n" only, so a method must match a whole line: "StopService\n" yields
       "StopService" and "", while a trailing space or "\r" makes no match. */
    g_auto(GStrv) lines = g_strsplit(text, "\n", -1);
    return g_strv_contains((const gchar* const*)lines, method);
}

static void append_line(const gchar* name, const gchar* line) {
    g_autofree gchar* path = g_build_filename(state_dir, name, NULL);
    /* Opened in append mode and closed after each line, so the file is complete after every call;
       if it cannot be opened the record is silently skipped. */
    FILE* file = fopen(path, "a");
    if (file == NULL)
        return;
    fprintf(file, "%s\n", line);
    fclose(file);
}

static void on_method_call(GDBusConnection* connection, const gchar* sender,
                           const gchar* object_path, const gchar* interface_name,
                           const gchar* method_name, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer user_data) {
    (void)connection, (void)sender, (void)object_path, (void)interface_name, (void)user_data;
    const gchar* unit = NULL;
    /* "&s" borrows the string from parameters, so unit stays valid only while parameters does,
       that is during this call. */
    g_variant_get(parameters, "(&s)", &unit);
    g_autofree gchar* request = g_strdup_printf("%s %s", method_name, unit);
    /* Recorded before the fail check, so refused requests also appear in DIR/calls, for example
       "StopService sshd.service". */
    append_line("calls", request);
    if (told_to_fail(method_name)) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                              "Unit '%s' could not be changed (%s refused)", unit,
                                              method_name);
        return;
    }
    /* Only StartService and StopService are declared, so any method that is not StartService is
       handled as a stop. */
    gboolean start = strcmp(method_name, "StartService") == 0;
    /* The unit names the state file: StartService with "sshd.service" writes "active\n" to
       DIR/sshd.service.state. */
    g_autofree gchar* state_name = g_strdup_printf("%s.state", unit);
    g_autofree gchar* state_path = g_build_filename(state_dir, state_name, NULL);
    /* A write error is ignored; the caller still receives success. */
    g_file_set_contents(state_path, start ? "active\n" : "inactive\n", -1, NULL);
    /* NULL sends an empty reply, as both methods declare no output arguments. */
    g_dbus_method_invocation_return_value(invocation, NULL);
}

/* Only method calls are handled; there is no property getter or setter. */
static const GDBusInterfaceVTable vtable = {on_method_call, NULL, NULL, {0}};
/* Parsed once in main before the name is requested; on_bus_acquired registers its first interface. */
static GDBusNodeInfo* node;

static void on_bus_acquired(GDBusConnection* connection, const gchar* name, gpointer user_data) {
    (void)name, (void)user_data;
    g_autoptr(GError) error = NULL;
    /* Registering at bus acquisition puts the object in place before the name is acquired. */
    if (g_dbus_connection_register_object(connection, POLICYKIT_PATH, node->interfaces[0], &vtable,
                                          NULL, NULL, &error) == 0) {
        g_printerr("portwarden-policykit: %s\n", error->message);
        exit(1);
    }
}

static void on_name_acquired(GDBusConnection* connection, const gchar* name, gpointer user_data) {
    (void)connection, (void)user_data;
    g_printerr("portwarden-policykit: owns %s\n", name);
}

static void on_name_lost(GDBusConnection* connection, const gchar* name, gpointer user_data) {
    (void)connection, (void)user_data;
    g_printerr("portwarden-policykit: cannot own %s\n", name);
    /* Exits when the name cannot be owned or is lost, so a second instance does not keep running
       without the name. */
    exit(1);
}

static gboolean on_stop_signal(gpointer loop) {
    g_main_loop_quit(loop);
    /* Removing the source makes each SIGTERM watch fire at most once. */
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    if (argc != 3 || strcmp(argv[1], "--state") != 0) {
        g_printerr("usage: %s --state DIR\n", argv[0]);
        return 2;
    }
    state_dir = argv[2];
    node = g_dbus_node_info_new_for_xml(introspection_xml, NULL);
    g_autoptr(GMainLoop) loop = g_main_loop_new(NULL, FALSE);
    /* Only SIGTERM quits the loop; SIGINT keeps its default action. */
    g_unix_signal_add(SIGTERM, on_stop_signal, loop);
    guint owner = g_bus_own_name(G_BUS_TYPE_SYSTEM, POLICYKIT_NAME, G_BUS_NAME_OWNER_FLAGS_NONE,
                                 on_bus_acquired, on_name_acquired, on_name_lost, NULL, NULL);
    g_main_loop_run(loop);
    /* Ownership is dropped only after the loop has quit. */
    g_bus_unown_name(owner);
    g_dbus_node_info_unref(node);
    return 0;
}
