/* Replaces a file's contents through a synced temporary file in the same folder and a rename. */
#include "settler.h"

#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <string.h>
#include <unistd.h>

/* Always returns FALSE, so callers can return its result directly; the message reads "what 'path':
   reason". */
static gboolean fail_errno(GError** error, const gchar* what, const gchar* path, int err) {
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(err), "%s '%s': %s", what, path,
                g_strerror(err));
    return FALSE;
}

/* Loops because write may take fewer bytes than asked; EINTR is retried, and any other error
   returns with errno still set. */
static gboolean write_all(int fd, const gchar* data, gsize length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FALSE;
        }
        data += n;
        length -= (gsize)n;
    }
    return TRUE;
}

static gboolean sync_folder(const gchar* folder, GError** error) {
    /* Syncing the folder makes the rename itself durable, not only the file's data. */
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail_errno(error, "Failed to open folder", folder, errno);
    if (fsync(fd) != 0) {
        int err = errno;
        close(fd);
        return fail_errno(error, "Failed to sync folder", folder, err);
    }
    close(fd);
    return TRUE;
}

gboolean settler_set_file_contents_with_sync(const gchar* path, const gchar* contents,
                                             gssize length, GError** error) {
    g_return_val_if_fail(path != NULL, FALSE);
    g_return_val_if_fail(contents != NULL || length == 0, FALSE);
    g_return_val_if_fail(error == NULL || *error == NULL, FALSE);

    /* Length -1 means strlen; with "cut here" and length 3 only "cut" is written. */
    gsize size = length < 0 ? strlen(contents) : (gsize)length;
    g_autofree gchar* folder = g_path_get_dirname(path);
    g_autofree gchar* base = g_path_get_basename(path);
    /* Hidden name in the same folder, so the rename stays on one file system: "/etc/a.conf" gives
       "/etc/.a.conf.XXXXXX", whose XXXXXX g_mkstemp_full replaces. */
    g_autofree gchar* temp = g_strdup_printf("%s/.%s.XXXXXX", folder, base);

    int fd = g_mkstemp_full(temp, O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail_errno(error, "Failed to create a temporary file beside", path, errno);

    const gchar* failed = NULL;
    if (!write_all(fd, contents, size))
        failed = "Failed to write the new contents of";
    else if (fsync(fd) != 0)
        failed = "Failed to sync the new contents of";
    /* errno is saved right after the failing step, before close can change it; when nothing failed
       the value is not used. */
    int err = errno;
    /* A close error counts only when no earlier step failed, so the first failure is the one
       reported. */
    if (close(fd) != 0 && failed == NULL) {
        failed = "Failed to close the new contents of";
        err = errno;
    }
    if (failed == NULL && rename(temp, path) != 0) {
        failed = "Failed to replace";
        err = errno;
    }
    if (failed != NULL) {
        /* The temporary file is removed on every failure; path is untouched because the rename
           either did not run or failed. */
        g_unlink(temp);
        return fail_errno(error, failed, path, err);
    }
    /* A folder-sync failure still returns FALSE, although path already holds the new contents. */
    return sync_folder(folder, error);
}
