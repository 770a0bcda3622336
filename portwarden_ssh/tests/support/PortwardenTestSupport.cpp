// Fixtures of the SSH plug-in tests (see the header).
#include "PortwardenTestSupport.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace portwarden_test {

namespace {
// Depth first: children are removed before the folder; lstat keeps a symlink to a folder from
// being followed, so only the link is unlinked.
void removeTree(const std::string& path) {
    GDir* dir = g_dir_open(path.c_str(), 0, nullptr);
    if (dir != nullptr) {
        while (const gchar* name = g_dir_read_name(dir)) {
            std::string child = path + "/" + name;
            struct stat st;
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                removeTree(child);
            else
                g_unlink(child.c_str());
        }
        g_dir_close(dir);
    }
    // Also reached when the path cannot be opened as a folder; g_rmdir then just fails.
    g_rmdir(path.c_str());
}
}  // namespace

TempDir::TempDir() {
    // mkdtemp replaces the XXXXXX in place, so templ then holds the created folder's path.
    char templ[] = "/tmp/portwarden-test-XXXXXX";
    if (mkdtemp(templ) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    removeTree(path_);
}

void writeFile(const std::string& path, const std::string& contents) {
    // Parent folders are created first, which is how tests can write a config into a portwarden.d
    // that does not exist yet.
    g_autofree gchar* folder = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(folder, 0755);
    // Binary and trunc keep zero bytes and CR as given and drop any earlier contents.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    // A file that failed to open also shows up here, as a failed stream.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file whose contents are exactly "<missing>" would look the same as an absent one.
    if (!in)
        return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ino_t inodeOf(const std::string& path) {
    struct stat st;
    // 0 when stat fails.
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

LogCapture::LogCapture() {
    // The previous handler is returned so the destructor can put it back; nested captures must
    // therefore end in reverse order of creation. Domains with a handler of their own from
    // g_log_set_handler never reach this one.
    previous_ = g_log_set_default_handler(&LogCapture::handler, this);
    previousData_ = nullptr;
}

LogCapture::~LogCapture() {
    g_log_set_default_handler(previous_, previousData_);
}

void LogCapture::handler(const gchar* domain, GLogLevelFlags level, const gchar* message,
                         gpointer self) {
    auto* capture = static_cast<LogCapture*>(self);
    // The handler can run on GDBus's worker thread, hence the lock; null domain or message is kept
    // as "".
    std::lock_guard<std::mutex> hold(capture->lock_);
    capture->entries_.push_back(
        {domain ? domain : "", static_cast<unsigned>(level), message ? message : ""});
}

bool LogCapture::contains(const std::string& text) const {
    // Equality of whole messages, not a substring search; tests that need a substring search
    // all().
    return count(text) > 0;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    entries_.clear();
}

size_t LogCapture::count(const std::string& text) const {
    std::lock_guard<std::mutex> hold(lock_);
    size_t n = 0;
    for (const auto& entry : entries_)
        n += entry.message == text ? 1 : 0;
    return n;
}

unsigned LogCapture::levelOf(const std::string& text) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& entry : entries_) {
        if (entry.message == text)
            return entry.level & ~unsigned(G_LOG_FLAG_RECURSION | G_LOG_FLAG_FATAL);
    }
    return 0;
}

std::vector<std::string> LogCapture::warnings() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> found;
    for (const auto& entry : entries_) {
        // User-defined levels such as the plug-in's own set none of these bits, so they never
        // count as warnings.
        if (entry.level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR))
            found.push_back(entry.domain + ": " + entry.message);
    }
    return found;
}

std::string LogCapture::all() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::string text;
    for (const auto& entry : entries_)
        text += entry.domain + " [" + std::to_string(entry.level & G_LOG_LEVEL_MASK) + "] " +
                entry.message + "\n";
    return text;
}

bool spinUntil(const std::function<bool()>& done, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // done() is checked before the deadline, so a condition that already holds returns true even
    // with a timeout of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // One non-blocking iteration; when nothing was dispatched, a 2 ms sleep keeps the loop
        // from spinning hot.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void spinFor(int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is time based, so this returns after about ms; the extra second only bounds
    // the loop.
    spinUntil([&] { return std::chrono::steady_clock::now() > deadline; }, ms + 1000);
}

std::vector<std::string> emulatorPrefix() {
    std::vector<std::string> prefix;
    // PORTWARDEN_EMULATOR is split on single spaces and empty words from doubled spaces are
    // dropped, so an empty macro gives no prefix.
    g_auto(GStrv) words = g_strsplit(PORTWARDEN_EMULATOR, " ", -1);
    for (gchar** word = words; *word != nullptr; word++) {
        if ((*word)[0] != '\0')
            prefix.push_back(*word);
    }
    return prefix;
}

