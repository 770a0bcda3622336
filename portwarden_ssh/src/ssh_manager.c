/* The SSH setting: "yes"/"no" in storage, the socket unit to match, change notices to subscribers.
 */
#include "ssh_manager.h"

#include "ssh_log.h"
#include "ssh_util.h"

/* The only two stored spellings the manager writes and recognises. */
#define SSH_VALUE_YES "yes"
#define SSH_VALUE_NO "no"

SshManager* ssh_manager_setup(SshStorage* storage) {
    g_return_val_if_fail(storage != NULL, NULL);
    SshManager* manager = g_new0(SshManager, 1);
    manager->storage = storage;
    return manager;
}

void ssh_manager_teardown(SshManager* manager) {
    if (manager == NULL)
        return;
    /* Subscriptions still registered are freed here, so no caller may unsubscribe them afterwards. */
    g_list_free_full(manager->subscribers, g_free);
    g_free(manager);
}

gboolean ssh_manager_get_enabled(SshManager* manager) {
    g_return_val_if_fail(manager != NULL, FALSE);
    /* ssh_storage_get returns NULL when no property has this id. */
    const gchar* value = ssh_storage_get(manager->storage, SSH_PROPERTY_ENABLED);
    if (g_strcmp0(value, SSH_VALUE_YES) == 0)
        return TRUE;
    /* Anything but "yes" counts as disabled; values other than "no", such as "Yes" or a missing
       property, are also logged. */
    if (g_strcmp0(value, SSH_VALUE_NO) != 0)
        ssh_log("Invalid value of SSH enabled encountered in storage");
    return FALSE;
}

gboolean ssh_manager_handle_service(SshManager* manager) {
    g_return_val_if_fail(manager != NULL, FALSE);
    g_autoptr(GError) error = NULL;
    /* The unit is matched to the stored value, not to what was last requested. */
    if (ssh_manager_get_enabled(manager)) {
        if (!ssh_util_service_start(SSH_SERVICE_UNIT, &error)) {
            ssh_log("Failed to start service '%s': %s", SSH_SERVICE_UNIT, ssh_error_text(error));
            return FALSE;
        }
    } else if (!ssh_util_service_stop(SSH_SERVICE_UNIT, &error)) {
        ssh_log("Failed to stop service '%s': %s", SSH_SERVICE_UNIT, ssh_error_text(error));
        return FALSE;
    }
    return TRUE;
}

gboolean ssh_manager_set_enabled(SshManager* manager, gboolean enabled) {
    g_return_val_if_fail(manager != NULL, FALSE);
    const gchar* value = enabled ? SSH_VALUE_YES : SSH_VALUE_NO;
    g_autoptr(GError) error = NULL;
    /* Storing an unchanged value succeeds without writing the file, so the unit handling and
       notices below still run for a repeated value. */
    if (!ssh_storage_set(manager->storage, SSH_PROPERTY_ENABLED, value, &error)) {
        ssh_log("Failed to store value of SSH enabled (%s): %s", value, ssh_error_text(error));
        return FALSE;
    }
    /* A failed start or stop does not stop the notices; its result is only returned at the end. */
    gboolean service_ok = ssh_manager_handle_service(manager);
    const gint changed[] = {SSH_PROPERTY_ENABLED};
    /* A subscriber may unsubscribe itself from its callback. */
    for (GList* link = manager->subscribers; link != NULL;) {
        /* The next link is taken before the callback, so a subscriber may unsubscribe itself
           without breaking the walk. */
        GList* next = link->next;
        SshSubscription* subscription = link->data;
        subscription->callback(changed, G_N_ELEMENTS(changed), subscription->user_data);
        link = next;
    }
    return service_ok;
}

SshSubscription* ssh_manager_props_changed_subscribe(SshManager* manager,
                                                     SshPropsChangedCallback callback,
                                                     gpointer user_data) {
    g_return_val_if_fail(manager != NULL, NULL);
    g_return_val_if_fail(callback != NULL, NULL);
    SshSubscription* subscription = g_new0(SshSubscription, 1);
    subscription->callback = callback;
    subscription->user_data = user_data;
    /* Appending keeps subscribers notified in the order they subscribed. */
    manager->subscribers = g_list_append(manager->subscribers, subscription);
    return subscription;
}

void ssh_manager_props_changed_unsubscribe(SshManager* manager, SshSubscription* subscription) {
    g_return_if_fail(manager != NULL);
    g_return_if_fail(subscription != NULL);
    GList* link = g_list_find(manager->subscribers, subscription);
    /* A subscription not found in the list is neither removed nor freed. */
    g_return_if_fail(link != NULL);
    manager->subscribers = g_list_delete_link(manager->subscribers, link);
    g_free(subscription);
}
