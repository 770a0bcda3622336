/* The SSH setting: stored, brought to the socket unit and announced to subscribers. */
#ifndef SSH_MANAGER_H
#define SSH_MANAGER_H

#include "ssh_storage.h"

G_BEGIN_DECLS

/* Told which property ids changed (n_ids of them). */
typedef void (*SshPropsChangedCallback)(const gint* ids, guint n_ids, gpointer user_data);

typedef struct {
    SshPropsChangedCallback callback;
    gpointer user_data;
} SshSubscription;

typedef struct {
    SshStorage* storage;
    GList* subscribers; /* of SshSubscription* */
} SshManager;

/* The unit that serves SSH. */
#define SSH_SERVICE_UNIT "sshd.socket"

SshManager* ssh_manager_setup(SshStorage* storage);
gboolean ssh_manager_get_enabled(SshManager* manager);
/* Stores the setting, brings the unit in line and tells the subscribers. FALSE when it could not
 * be stored (nothing changed) or when the unit could not be started or stopped (the setting is
 * stored and announced all the same). */
gboolean ssh_manager_set_enabled(SshManager* manager, gboolean enabled);
/* Starts or stops the unit to match the setting; FALSE (logged) when that failed. */
gboolean ssh_manager_handle_service(SshManager* manager);
SshSubscription* ssh_manager_props_changed_subscribe(SshManager* manager,
                                                     SshPropsChangedCallback callback,
                                                     gpointer user_data);
void ssh_manager_props_changed_unsubscribe(SshManager* manager, SshSubscription* subscription);
/* Frees the manager (not the storage). */
void ssh_manager_teardown(SshManager* manager);

G_END_DECLS

#endif