namespace {
// A child never outlives a test program that dies (a failed check under a sanitizer aborts), so
// it cannot hold the test's output open.
void dieWithParent(gpointer) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}
}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, bool captureStderr, int stdoutFd) {
    int errFd = -1;
    if (captureStderr) {
        logDir_ = new TempDir();
        stderrPath_ = logDir_->file("stderr");
        // If open fails, errFd stays -1 and the child inherits standard error.
        errFd = open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    std::vector<gchar*> args;
    for (auto& arg : argv)
        args.push_back(const_cast<gchar*>(arg.c_str()));
    args.push_back(nullptr);
    g_autoptr(GError) error = nullptr;
    GPid pid = 0;
    // DO_NOT_REAP_CHILD leaves the pid to waitpid in running and stop; SEARCH_PATH lets a bare
    // name such as "dbus-daemon" be found on PATH; dieWithParent runs in the child before exec.
    gboolean started = g_spawn_async_with_fds(
        nullptr, args.data(), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), dieWithParent,
        nullptr, &pid, -1, stdoutFd, errFd, &error);
    // The child has its own copy after the spawn, so the parent's is closed.
    if (errFd >= 0)
        close(errFd);
    if (!started)
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + error->message);
    pid_ = pid;
}

ChildProcess::~ChildProcess() {
    // status_ == -1 means the exit has not been collected yet, so the child may still be running.
    if (pid_ > 0 && status_ == -1)
        stop(SIGKILL);
    delete logDir_;
}

