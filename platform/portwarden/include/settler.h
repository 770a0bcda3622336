/* libsettler: replaces a file's whole contents so that a crash leaves the old or the new file. */
#ifndef SETTLER_H
#define SETTLER_H

#include <glib.h>

G_BEGIN_DECLS

/* Writes contents (length bytes, or up to the terminating zero when length is -1) into a new file
 * in path's folder, syncs it, renames it over path and syncs the folder. On failure path is left
 * as it was, the temporary file is removed and error (G_FILE_ERROR) says what failed. */
gboolean settler_set_file_contents_with_sync(const gchar* path, const gchar* contents,
                                             gssize length, GError** error);

G_END_DECLS

#endif
