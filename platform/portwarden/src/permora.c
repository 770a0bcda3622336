/* Authorisation of D-Bus callers: the caller's Unix user, asked from the bus, against a policy
 * file. */
#include "permora.h"

#include <gio/gio.h>
#include <pwd.h>
#include <stdlib.h>

#include "embra_root.h"

/* All state of the library: the loaded policy and how many users hold it. */
static struct {
    /* Guards policy and users; init, release and the policy lookup in permora_check_auth each take
       it. */
    GMutex lock;
    /* Non-null exactly while users is above zero; every check reads this one shared key file. */
    GKeyFile* policy;
    /* Successful permora_init calls not yet matched by a permora_release. */
    guint users;
} permora;

/* Defines permora_error_quark, the domain of every PermoraError this library sets. */
G_DEFINE_QUARK(permora - error - quark, permora_error)

gboolean permora_init(GError** error) {
    g_return_val_if_fail(error == NULL || *error == NULL, FALSE);
    g_autoptr(GMutexLocker) locker G_GNUC_UNUSED = g_mutex_locker_new(&permora.lock);
    /* Already loaded: a later init only counts another user and does not reread the file, so a
       policy change is seen only after the count falls to zero and init runs again. */
    if (permora.users > 0) {
        permora.users++;
        return TRUE;
    }
    g_autofree gchar* path = embra_root_path(PERMORA_POLICY_PATH);
    g_autoptr(GKeyFile) policy = g_key_file_new();
    g_autoptr(GError) local = NULL;
    /* On failure nothing changes: users stays 0 and g_autoptr frees the new key file. */
    if (!g_key_file_load_from_file(policy, path, G_KEY_FILE_NONE, &local)) {
        g_set_error(error, PERMORA_ERROR, PERMORA_ERROR_POLICY, "Cannot load policy '%s': %s", path,
                    local->message);
        return FALSE;
    }
    /* g_steal_pointer keeps the autoptr from freeing the key file that the global now owns. */
    permora.policy = g_steal_pointer(&policy);
    permora.users = 1;
    return TRUE;
}

void permora_release(void) {
    g_autoptr(GMutexLocker) locker G_GNUC_UNUSED = g_mutex_locker_new(&permora.lock);
    /* An unmatched release only raises a GLib critical and returns, so the count never wraps below
       zero. */
    g_return_if_fail(permora.users > 0);
    if (--permora.users == 0)
        g_clear_pointer(&permora.policy, g_key_file_unref);
}

/* The Unix user id the bus daemon knows for the connection named sender. */
static gboolean caller_uid(const gchar* sender, guint32* uid, GError** error) {
    /* g_bus_get_sync hands back GLib's shared system-bus connection; the autoptr drops only this
       reference. */
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, error);
    if (bus == NULL)
        return FALSE;
    /* The bus daemon, not the caller, reports which Unix user owns the connection; the call blocks
       with the default timeout. */
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, NULL, error);
    if (reply == NULL)
        return FALSE;
    g_variant_get(reply, "(u)", uid);
    return TRUE;
}

/* Does the policy entry (a user name, a numeric id or "*") name uid? */
static gboolean entry_names_user(const gchar* entry, guint32 uid) {
    if (g_strcmp0(entry, "*") == 0)
        return TRUE;
    guint64 number = 0;
    /* A decimal string in 0..G_MAXUINT32 is always taken as an id, so "1000" matches uid 1000 and
       never a user whose name is "1000". */
    if (g_ascii_string_to_unsigned(entry, 10, 0, G_MAXUINT32, &number, NULL))
        return number == uid;
    struct passwd* user = getpwnam(entry);
    return user != NULL && user->pw_uid == uid;
}

gboolean permora_check_auth(const gchar* sender, const gchar* action, GError** error) {
    g_return_val_if_fail(sender != NULL, FALSE);
    g_return_val_if_fail(action != NULL, FALSE);
    g_return_val_if_fail(error == NULL || *error == NULL, FALSE);

    g_autoptr(GError) local = NULL;
    guint32 uid = 0;
    /* The caller is identified before the lock is taken, so a slow bus call does not hold up init
       or release on other threads. */
    if (!caller_uid(sender, &uid, &local)) {
        g_set_error(error, PERMORA_ERROR, PERMORA_ERROR_CALLER,
                    "Cannot identify caller '%s' for action '%s': %s", sender, action,
                    local->message);
        return FALSE;
    }
    g_autoptr(GMutexLocker) locker G_GNUC_UNUSED = g_mutex_locker_new(&permora.lock);
    if (permora.policy == NULL) {
        g_set_error(error, PERMORA_ERROR, PERMORA_ERROR_NOT_INIT,
                    "Authorisation library not initialised");
        return FALSE;
    }
    /* A missing group or key gives NULL, which the loop treats as an empty list, so the action is
       denied. */
    g_auto(GStrv) users = g_key_file_get_string_list(permora.policy, action, "users", NULL, NULL);
    for (gchar** entry = users; entry != NULL && *entry != NULL; entry++) {
        /* Entries are trimmed, so "root; 1000" behaves like "root;1000": for uid 1000, "root"
           resolves to uid 0 and fails, then "1000" parses to 1000 and grants. */
        if (entry_names_user(g_strstrip(*entry), uid))
            return TRUE;
    }
    g_set_error(error, PERMORA_ERROR, PERMORA_ERROR_DENIED,
                "User %u is not allowed to perform action '%s'", uid, action);
    return FALSE;
}
