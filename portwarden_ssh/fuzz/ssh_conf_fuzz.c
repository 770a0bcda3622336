/* Feeds arbitrary bytes to the ssh.conf parser over the default property list. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ssh_storage.h"

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const SshProperty enabled = {SSH_PROPERTY_ENABLED, SSH_PROPERTY_ENABLED_NAME, "no"};
    static const SshProperty* const initial[] = {&enabled, NULL};
    /* A path that never exists: setup keeps the defaults and the parse below does the work. */
    SshStorage* storage = ssh_storage_setup("/nonexistent/portwarden.d/ssh.conf", initial, NULL);
    if (storage == NULL)
        __builtin_trap();
    GError* error = NULL;
    gboolean parsed = ssh_storage_parse(storage, (const gchar*)data, (gssize)size, &error);
    /* Exactly one of: parsed, or failed with an error. A parsed value never keeps a line break or
     * trailing blank. */
    if (parsed == (error != NULL))
        __builtin_trap();
    const gchar* value = ssh_storage_get(storage, SSH_PROPERTY_ENABLED);
    size_t length = strlen(value);
    if (strchr(value, '\n') != NULL || (length > 0 && g_ascii_isspace(value[length - 1])))
        __builtin_trap();
    g_clear_error(&error);
    ssh_storage_teardown(storage);
    return 0;
}
