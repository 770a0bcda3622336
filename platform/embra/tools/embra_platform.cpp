// embra-platform: runs the platform's HTTP server (parameters, events, PTZ) without an application,
// or switches what covers the built-in scene's view (`embra-platform scene cover`).
#include "Platform.h"

#include <glib-unix.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <string>

#include "embra_root.h"
#include "framegrab_scene.h"

// Returning G_SOURCE_REMOVE drops the handler after one signal, which ends the run.
static gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

static const char USAGE[] =
    "usage: embra-platform               runs the platform (port and address from platform.conf\n"
    "                                    or EMBRA_HTTP_PORT)\n"
    "       embra-platform scene         prints what covers the built-in scene now\n"
    "       embra-platform scene cover|blur|dark|partial N|clear\n";

// `scene` alone prints the control in effect; `scene WORD [N]` replaces it. The file is replaced
// in one rename, so the scene never reads half a line.
static int sceneCommand(int argc, char** argv) {
    // With no control file the default SceneControl is printed, which the tests expect to read
    // clear; a file that does not parse prints clear as well.
    g_autofree gchar* path = embra_root_path(framegrab::SCENE_CONTROL_PATH);
    if (argc == 2) {
        g_autofree gchar* text = nullptr;
        gsize length = 0;
        std::optional<framegrab::SceneControl> control = framegrab::SceneControl{};
        if (g_file_get_contents(path, &text, &length, nullptr)) {
            control = framegrab::parseSceneControl(std::string_view(text, length));
        }
        std::printf("%s\n", control ? framegrab::sceneControlText(*control).c_str() : "clear");
        return 0;
    }
    // The words are joined with spaces, so "partial" and "40" reach the parser as "partial 40".
    std::string words = argv[2];
    for (int i = 3; i < argc; ++i) {
        words += std::string(" ") + argv[i];
    }
    const auto control = framegrab::parseSceneControl(words);
    // More than two control words are refused whatever the parser makes of them.
    if (argc > 4 || !control) {
        std::fprintf(stderr, "embra-platform: not a scene control: \"%s\"\n%s", words.c_str(),
                     USAGE);
        return 2;
    }
    g_autofree gchar* dir = g_path_get_dirname(path);
    // The temporary sits in the same directory as the target, so the rename replaces it in one
    // step.
    g_autofree gchar* temporary = g_strconcat(path, ".new", nullptr);
    const std::string line = framegrab::sceneControlText(*control) + "\n";
    GError* error = nullptr;
    if (g_mkdir_with_parents(dir, 0755) != 0 ||
        !g_file_set_contents(temporary, line.c_str(), static_cast<gssize>(line.size()), &error) ||
        g_rename(temporary, path) != 0) {
        // error is set only when writing the temporary failed; directory and rename failures are
        // reported through errno.
        std::fprintf(stderr, "embra-platform: cannot write %s: %s\n", path,
                     error ? error->message : g_strerror(errno));
        g_clear_error(&error);
        return 1;
    }
    std::printf("%s", line.c_str());
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "scene") {
        return sceneCommand(argc, argv);
    }
    if (argc != 1) {
        std::fprintf(stderr, "%s", USAGE);
        return 2;
    }
    GError* error = nullptr;
    // A return of 0 means the server did not start.
    if (embra::httpServerStart(&error) == 0) {
        std::fprintf(stderr, "embra-platform: %s\n", error ? error->message : "cannot start");
        g_clear_error(&error);
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // SIGINT and SIGTERM both end the loop, so the server is stopped and the process exits 0,
    // which the tests check after SIGTERM.
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    embra::httpServerStop();
    return 0;
}
