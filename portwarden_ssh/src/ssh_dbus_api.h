/* The current D-Bus interface "com.quillon.SSH": authorised Enable/Disable and the setting. */
#ifndef SSH_DBUS_API_H
#define SSH_DBUS_API_H

#include "ssh_manager.h"

G_BEGIN_DECLS

#define SSH_DBUS_API_NAME "com.quillon.SSH"
#define SSH_DBUS_API_PATH "/com/quillon/SSH"
#define SSH_DBUS_API_INTERFACE "com.quillon.SSH"

typedef struct SshDbusApi SshDbusApi;

SshDbusApi* ssh_dbus_api_setup(SshManager* manager);
/* TRUE once the name is owned or will not be (connection failed, name lost). */
gboolean ssh_dbus_api_setup_finished(SshDbusApi* api);
void ssh_dbus_api_teardown(SshDbusApi* api);

G_END_DECLS

#endif
