// embra-platform: runs the platform's HTTP server (parameters, events, PTZ) without an application.
#include "Platform.h"

#include <glib-unix.h>

#include <cstdio>

static gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    (void)argv;
    if (argc != 1) {
        std::fprintf(
            stderr,
            "usage: embra-platform   (port and address from platform.conf or EMBRA_HTTP_PORT)\n");
        return 2;
    }
    GError* error = nullptr;
    if (embra::httpServerStart(&error) == 0) {
        std::fprintf(stderr, "embra-platform: %s\n", error ? error->message : "cannot start");
        g_clear_error(&error);
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    embra::httpServerStop();
    return 0;
}
