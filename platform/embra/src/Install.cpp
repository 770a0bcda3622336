// Installing an application package into the platform root.
#include "IniFile.h"
#include "Platform.h"
#include "embra_root.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

namespace embra {
namespace {

// Copies the content through writeFileAtomically with its sync flag set, then gives the copy the
// source's permission bits (mode & 0777, so no setuid, setgid or sticky bit). When the source
// cannot be stat'ed, the copy keeps whatever mode the write gave it.
bool copyFile(const std::string& from, const std::string& to, std::string* error) {
    auto content = readFile(from);
    if (!content) {
        *error = "cannot read " + from;
        return false;
    }
    if (!writeFileAtomically(to, *content, true, error))
        return false;
    struct stat st {};
    if (::stat(from.c_str(), &st) == 0)
        ::chmod(to.c_str(), st.st_mode & 0777);
    return true;
}

// The regular files of a folder (one level) into another, except `skip`.
bool copyRegularFiles(const std::string& from, const std::string& to, const std::string& skip,
                      std::string* error) {
    GDir* dir = g_dir_open(from.c_str(), 0, nullptr);
    if (!dir) {
        *error = "cannot list " + from;
        return false;
    }
    bool ok = true;
    // Subfolders and other non-regular entries are skipped. The first failed copy stops the loop
    // and leaves its error, and files copied before it stay in place.
    while (const gchar* name = g_dir_read_name(dir)) {
        const std::string file = from + "/" + name;
        if (name == skip || !g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR))
            continue;
        if (!(ok = copyFile(file, to + "/" + name, error)))
            break;
    }
    g_dir_close(dir);
    return ok;
}

}  // namespace

// Validates everything in the source before writing anything. APPNAME must be a valid name that
// neither starts with '.' nor contains "..", because it becomes a folder under the packages
// directory. Every declared initial value must pass its own rule. Only then is the root set up and
// the files copied. On success, pruneStore drops the stored values the new declarations no longer
// accept, or all of them when resetValues is set, and appName is filled.
bool installPackage(const std::string& sourceDir, const std::string& extraBinary, bool resetValues,
                    std::string* appName, std::string* error) {
    auto packageConf = readFile(sourceDir + "/package.conf");
    if (!packageConf) {
        *error = "no package.conf in " + sourceDir;
        return false;
    }
    auto keys = parsePackageConf(*packageConf);
    std::string app = keys.count("APPNAME") ? keys["APPNAME"] : "";
    if (!isValidName(app) || app[0] == '.' || app.find("..") != std::string::npos) {
        *error = "package.conf has no valid APPNAME";
        return false;
    }
    auto paramConf = readFile(sourceDir + "/param.conf");
    if (!paramConf) {
        *error = "no param.conf in " + sourceDir;
        return false;
    }
    auto parsed = parseParamConf(*paramConf);
    // Unparsable param.conf lines only produce warnings; the skipped lines simply declare nothing.
    for (const auto& p : parsed.problems)
        g_warning("param.conf %s", p.c_str());
    for (const auto& d : parsed.declarations) {
        std::string why;
        if (!checkParamValue(d.rule, d.initial, &why)) {
            *error = "param.conf: initial value of " + d.name + " breaks its rule \"" + d.rule +
                     "\": " + why;
            return false;
        }
    }
    if (!initRoot(error))
        return false;
    std::string target = rootPath(EMBRA_PACKAGES_DIR) + "/" + app;
    if (!makeDirs(target, error))
        return false;
    // param.conf goes last: the parameters exist once it is in place. The package's static web
    // files (html/, served under /local/<APP>/) come along.
    const std::string html = sourceDir + "/html";
    bool ok = copyRegularFiles(sourceDir, target, "param.conf", error);
    if (ok && g_file_test(html.c_str(), G_FILE_TEST_IS_DIR))
        ok = makeDirs(target + "/html", error) &&
             copyRegularFiles(html, target + "/html", "", error);
    if (ok && !extraBinary.empty()) {
        // The extra binary is stored under its base name, so /tmp/build/tool lands as
        // <target>/tool.
        g_autofree gchar* base = g_path_get_basename(extraBinary.c_str());
        ok = copyFile(extraBinary, target + "/" + base, error);
    }
    if (ok)
        ok = copyFile(sourceDir + "/param.conf", target + "/param.conf", error);
    if (!ok)
        return false;
    g_autofree gchar* root = embra_root_dir();
    if (!pruneStore(root, app, resetValues, error))
        return false;
    *appName = app;
    return true;
}

}  // namespace embra
