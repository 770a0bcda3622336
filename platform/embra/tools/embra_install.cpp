// embra-install: puts an application package into the platform root, as installing it on a camera.
#include "Platform.h"
#include "embra_root.h"

#include <cstdio>
#include <cstring>
#include <string>

// Exit status 2 marks a bad command line, as the tests expect.
static int usage() {
    std::fprintf(
        stderr,
        "usage: embra-install --init\n"
        "       embra-install [--reset] [--binary FILE] PACKAGE_DIR\n"
        "PACKAGE_DIR holds package.conf, param.conf and the application's files; they are\n"
        "copied to $EMBRA_ROOT/usr/local/packages/<APPNAME>/. --reset puts every parameter\n"
        "back to its param.conf value. --init only creates the platform files of the root.\n");
    return 2;
}

int main(int argc, char** argv) {
    bool reset = false;
    bool initOnly = false;
    std::string binary;
    std::string dir;
    // Options may come before or after the package directory; a second directory, an unknown
    // option or --binary with nothing after it all end in usage.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--reset") {
            reset = true;
        } else if (arg == "--init") {
            initOnly = true;
        } else if (arg == "--binary" && i + 1 < argc) {
            binary = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && dir.empty()) {
            dir = arg;
        } else {
            return usage();
        }
    }
    std::string error;
    if (initOnly) {
        // --init together with a package directory is refused rather than ignoring the directory.
        if (!dir.empty())
            return usage();
        if (!embra::initRoot(&error)) {
            std::fprintf(stderr, "embra-install: %s\n", error.c_str());
            return 1;
        }
        std::printf("platform root ready: %s\n", embra::rootPath("/").c_str());
        return 0;
    }
    if (dir.empty())
        return usage();
    std::string app;
    // On success app holds the APPNAME the package declares, which names the destination
    // directory; any failure prints the error and exits 1.
    if (!embra::installPackage(dir, binary, reset, &app, &error)) {
        std::fprintf(stderr, "embra-install: %s\n", error.c_str());
        return 1;
    }
    std::printf("installed %s into %s\n", app.c_str(),
                embra::rootPath(std::string(EMBRA_PACKAGES_DIR) + "/" + app).c_str());
    return 0;
}
