// The parameter service: groups, persistent values, type rules and change callbacks.
#include "qx_parameter.h"

#include "IniFile.h"
#include "MainQueue.h"
#include "Platform.h"
#include "embra_root.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

G_DEFINE_QUARK(qx - parameter - error - quark, qx_parameter_error)

struct _QXParameter {
    // Key into the registry's liveHandles and Registration.handleId; unique within the process
    // because it comes from the atomic counter.
    guint64 id;
    // The root directory resolved when the handle was made; every later call on the handle uses
    // it.
    std::string root;
    std::string group;
};

namespace embra {
namespace {

// Five characters long; splitFullName relies on that length when it strips the prefix.
const char* const FULL_PREFIX = "root.";

std::string storeDir(const std::string& root) {
    g_autofree gchar* p = g_build_filename(root.c_str(), EMBRA_PARAM_STORE_DIR, nullptr);
    return p;
}

// Each group has its own file, <store folder>/<group>.conf, holding a single section named after
// the group.
std::string storeFile(const std::string& root, const std::string& group) {
    return storeDir(root) + "/" + group + ".conf";
}

std::string underRoot(const std::string& root, const char* fixed) {
    g_autofree gchar* p = g_build_filename(root.c_str(), fixed, nullptr);
    return p;
}

// A missing or unreadable file gives an empty map. Only the section named group is read, and
// parseIni has already merged repeated sections and kept first values.
std::map<std::string, std::string> readStore(const std::string& root, const std::string& group) {
    std::map<std::string, std::string> values;
    auto text = readFile(storeFile(root, group));
    if (!text)
        return values;
    for (const auto& section : parseIni(*text).sections) {
        if (section.name != group)
            continue;
        for (const auto& e : section.entries)
            values.emplace(e.name, e.value);
    }
    return values;
}

// Serialises read-modify-write of the store files between threads and processes.
class StoreLock {
public:
    // guard_ is declared before fd_, so the process-wide mutex is taken first and threads of this
    // process queue on it; the flock then excludes other processes. If the lock file cannot be
    // opened, the object still holds the mutex and carries on without the file lock. EINTR
    // restarts the wait.
    explicit StoreLock(const std::string& root) : guard_(mutex()) {
        std::string dir = storeDir(root);
        makeDirs(dir, nullptr);
        fd_ = ::open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    // Closing the descriptor drops the flock. The mutex guard is destroyed after this body runs.
    ~StoreLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
};

// Rewrites the whole group from the map through writeFileAtomically, so names end up in sorted
// order; sync is passed on.
bool writeStore(const std::string& root, const std::string& group,
                const std::map<std::string, std::string>& values, bool sync, std::string* error) {
    return writeFileAtomically(storeFile(root, group), formatIniSection(group, values), sync,
                               error);
}

// Strips "root.<group>." when present and otherwise returns the name unchanged. In group net,
// "root.net.Port" and "Port" both give Port, while "root.other.Port" is left as it is.
std::string shortName(const std::string& group, const std::string& name) {
    std::string prefix = std::string(FULL_PREFIX) + group + ".";
    if (name.compare(0, prefix.size(), prefix) == 0)
        return name.substr(prefix.size());
    return name;
}

std::string fullName(const std::string& group, const std::string& name) {
    return std::string(FULL_PREFIX) + group + "." + name;
}

// ---- change callbacks -------------------------------------------------------------------------

struct Registration {
    guint64 handleId;
    // Short name, as used for keys in the group's values.
    std::string name;
    QXParameterCallback callback;
    gpointer userData;
};

struct WatchedGroup {
    std::string root;
    std::string group;
    // Values as last compared or set; a change is reported only when a value differs from this.
    std::map<std::string, std::string> lastKnown;
    std::vector<Registration> registrations;
};

// Copies everything the call needs, so delivery can happen after the registry lock is released and
// even after the registration is gone.
struct Notification {
    guint64 handleId;
    QXParameterCallback callback;
    gpointer userData;
    std::string name;
    std::string value;
};

struct CallbackRegistry {
    std::mutex mutex;
    // Ids of handles not yet freed; deliver checks it so that no callback runs for a freed handle.
    std::set<guint64> liveHandles;
    // Keyed by (root, group). An entry exists only while it has registrations, because
    // qx_parameter_free erases empty ones.
    std::map<std::pair<std::string, std::string>, WatchedGroup> groups;
    std::set<std::string> watchedRoots;  // roots whose store folder is watched
    // Atomic because qx_parameter_new draws from it before taking the mutex.
    std::atomic<guint64> nextHandle{1};
};

CallbackRegistry& registry() {
    static CallbackRegistry* r = new CallbackRegistry;  // lives until exit: callbacks may be queued
    return *r;
}

// Under the registry mutex: notifications for the changed registered names of one group.
void collectChanges(WatchedGroup& watched, const std::map<std::string, std::string>& now,
                    std::vector<Notification>& out) {
    // Only names present in now are compared, so a name that disappears is not reported. lastKnown
    // is updated even for names nobody registered. Example: with lastKnown {A:1} and now {A:1,
    // B:2}, A is skipped and B is recorded, and each registration of B gets a note carrying the
    // full name.
    for (const auto& [name, value] : now) {
        auto it = watched.lastKnown.find(name);
        if (it != watched.lastKnown.end() && it->second == value)
            continue;
        watched.lastKnown[name] = value;
        for (const auto& reg : watched.registrations)
            if (reg.name == name)
                out.push_back(Notification{reg.handleId, reg.callback, reg.userData,
                                           fullName(watched.group, name), value});
    }
}

// Runs on the main loop: calls each callback whose handle is still alive.
void deliver(const std::vector<Notification>& notes) {
    for (const auto& n : notes) {
        {
            // Liveness is checked per note, and the lock is released before the call. A callback
            // may therefore call back into this API, which takes the same non-recursive mutex. A
            // handle freed by an earlier callback in the batch is skipped.
            std::lock_guard<std::mutex> lock(registry().mutex);
            if (!registry().liveHandles.count(n.handleId))
                continue;
        }
        // One failing callback must not cost the others their notification.
        try {
            n.callback(n.name.c_str(), n.value.c_str(), n.userData);
        } catch (...) {
            g_warning("the callback for %s threw an exception; it was dropped", n.name.c_str());
        }
    }
}

void queueNotifications(std::vector<Notification> notes) {
    if (notes.empty())
        return;
    // The vector moves into a shared_ptr, so the std::function, which must be copyable, shares one
    // vector instead of copying it.
    auto shared = std::make_shared<std::vector<Notification>>(std::move(notes));
    postToMainLoop([shared] { deliver(*shared); });
}

// A file in a store folder changed (another process, or this one): compare and notify.
void onStoreChanged(const std::string& root) {
    // Keys are gathered under the lock and the files are read without it. Each group is then
    // looked up again under the lock, because it may have been erased meanwhile. A change made by
    // storeValue in this process has already updated lastKnown, so the inotify event that follows
    // finds no difference and does not notify twice. Delivery is direct because this runs on the
    // main loop.
    std::vector<std::pair<std::string, std::string>> keys;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        for (auto& [key, watched] : registry().groups)
            if (watched.root == root)
                keys.push_back(key);
    }
    std::vector<Notification> notes;
    for (const auto& key : keys) {
        std::map<std::string, std::string> now = groupValues(key.first, key.second);
        std::lock_guard<std::mutex> lock(registry().mutex);
        auto it = registry().groups.find(key);
        if (it != registry().groups.end())
            collectChanges(it->second, now, notes);
    }
    deliver(notes);
}

// Runs on the main loop when the store folder's inotify descriptor has events: drains them and
// compares once.
gboolean onInotify(gint fd, GIOCondition, gpointer data) {
    // The descriptor is non-blocking, so the loop ends once the queue is empty. Event contents are
    // ignored, and all groups of the root are compared once, whichever file changed.
    alignas(inotify_event) char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    onStoreChanged(*static_cast<std::string*>(data));
    return G_SOURCE_CONTINUE;
}

// Watches a root's store folder with inotify on the default main context (no helper thread).
void ensureMonitor(const std::string& root) {
    {
        // A root is recorded before the watch is set up, so it is watched at most once per
        // process, and a failed setup is not tried again.
        std::lock_guard<std::mutex> lock(registry().mutex);
        if (!registry().watchedRoots.insert(root).second)
            return;
    }
    std::string dir = storeDir(root);
    makeDirs(dir, nullptr);
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Close-write and moved-to catch both direct writes and the rename of an atomic write; create
    // and delete catch files appearing or going away.
    if (fd < 0 || ::inotify_add_watch(fd, dir.c_str(),
                                      IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE) < 0) {
        g_warning("cannot watch %s: %s", dir.c_str(), std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // The descriptor and its source live as long as the process: callbacks may come at any time.
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, onInotify, new std::string(root),
                       [](gpointer p) { delete static_cast<std::string*>(p); });
}

// Every call on a handle refuses a missing handle, and a call naming a parameter also an empty name
// and a missing value or callback, all with the same error.
bool invalidArgument(GError** error) {
    // Always returns false, so checkHandle can be written as one || expression.
    g_set_error(error, QX_PARAMETER_ERROR, QX_PARAMETER_ERROR_INVALID_ARGUMENT, "Invalid argument");
    return false;
}

bool checkHandle(const QXParameter* handle, GError** error) {
    return handle != nullptr || invalidArgument(error);
}

// argumentGiven is the caller's own test of the value or callback pointer.
bool checkHandle(const QXParameter* handle, const gchar* name, bool argumentGiven, GError** error) {
    return (handle != nullptr && name != nullptr && *name != '\0' && argumentGiven) ||
           invalidArgument(error);
}

void setNotFound(GError** error, const std::string& group, const std::string& name) {
    g_set_error(error, QX_PARAMETER_ERROR, QX_PARAMETER_ERROR_NOT_FOUND,
                "Parameter %s does not exist", fullName(group, name).c_str());
}

}  // namespace

bool isValidGroupName(const std::string& group) {
    // Group names become file and folder names, so on top of the name rules a leading dot and ".."
    // are refused, which excludes "." and "..".
    return isValidName(group) && group[0] != '.' && group.find("..") == std::string::npos;
}

// An installed package's param.conf takes precedence: if it can be read, the group is an
// application group with typed declarations. Otherwise the group is known only if the defaults
// file has a section of that name, or the built-in defaults do when that file cannot be read; its
// entries become declarations without rules. An invalid name gives an unknown group without
// touching the disk.
GroupInfo loadGroup(const std::string& root, const std::string& group) {
    GroupInfo info;
    if (!isValidGroupName(group))
        return info;
    std::string packageParamConf =
        underRoot(root, EMBRA_PACKAGES_DIR) + "/" + group + "/param.conf";
    if (auto text = readFile(packageParamConf)) {
        info.known = true;
        info.application = true;
        info.declarations = parseParamConf(*text).declarations;
        return info;
    }
    auto defaults = readFile(underRoot(root, EMBRA_PARAM_DEFAULTS));
    for (const auto& section : parseIni(defaults ? *defaults : builtinParamDefaults()).sections) {
        if (section.name != group)
            continue;
        info.known = true;
        for (const auto& e : section.entries)
            info.declarations.push_back(ParamDeclaration{e.name, e.value, ""});
    }
    return info;
}

// Starts from the declared initial values and overlays the stored ones. A stored name without a
// declaration is kept only in platform groups. Example: with Port="80" declared and Port=8080,
// Old=1 stored, an application group gives {Port: 8080}, while a platform group also keeps Old: 1.
static std::map<std::string, std::string> valuesOf(
    const GroupInfo& info, const std::map<std::string, std::string>& stored) {
    std::map<std::string, std::string> values;
    for (const auto& d : info.declarations)
        values.emplace(d.name, d.initial);
    for (const auto& [name, value] : stored) {
        auto it = values.find(name);
        if (it != values.end())
            it->second = value;
        else if (!info.application)
            values.emplace(name, value);  // created at run time in a platform group
    }
    return values;
}

std::map<std::string, std::string> groupValues(const std::string& root, const std::string& group) {
    GroupInfo info = loadGroup(root, group);
    if (!info.known)
        return {};
    return valuesOf(info, readStore(root, group));
}

// Tries each dot from the left and takes the first prefix that loadGroup knows, since group names
// may contain dots. For "root.net.wifi.Ssid" it tries net, then net.wifi. Returns false without
// the "root." prefix or when no prefix is a known group.
bool splitFullName(const std::string& root, const std::string& full, std::string* group,
                   std::string* name) {
    if (full.compare(0, 5, FULL_PREFIX) != 0)
        return false;
    std::string rest = full.substr(5);
    for (size_t dot = rest.find('.'); dot != std::string::npos; dot = rest.find('.', dot + 1)) {
        std::string g = rest.substr(0, dot);
        if (!loadGroup(root, g).known)
            continue;
        *group = g;
        *name = rest.substr(dot + 1);
        return true;
    }
    return false;
}

static bool storeValue(const std::string& root, const std::string& group, const std::string& name,
                       const std::string& value, bool create, bool sync, GError** error) {
    std::vector<Notification> notes;
    {
        // The whole read-check-write runs under the store lock, so concurrent writers in this or
        // another process cannot lose each other's updates.
        StoreLock lock(root);
        GroupInfo info = loadGroup(root, group);
        if (!info.known) {
            g_set_error(error, QX_PARAMETER_ERROR, QX_PARAMETER_ERROR_UNKNOWN_GROUP,
                        "Unknown parameter group %s", group.c_str());
            return false;
        }
        auto stored = readStore(root, group);
        auto values = valuesOf(info, stored);
        // create lets an undeclared name in only for platform groups; application parameters must
        // be declared in param.conf.
        if (!values.count(name) && !(create && !info.application)) {
            setNotFound(error, group, name);
            return false;
        }
        std::string rule;
        // Platform declarations carry no rule, so their values get only the text checks.
        for (const auto& d : info.declarations)
            if (d.name == name)
                rule = d.rule;
        std::string reason;
        if (!checkParamValue(rule, value, &reason)) {
            g_set_error(error, QX_PARAMETER_ERROR, QX_PARAMETER_ERROR_INVALID_VALUE,
                        "Invalid value for %s (%s): %s", fullName(group, name).c_str(),
                        rule.empty() ? "text" : rule.c_str(), reason.c_str());
            return false;
        }
        auto it = stored.find(name);
        // The file is rewritten only when the stored value differs. A value equal to its initial
        // value but not yet stored is still written.
        if (it == stored.end() || it->second != value) {
            stored[name] = value;
            std::string why;
            if (!writeStore(root, group, stored, sync, &why)) {
                g_set_error(error, QX_PARAMETER_ERROR, QX_PARAMETER_ERROR_STORAGE,
                            "Cannot store %s: %s", fullName(group, name).c_str(), why.c_str());
                return false;
            }
        }
        // The registry mutex is taken inside the store lock. Notifications are queued only after
        // both locks are released, and they go through the main loop because this may run on any
        // thread.
        std::lock_guard<std::mutex> rlock(registry().mutex);
        auto w = registry().groups.find({root, group});
        if (w != registry().groups.end())
            collectChanges(w->second, {{name, value}}, notes);
    }
    queueNotifications(std::move(notes));
    return true;
}

bool createPlatformParameter(const std::string& group, const std::string& name,
                             const std::string& value, GError** error) {
    // storeValue does not check names, so a new name is validated here; sync is always requested.
    if (!isValidName(name)) {
        g_set_error(error, QX_PARAMETER_ERROR, QX_PARAMETER_ERROR_INVALID_ARGUMENT,
                    "Invalid parameter name");
        return false;
    }
    g_autofree gchar* root = embra_root_dir();
    return storeValue(root, group, name, value, true, true, error);
}

// With all set, the group file keeps only its header. Otherwise only stored values whose name is
// still declared and that pass its rule survive, so values created at run time in a platform group
// are dropped too.
bool pruneStore(const std::string& root, const std::string& group, bool all, std::string* error) {
    StoreLock lock(root);
    GroupInfo info = loadGroup(root, group);
    auto stored = readStore(root, group);
    std::map<std::string, std::string> kept;
    if (!all) {
        for (const auto& d : info.declarations) {
            auto it = stored.find(d.name);
            if (it != stored.end() && checkParamValue(d.rule, it->second, nullptr))
                kept.insert(*it);
        }
    }
    return writeStore(root, group, kept, true, error);
}

// Removes the temporary files a writer killed between writing and renaming left in the store
// folder ("<group>.conf.tmp-XXXXXX"). Under the store lock no writer is half-way, so every such
// file is stale. Done once for each root in a process, when it opens its first handle there.
void removeStaleTemporaries(const std::string& root) {
    static std::mutex once;
    static std::set<std::string> cleaned;
    {
        std::lock_guard<std::mutex> lock(once);
        // The root is recorded first, so a folder that cannot be opened is not tried again.
        if (!cleaned.insert(root).second)
            return;
    }
    StoreLock lock(root);
    const std::string dir = storeDir(root);
    GDir* folder = g_dir_open(dir.c_str(), 0, nullptr);
    if (folder == nullptr)
        return;
    while (const gchar* name = g_dir_read_name(folder)) {
        const std::string file = name;
        const size_t mark = file.rfind(".conf.tmp-");
        // ".conf.tmp-" is 10 characters and the suffix 6, and mark > 0 requires a group name:
        // "net.conf.tmp-a1B2c3" matches, while "net.conf.tmp-1" does not.
        if (mark == std::string::npos || mark == 0 || file.size() != mark + 10 + 6)
            continue;
        const std::string path = dir + "/" + file;
        if (::unlink(path.c_str()) != 0)
            g_warning("cannot remove the stale temporary file %s: %s", path.c_str(),
                      std::strerror(errno));
    }
    g_dir_close(folder);
}

}  // namespace embra

using namespace embra;

extern "C" {

QXParameter* qx_parameter_new(const gchar* group, GError** error) {
    if (group == nullptr || *group == '\0') {
        g_set_error(error, QX_PARAMETER_ERROR, QX_PARAMETER_ERROR_INVALID_ARGUMENT,
                    "Invalid group name");
        return nullptr;
    }
    g_autofree gchar* root = embra_root_dir();
    // loadGroup treats an invalid name as unknown, so a name such as "../x" gets the unknown-group
    // error rather than invalid argument.
    if (!loadGroup(root, group).known) {
        g_set_error(error, QX_PARAMETER_ERROR, QX_PARAMETER_ERROR_UNKNOWN_GROUP,
                    "Unknown parameter group %s", group);
        return nullptr;
    }
    // The main-loop hand-over is set up on the thread that creates the first handle.
    ensureMainQueue();
    removeStaleTemporaries(root);
    auto* handle = new _QXParameter{registry().nextHandle++, root, group};
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().liveHandles.insert(handle->id);
    return handle;
}

void qx_parameter_free(QXParameter* handle) {
    if (handle == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        // Removing the id first makes deliver skip notes already queued for this handle. Groups
        // left without registrations are erased, which drops their lastKnown, while the root's
        // inotify watch remains.
        registry().liveHandles.erase(handle->id);
        for (auto it = registry().groups.begin(); it != registry().groups.end();) {
            auto& regs = it->second.registrations;
            regs.erase(
                std::remove_if(regs.begin(), regs.end(),
                               [&](const Registration& r) { return r.handleId == handle->id; }),
                regs.end());
            it = regs.empty() ? registry().groups.erase(it) : std::next(it);
        }
    }
    delete handle;
}

gboolean qx_parameter_get(QXParameter* handle, const gchar* name, gchar** value, GError** error) {
    if (!checkHandle(handle, name, value != nullptr, error))
        return FALSE;
    // name may be short or full ("root.<group>.<name>").
    std::string shortKey = shortName(handle->group, name);
    auto values = groupValues(handle->root, handle->group);
    auto it = values.find(shortKey);
    if (it == values.end()) {
        setNotFound(error, handle->group, shortKey);
        return FALSE;
    }
    *value = g_strdup(it->second.c_str());
    return TRUE;
}

gboolean qx_parameter_set(QXParameter* handle, const gchar* name, const gchar* value,
                          gboolean do_sync, GError** error) {
    if (!checkHandle(handle, name, value != nullptr, error))
        return FALSE;
    // Never creates: an undeclared name is reported as not found in any group.
    return storeValue(handle->root, handle->group, shortName(handle->group, name), value, false,
                      do_sync, error);
}

GList* qx_parameter_list(QXParameter* handle, GError** error) {
    if (!checkHandle(handle, error))
        return nullptr;
    GList* list = nullptr;
    // Names come in the map's sorted order; prepending and then reversing keeps that order without
    // walking the list for each item. An unknown group, or one with no values, gives NULL, as does
    // an invalid handle, which also sets error.
    for (const auto& entry : groupValues(handle->root, handle->group))
        list = g_list_prepend(list, g_strdup(entry.first.c_str()));
    return g_list_reverse(list);
}

gboolean qx_parameter_register_callback(QXParameter* handle, const gchar* name,
                                        QXParameterCallback callback, gpointer user_data,
                                        GError** error) {
    if (!checkHandle(handle, name, callback != nullptr, error))
        return FALSE;
    std::string shortKey = shortName(handle->group, name);
    auto values = groupValues(handle->root, handle->group);
    // The parameter must exist now; registering does not report its current value.
    if (!values.count(shortKey)) {
        setNotFound(error, handle->group, shortKey);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        auto key = std::make_pair(handle->root, handle->group);
        auto it = registry().groups.find(key);
        // A new watched group is seeded with the current values, so only later changes notify; an
        // existing one keeps its lastKnown. Registering the same name twice gives two calls per
        // change.
        if (it == registry().groups.end())
            it = registry()
                     .groups.emplace(key, WatchedGroup{handle->root, handle->group, values, {}})
                     .first;
        it->second.registrations.push_back(Registration{handle->id, shortKey, callback, user_data});
    }
    // Called after the lock is released, because ensureMonitor takes the same mutex.
    ensureMonitor(handle->root);
    return TRUE;
}

}  // extern "C"
