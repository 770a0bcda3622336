/* libpermora: may a D-Bus caller perform an action? Decided from a policy file under the root. */
#ifndef PERMORA_H
#define PERMORA_H

#include <glib.h>

G_BEGIN_DECLS

/* The policy file, resolved under the platform root (EMBRA_ROOT). A GLib key file: one group per
 * action, its key "users" a list of user names or numeric ids that may perform it ("*": anyone).
 *
 *   [com.quillon.SSH.Enable]
 *   users=root;1000
 */
#define PERMORA_POLICY_PATH "/etc/permora/policy.conf"

#define PERMORA_ERROR (permora_error_quark())
GQuark permora_error_quark(void);
typedef enum {
    PERMORA_ERROR_POLICY,   /* the policy file is missing or unreadable */
    PERMORA_ERROR_NOT_INIT, /* permora_check_auth before permora_init */
    PERMORA_ERROR_CALLER,   /* the bus could not name the caller's user */
    PERMORA_ERROR_DENIED,   /* the caller may not perform the action */
} PermoraError;

/* Loads the policy (counted: every successful call needs a permora_release). */
gboolean permora_init(GError** error);
/* TRUE when the Unix user behind the unique bus name sender (asked from the system bus) may
 * perform action; FALSE with the reason in error otherwise. */
gboolean permora_check_auth(const gchar* sender, const gchar* action, GError** error);
void permora_release(void);

G_END_DECLS

#endif
