/* The settings file: parsing "name=value" lines over the defaults and writing the whole file back.
 */
#include "ssh_storage.h"

#include <string.h>

#include "settler.h"

/* Defines ssh_storage_error_quark, the error domain of every storage error. */
G_DEFINE_QUARK(SSH_STORAGE_ERROR, ssh_storage_error)

static SshProperty* find_property(SshStorage* storage, gint id) {
    /* The property list ends with NULL; NULL is returned when no property has the id. */
    for (SshProperty** property = storage->properties; *property != NULL; property++) {
        if ((*property)->id == id)
            return *property;
    }
    return NULL;
}

static SshProperty* find_property_by_name(SshStorage* storage, const gchar* name) {
    for (SshProperty** property = storage->properties; *property != NULL; property++) {
        /* Names must match exactly, case included. */
        if (strcmp((*property)->name, name) == 0)
            return *property;
    }
    return NULL;
}

void ssh_storage_teardown(SshStorage* storage) {
    if (storage == NULL)
        return;
    /* A list that was never allocated, or only partly filled, stops the loop at the first empty
       slot. */
    for (SshProperty** property = storage->properties; property && *property; property++) {
        g_free((*property)->name);
        g_free((*property)->value);
        g_free(*property);
    }
    g_free(storage->properties);
    g_free(storage->path);
    g_free(storage);
}

G_DEFINE_AUTOPTR_CLEANUP_FUNC(SshStorage, ssh_storage_teardown)

gboolean ssh_storage_parse(SshStorage* storage, const gchar* text, gssize length, GError** error) {
    g_return_val_if_fail(storage != NULL, FALSE);
    g_return_val_if_fail(text != NULL || length == 0, FALSE);
    /* A working copy that ends at the first zero byte; its lines are cut in place. */
    g_autofree gchar* copy = text == NULL ? g_strdup("")
                             : length < 0 ? g_strdup(text)
                                          : g_strndup(text, (gsize)length);
    /* The loop runs while line is at most end, so a last line without a newline is still read. */
    gchar* const end = copy + strlen(copy);
    for (gchar* line = copy; line <= end;) {
        gchar* newline = memchr(line, '\n', (gsize)(end - line));
        /* With no newline left, next lies past end and ends the loop after this line. */
        gchar* next = newline != NULL ? newline + 1 : end + 1;
        if (newline != NULL)
            *newline = '\0';
        /* Only trailing whitespace is removed, so a line starting with spaces is neither a comment
           nor a match: "  Enabled=yes" has the name "  Enabled". */
        g_strchomp(line);
        if (line[0] != '\0' && line[0] != '#') {
            gchar* equals = strchr(line, '=');
            /* One line without '=' fails the whole parse, but values already taken from earlier
               lines stay set. */
            if (equals == NULL) {
                g_set_error(error, SSH_STORAGE_ERROR, SSH_STORAGE_ERROR_INVALID_LINE,
                            "Invalid line in config file '%s'", storage->path);
                return FALSE;
            }
            *equals = '\0';
            SshProperty* property = find_property_by_name(storage, line);
            /* Unknown names are skipped; a name given twice keeps its last value, e.g.
               "Enabled=no" then "Enabled=yes" leaves "yes". */
            if (property != NULL) {
                g_free(property->value);
                property->value = g_strdup(equals + 1);
            }
        }
        line = next;
    }
    return TRUE;
}

SshStorage* ssh_storage_setup(const gchar* path, const SshProperty* const* initial,
                              GError** error) {
    g_return_val_if_fail(path != NULL, NULL);
    g_return_val_if_fail(initial != NULL, NULL);
    g_return_val_if_fail(error == NULL || *error == NULL, NULL);

    g_autoptr(SshStorage) storage = g_new0(SshStorage, 1);
    storage->path = g_strdup(path);
    /* Counts the pointers before the terminating NULL. */
    guint count = g_strv_length((gchar**)initial);
    storage->properties = g_new0(SshProperty*, count + 1);
    for (guint i = 0; i < count; i++) {
        /* On this error the autoptr frees the partly filled list, whose zeroed slots stop the
           teardown loop. */
        if (initial[i]->name == NULL || initial[i]->value == NULL) {
            g_set_error(error, SSH_STORAGE_ERROR, SSH_STORAGE_ERROR_INIT,
                        "Failed to intialize property list");
            return NULL;
        }
        SshProperty* property = g_new0(SshProperty, 1);
        property->id = initial[i]->id;
        property->name = g_strdup(initial[i]->name);
        property->value = g_strdup(initial[i]->value);
        storage->properties[i] = property;
    }

    g_autofree gchar* text = NULL;
    gsize length = 0;
    g_autoptr(GError) read_error = NULL;
    if (!g_file_get_contents(path, &text, &length, &read_error)) {
        /* A missing file is not an error: the defaults stand and the file is first written by
           ssh_storage_set. */
        if (g_error_matches(read_error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
            return g_steal_pointer(&storage);
        g_set_error(error, SSH_STORAGE_ERROR, SSH_STORAGE_ERROR_READ,
                    "Failed to read config file: %s", read_error->message);
        return NULL;
    }
    /* The file's length is passed, but parsing still stops at the first zero byte in its text. */
    if (!ssh_storage_parse(storage, text, (gssize)length, error))
        return NULL;
    return g_steal_pointer(&storage);
}

const gchar* ssh_storage_get(SshStorage* storage, gint id) {
    g_return_val_if_fail(storage != NULL, NULL);
    SshProperty* property = find_property(storage, id);
    /* The string belongs to the storage and is replaced by the next set or parse, so callers must
       not keep it. */
    return property != NULL ? property->value : NULL;
}

gboolean ssh_storage_set(SshStorage* storage, gint id, const gchar* value, GError** error) {
    g_return_val_if_fail(storage != NULL, FALSE);
    g_return_val_if_fail(value != NULL, FALSE);
    g_return_val_if_fail(error == NULL || *error == NULL, FALSE);
    SshProperty* property = find_property(storage, id);
    g_return_val_if_fail(property != NULL, FALSE);

    /* An unchanged value returns TRUE without writing the file. */
    if (g_strcmp0(property->value, value) == 0)
        return TRUE;
    /* The old value is kept so a failed write can restore it and memory matches the file again. */
    g_autofree gchar* old_value = property->value;
    property->value = g_strdup(value);

    g_autoptr(GString) text = g_string_new(NULL);
    /* The whole file is rewritten as one "name=value" line per property in list order; comments
       and unknown lines from the old file are not kept. */
    for (SshProperty** each = storage->properties; *each != NULL; each++)
        g_string_append_printf(text, "%s=%s\n", (*each)->name, (*each)->value);

    g_autoptr(GError) write_error = NULL;
    if (!settler_set_file_contents_with_sync(storage->path, text->str, (gssize)text->len,
                                             &write_error)) {
        g_free(property->value);
        property->value = g_steal_pointer(&old_value);
        g_set_error(error, SSH_STORAGE_ERROR, SSH_STORAGE_ERROR_WRITE,
                    "Failed to write config file: %s",
                    write_error ? write_error->message : "unknown error");
        return FALSE;
    }
    return TRUE;
}
