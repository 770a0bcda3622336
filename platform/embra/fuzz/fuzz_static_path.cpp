// Arbitrary paths against a package html folder that has a link out, a link to a folder out and a
// secret beside it: whatever the path, the answer is never the secret and every 200 is a file of
// the folder.
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "StaticFiles.h"

namespace {

struct Folder {
    std::string root;
    std::string html;
    Folder() {
        gchar* dir = g_dir_make_tmp("embra-static-fuzz-XXXXXX", nullptr);
        root = dir;
        g_free(dir);
        html = root + "/html";
        g_mkdir_with_parents((html + "/sub").c_str(), 0755);
        g_mkdir_with_parents((root + "/secret").c_str(), 0755);
        g_file_set_contents((html + "/index.html").c_str(), "page", -1, nullptr);
        g_file_set_contents((html + "/sub/a.js").c_str(), "script", -1, nullptr);
        g_file_set_contents((root + "/secret/key").c_str(), "SECRET", -1, nullptr);
        g_file_set_contents((root + "/secret/index.html").c_str(), "SECRET", -1, nullptr);
        if (symlink((root + "/secret/key").c_str(), (html + "/out").c_str()) != 0 ||
            symlink((root + "/secret").c_str(), (html + "/outdir").c_str()) != 0 ||
            symlink("sub/a.js", (html + "/in").c_str()) != 0) {
            std::abort();
        }
    }
    ~Folder() {
        for (const char* file :
             {"/html/out", "/html/outdir", "/html/in", "/html/index.html", "/html/sub/a.js",
              "/html/sub", "/html", "/secret/key", "/secret/index.html", "/secret", ""}) {
            g_remove((root + file).c_str());
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Folder folder;
    const std::string relative(reinterpret_cast<const char*>(data), size);
    const embra::StaticAnswer answer = embra::readStaticFile(folder.html, relative);
    if (answer.body.find("SECRET") != std::string::npos) {
        std::abort();
    }
    if (answer.status == 200 && answer.body != "page" && answer.body != "script") {
        std::abort();
    }
    if (answer.status != 200 && !answer.body.empty()) {
        std::abort();
    }
    return 0;
}