bool ChildProcess::running() {
    int status = 0;
    if (status_ == -1 && waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_ == -1;
}

int ChildProcess::stop(int signal, int timeout_ms) {
    if (status_ != -1)
        return status_;
    kill(pid_, signal);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The signal was not enough within the timeout: SIGKILL and a blocking wait; status_ records
    // 137 (128 + 9), while the caller gets -1.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    status_ = 137;
    return -1;
}

std::string ChildProcess::stderrText() const {
    return readFile(stderrPath_);
}

PrivateBus::PrivateBus(const std::string& configTemplate) {
    std::string config = readFile(std::string(PORTWARDEN_TEST_DATA_DIR) + "/" + configTemplate);
    // Every occurrence is replaced; 6 and 5 are the lengths of "@USER@" and "@DIR@".
    for (size_t at; (at = config.find("@USER@")) != std::string::npos;)
        config.replace(at, 6, g_get_user_name());
    for (size_t at; (at = config.find("@DIR@")) != std::string::npos;)
        config.replace(at, 5, dir_.path());
    writeFile(dir_.file("bus.conf"), config);
    std::string addressFile = dir_.file("address");
    // dbus-daemon writes its address to standard output, here a file.
    int fd = open(addressFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // --print-address=1 writes to standard output, which is the address file.
    daemon_ = new ChildProcess(
        {"dbus-daemon", "--nofork", "--config-file=" + dir_.file("bus.conf"), "--print-address=1"},
        false, fd);
    close(fd);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls for up to 20 s until a whole line is there, so a partly written address is never
    // taken.
    while (address_.empty() && std::chrono::steady_clock::now() < deadline) {
        std::string text = readFile(addressFile);
        if (text != "<missing>" && text.find('\n') != std::string::npos)
            address_ = text.substr(0, text.find('\n'));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (address_.empty())
        throw std::runtime_error("dbus-daemon gave no address");
    // BusClients and the plug-in created afterwards connect to this daemon through this variable.
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), TRUE);
}

PrivateBus::~PrivateBus() {
    // The ChildProcess destructor kills the daemon with SIGKILL, as its exit was never collected.
    delete daemon_;
    g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

PolicyKitStandIn::PolicyKitStandIn() {
    std::vector<std::string> argv = emulatorPrefix();
    argv.insert(argv.end(), {PORTWARDEN_POLICYKIT_PATH, "--state", dir_.path()});
    process_ = new ChildProcess(argv);
    BusClient client;
    if (!spinUntil([&] { return client.nameHasOwner("com.quillon.PolicyKitSystem"); }, 30000))
        throw std::runtime_error("the PolicyKitSystem stand-in did not come up");
}

PolicyKitStandIn::~PolicyKitStandIn() {
    process_->stop(SIGTERM);
    delete process_;
}

std::vector<std::string> PolicyKitStandIn::takeCalls() {
    std::vector<std::string> calls;
    std::string text = readFile(dir_.file("calls"));
    if (text == "<missing>")
        return calls;
    // The file is removed, so the next call returns only requests made after this one.
    g_unlink(dir_.file("calls").c_str());
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        calls.push_back(line);
    return calls;
}

std::string PolicyKitStandIn::unitState(const std::string& unit) const {
    std::string text = readFile(dir_.file(unit + ".state"));
    if (text == "<missing>")
        return "";
    // Only the first line of the state file.
    return text.substr(0, text.find('\n'));
}

void PolicyKitStandIn::failMethods(const std::vector<std::string>& methods) {
    std::string text;
    for (const auto& method : methods)
        text += method + "\n";
    // One method name per line; an empty list writes an empty file.
    writeFile(dir_.file("fail"), text);
}

CallResult::CallResult(CallResult&& other) noexcept
    : value(other.value),
      errorName(std::move(other.errorName)),
      errorMessage(std::move(other.errorMessage)) {
    // The value moves with the result, so only one destructor unrefs it.
    other.value = nullptr;
}

CallResult::~CallResult() {
    if (value != nullptr)
        g_variant_unref(value);
}

BusClient::BusClient() {
    g_autoptr(GError) error = nullptr;
    // g_dbus_address_get_for_bus_sync honours DBUS_SYSTEM_BUS_ADDRESS; the connection is new
    // rather than the shared one, so it gets a unique name of its own.
    g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (address != nullptr)
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    if (connection_ == nullptr)
        throw std::runtime_error(std::string("client cannot connect: ") +
                                 (error ? error->message : "no address"));
}

BusClient::~BusClient() {
    // Subscriptions are removed before the connection is closed and released.
    for (guint id : subscriptions_)
        g_dbus_connection_signal_unsubscribe(connection_, id);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

CallResult BusClient::call(const std::string& destination, const std::string& path,
                           const std::string& interface, const std::string& method,
                           GVariant* args) {
    struct Pending {
        bool done = false;
        CallResult result;
    } pending;
    // Asynchronous, so the reply arrives while spinUntil runs the default context, where an
    // in-process service can answer; a floating args is consumed by the call.
    g_dbus_connection_call(
        connection_, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(), args,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            g_autoptr(GError) error = nullptr;
            p->result.value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
            if (error != nullptr) {
                // g_dbus_error_get_remote_error gives the D-Bus error name, or null for an error
                // raised locally such as a timeout, which becomes "local"; stripping the remote
                // prefix leaves only the remote text in the message.
                g_autofree gchar* remote = g_dbus_error_get_remote_error(error);
                g_dbus_error_strip_remote_error(error);
                p->result.errorName = remote ? remote : "local";
                p->result.errorMessage = error->message;
            }
            p->done = true;
        },
        &pending);
    spinUntil([&] { return pending.done; }, 30000);
    return std::move(pending.result);
}

CallResult BusClient::getProperty(const std::string& destination, const std::string& path,
                                  const std::string& interface, const std::string& property) {
    // The floating tuple is consumed by call.
    return call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", interface.c_str(), property.c_str()));
}

CallResult BusClient::setProperty(const std::string& destination, const std::string& path,
                                  const std::string& interface, const std::string& property,
                                  GVariant* value) {
    return call(destination, path, "org.freedesktop.DBus.Properties", "Set",
                g_variant_new("(ssv)", interface.c_str(), property.c_str(), value));
}

bool BusClient::nameHasOwner(const std::string& name) {
    CallResult result =
        call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "NameHasOwner", g_variant_new("(s)", name.c_str()));
    gboolean owned = FALSE;
    if (result.ok())
        g_variant_get(result.value, "(b)", &owned);
    return owned;
}

void BusClient::watchPropertiesChanged(const std::string& path) {
    // Any sender and any interface are accepted; only the object path is filtered.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        connection_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", path.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* objectPath, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
            auto* self = static_cast<BusClient*>(data);
            const gchar* interface = nullptr;
            g_autoptr(GVariant) changed = nullptr;
            g_autoptr(GVariant) invalidated = nullptr;
            // "&s" borrows the string; the "@" parts are new references released by g_autoptr.
            g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, &invalidated);
            std::string text = interface;
            GVariantIter iter;
            g_variant_iter_init(&iter, changed);
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
                // Printed without type annotations, so a boolean shows as true or false.
                g_autofree gchar* shown = g_variant_print(value, FALSE);
                text += std::string(" ") + key + "=" + shown;
                g_variant_unref(value);
            }
            text += " invalidated=" + std::to_string(g_variant_n_children(invalidated));
            self->signals_.emplace_back(objectPath, text);
        },
        this, nullptr));
}

std::vector<std::string> BusClient::takeSignals(const std::string& path) {
    std::vector<std::string> found;
    std::vector<std::pair<std::string, std::string>> rest;
    // Signals from other paths are kept in their order for later takes.
    for (auto& signal : signals_) {
        if (signal.first == path)
            found.push_back(signal.second);
        else
            rest.push_back(signal);
    }
    signals_ = rest;
    return found;
}

}  // namespace portwarden_test
