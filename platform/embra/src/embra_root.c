/* Resolves fixed platform paths under the platform root named by EMBRA_ROOT. */
#include "embra_root.h"

#include <string.h>

gchar* embra_root_dir(void) {
    const gchar* root = g_getenv("EMBRA_ROOT");
    if (root == NULL || root[0] == '\0')
        return g_strdup("/");
    return g_strdup(root);
}

gchar* embra_root_path(const gchar* fixed_path) {
    g_return_val_if_fail(fixed_path != NULL, NULL);
    g_autofree gchar* root = embra_root_dir();
    if (strcmp(root, "/") == 0 && g_path_is_absolute(fixed_path))
        return g_strdup(fixed_path);
    return g_build_filename(root, fixed_path, NULL);
}
