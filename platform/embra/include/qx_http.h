/* HTTP CGI service of the camera application platform. */
#ifndef QX_HTTP_H
#define QX_HTTP_H

#include <gio/gio.h>
#include <glib.h>

G_BEGIN_DECLS

typedef struct _QXHttpHandler QXHttpHandler;

/* Called on the GLib main loop for every request under "/local/" + application name + "/".
 * path: the decoded request path ("/local/Vistrel/status.cgi"); method: "GET", "POST", "PUT", ...;
 * query: the raw (still percent-encoded) query string, "" when there is none, and for a POST the
 * request body as text, cut at its first zero byte; params: the decoded query parameters (and, for
 * a form-encoded POST, the body's), name -> value, owned by the platform; output: takes the
 * complete CGI answer: header lines ("Status: 404 Not Found", "Content-Type: text/plain"), a blank
 * line and the body, written before the callback returns. All arguments belong to the platform and
 * are valid during the call only. An answer with nothing written becomes a 500 with an empty body.
 */
typedef void (*QXHttpHandlerCallback)(const gchar* path, const gchar* method, const gchar* query,
                                      GHashTable* params, GOutputStream* output,
                                      gpointer user_data);

/* Registers the application's request callback and starts the platform's HTTP server (if it is not
 * running yet) on the default main context. Returns NULL when the server cannot start (the reason
 * is logged). Only one handler is active at a time; a newer one replaces an older one. */
QXHttpHandler* qx_http_handler_new(QXHttpHandlerCallback callback, gpointer user_data);

/* Unregisters the callback; later requests under the application's prefix get 404. */
void qx_http_handler_free(QXHttpHandler* handler);

G_END_DECLS

#endif
