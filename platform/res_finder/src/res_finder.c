/* res_finder: prints the simulated sensor's maximum resolution ("WIDTHxHEIGHT") on its first line.
 * The value is [sensor] max_resolution of the platform configuration under the platform root;
 * without a configuration (or without that key) the sensor is 1920x1080. */
#include "embra_root.h"

#include <glib.h>
#include <stdio.h>
#include <string.h>

#define DEFAULT_RESOLUTION "1920x1080"

/* Accepts "W x H" with positive decimal sizes up to 65535, nothing else. */
static gboolean parse_resolution(const gchar* text, guint* width, guint* height) {
    gchar** parts = g_strsplit(text, "x", -1);
    gboolean ok = g_strv_length(parts) == 2;
    guint64 values[2] = {0, 0};
    for (int i = 0; ok && i < 2; ++i) {
        g_strstrip(parts[i]);
        ok = parts[i][0] != '\0' &&
             g_ascii_string_to_unsigned(parts[i], 10, 1, 65535, &values[i], NULL);
    }
    g_strfreev(parts);
    if (ok) {
        *width = (guint)values[0];
        *height = (guint)values[1];
    }
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 2 || strcmp(argv[1], "--max_resolution") != 0) {
        fprintf(stderr, "usage: %s --max_resolution\n", argc > 0 ? argv[0] : "res_finder");
        return 2;
    }
    gchar* path = embra_root_path(EMBRA_PLATFORM_CONF);
    GKeyFile* conf = g_key_file_new();
    gchar* value = NULL;
    GError* error = NULL;
    if (g_key_file_load_from_file(conf, path, G_KEY_FILE_NONE, &error)) {
        value = g_key_file_get_string(conf, "sensor", "max_resolution", NULL);
    } else if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
        fprintf(stderr, "res_finder: cannot read %s: %s\n", path, error->message);
        g_clear_error(&error);
        g_key_file_free(conf);
        g_free(path);
        return 1;
    }
    g_clear_error(&error);
    if (value == NULL)
        value = g_strdup(DEFAULT_RESOLUTION);

    guint width = 0, height = 0;
    int status = 0;
    if (parse_resolution(value, &width, &height)) {
        printf("%ux%u\n", width, height);
    } else {
        fprintf(stderr, "res_finder: invalid max_resolution \"%s\" in %s\n", value, path);
        status = 1;
    }
    g_free(value);
    g_key_file_free(conf);
    g_free(path);
    return status;
}
