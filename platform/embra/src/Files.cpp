// File helpers and the platform configuration.
#include "Platform.h"

#include "embra_root.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace embra {

// Returns nullopt whenever g_file_get_contents fails, for example on a missing or unreadable file.
// The text is copied with its length, so zero bytes inside the file are kept.
std::optional<std::string> readFile(const std::string& path) {
    gchar* data = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &data, &length, nullptr))
        return std::nullopt;
    std::string text(data, length);
    g_free(data);
    return text;
}

// Creates the directory and any missing parents with mode 0755, and a directory that already
// exists counts as success. On failure the message with the errno text goes to error when one is
// given.
bool makeDirs(const std::string& dir, std::string* error) {
    if (g_mkdir_with_parents(dir.c_str(), 0755) == 0)
        return true;
    if (error)
        *error = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
}

// A single write may take fewer bytes than asked, so this loops until all are written. EINTR is
// retried, and a zero return counts as failure so the loop cannot spin forever.
static bool writeAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes to a unique temporary file beside the target, fsyncs it, then renames it over the path,
// so a reader sees either the old content or the new content, never a partial file. With syncDir
// the directory is fsynced too, so the rename itself is on disk.
bool writeFileAtomically(const std::string& path, const std::string& content, bool syncDir,
                         std::string* error) {
    g_autofree gchar* dir = g_path_get_dirname(path.c_str());
    if (!makeDirs(dir, error))
        return false;
    std::string tmp = path + ".tmp-XXXXXX";
    // g_mkstemp_full replaces the XXXXXX in place, so it needs a writable, NUL-terminated buffer
    // rather than the string's own data.
    std::vector<char> tmpl(tmp.begin(), tmp.end());
    tmpl.push_back('\0');
    int fd = g_mkstemp_full(tmpl.data(), O_WRONLY | O_CLOEXEC, 0644);
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what + " " + tmpl.data() + ": " + std::strerror(errno);
        return false;
    };
    if (fd < 0)
        return fail("cannot create");
    bool ok = writeAll(fd, content) && ::fsync(fd) == 0;
    // close may overwrite errno, so the error from the write or fsync is saved first and restored
    // before fail reports it.
    int savedErrno = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(tmpl.data());
        errno = savedErrno;
        return fail("cannot write");
    }
    if (::rename(tmpl.data(), path.c_str()) != 0) {
        savedErrno = errno;
        ::unlink(tmpl.data());
        errno = savedErrno;
        return fail("cannot rename");
    }
    if (syncDir) {
        // A failure to open or sync the directory is ignored, because the file is already renamed
        // into place.
        int dfd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    return true;
}

// The returned text is copied into the std::string before g_autofree frees p.
std::string rootPath(const std::string& fixedPath) {
    g_autofree gchar* p = embra_root_path(fixedPath.c_str());
    return p;
}

// Reads the file from the root and falls back to the built-in text when it cannot be loaded. The
// caller owns the key file and must free it.
static GKeyFile* loadPlatformConf() {
    GKeyFile* kf = g_key_file_new();
    std::string path = rootPath(EMBRA_PLATFORM_CONF);
    if (!g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, nullptr))
        g_key_file_load_from_data(kf, builtinPlatformConf(), static_cast<gsize>(-1),
                                  G_KEY_FILE_NONE, nullptr);
    return kf;
}

// For [http] port and address, a non-empty environment variable takes precedence over the file.
// The file is read again on every call, values are stripped of surrounding whitespace, and a
// missing key gives the fallback.
std::string platformConfString(const std::string& group, const std::string& key,
                               const std::string& fallback) {
    if (group == "http" && (key == "port" || key == "address")) {
        const char* env = g_getenv(key == "port" ? "EMBRA_HTTP_PORT" : "EMBRA_HTTP_ADDRESS");
        if (env && *env)
            return env;
    }
    GKeyFile* kf = loadPlatformConf();
    gchar* v = g_key_file_get_string(kf, group.c_str(), key.c_str(), nullptr);
    std::string out = v ? g_strstrip(v) : fallback;
    g_free(v);
    g_key_file_free(kf);
    return out;
}

// A missing or empty value gives the fallback. Otherwise the value must be a base-10 integer in
// the int32 range: "8080" gives 8080, while "80x" or "3000000000" log a warning and give the
// fallback.
long platformConfInt(const std::string& group, const std::string& key, long fallback) {
    std::string text = platformConfString(group, key, "");
    if (text.empty())
        return fallback;
    gint64 v = 0;
    if (!g_ascii_string_to_signed(text.c_str(), 10, G_MININT32, G_MAXINT32, &v, nullptr)) {
        g_warning("platform.conf: [%s] %s is not a number: %s", group.c_str(), key.c_str(),
                  text.c_str());
        return fallback;
    }
    return static_cast<long>(v);
}

// The built-in files are written only where none exists yet, so a file edited in place is kept.
// The first failure stops the work; after that the parameter store and packages directories are
// created.
bool initRoot(std::string* error) {
    struct {
        const char* fixed;
        const char* text;
    } files[] = {{EMBRA_PLATFORM_CONF, builtinPlatformConf()},
                 {EMBRA_PARAM_DEFAULTS, builtinParamDefaults()}};
    for (const auto& f : files) {
        std::string path = rootPath(f.fixed);
        if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
            continue;
        if (!writeFileAtomically(path, f.text, true, error))
            return false;
    }
    return makeDirs(rootPath(EMBRA_PARAM_STORE_DIR), error) &&
           makeDirs(rootPath(EMBRA_PACKAGES_DIR), error);
}

}  // namespace embra
