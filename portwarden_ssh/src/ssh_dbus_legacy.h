/* The legacy D-Bus interface "com.quillon.Configuration.Legacy": a writable setting applied on
 * Sync. */
#ifndef SSH_DBUS_LEGACY_H
#define SSH_DBUS_LEGACY_H

#include "ssh_manager.h"

G_BEGIN_DECLS

#define SSH_DBUS_LEGACY_NAME "com.quillon.SSH.Legacy"
#define SSH_DBUS_LEGACY_PATH "/com/quillon/SSH/Legacy"
#define SSH_DBUS_LEGACY_INTERFACE "com.quillon.Configuration.Legacy"

typedef struct SshDbusLegacy SshDbusLegacy;

SshDbusLegacy* ssh_dbus_legacy_setup(SshManager* manager);
/* TRUE once the name is owned or will not be (connection failed, name lost). */
gboolean ssh_dbus_legacy_setup_finished(SshDbusLegacy* legacy);
void ssh_dbus_legacy_teardown(SshDbusLegacy* legacy);

G_END_DECLS

#endif
