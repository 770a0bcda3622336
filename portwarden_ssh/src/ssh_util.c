/* Units are started and stopped by "com.quillon.PolicyKitSystem"; the call blocks until it answers.
 */
#include "ssh_util.h"

#include "ssh_dbus.h"
#include "ssh_log.h"

/* The quark is the error domain behind SSH_UTIL_ERROR; callers compare error->domain against it to
   tell a failed unit call from other errors. */
G_DEFINE_QUARK(SSH_UTIL_ERROR, ssh_util_error)

#define POLICYKIT_SYSTEM_NAME "com.quillon.PolicyKitSystem"
#define POLICYKIT_SYSTEM_PATH "/com/quillon/PolicyKitSystem"
#define POLICYKIT_SYSTEM_INTERFACE "com.quillon.PolicyKitSystem"

static gboolean call_policykit(const gchar* method, const gchar* unit, GError** error) {
    /* The bus error is freed when this function returns, so its text reaches the caller only as
       part of the formatted message set below. */
    g_autoptr(GError) call_error = NULL;
    /* Only whether a reply arrived matters; its contents are never read, and the reply is
       unreferenced on return. */
    g_autoptr(GVariant) reply =
        ssh_dbus_call_sync(POLICYKIT_SYSTEM_NAME, POLICYKIT_SYSTEM_PATH, POLICYKIT_SYSTEM_INTERFACE,
                           method, g_variant_new("(s)", unit), &call_error);
    if (reply == NULL) {
        g_set_error(error, SSH_UTIL_ERROR, SSH_UTIL_ERROR_CALL, "PolicyKitSystem '%s' error: %s",
                    method, ssh_error_text(call_error));
        return FALSE;
    }
    return TRUE;
}

gboolean ssh_util_service_start(const gchar* unit, GError** error) {
    g_return_val_if_fail(unit != NULL, FALSE);
    /* The error must start empty, as g_set_error requires. */
    g_return_val_if_fail(error == NULL || *error == NULL, FALSE);
    /* The privileged service receives the unit name as a single string argument, for example
       StartService("sshd.socket"). */
    return call_policykit("StartService", unit, error);
}

gboolean ssh_util_service_stop(const gchar* unit, GError** error) {
    g_return_val_if_fail(unit != NULL, FALSE);
    g_return_val_if_fail(error == NULL || *error == NULL, FALSE);
    return call_policykit("StopService", unit, error);
}
