// Fixtures of the SSH plug-in tests: temporary folders, captured GLib logs, a private dbus-daemon,
// child programs (under the emulator in the armhf build) and a D-Bus client driven from the loop.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace portwarden_test {

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& contents);
// The whole file, or "<missing>" when it cannot be read.
std::string readFile(const std::string& path);
ino_t inodeOf(const std::string& path);

// Every GLib log message of the process while it lives (domain, level, text), from any thread
// (GDBus logs from its worker thread too).
class LogCapture {
public:
    struct Entry {
        std::string domain;
        unsigned level;  // GLogLevelFlags bits, also the user-defined levels
        std::string message;
    };
    LogCapture();
    ~LogCapture();
    bool contains(const std::string& text) const;
    size_t count(const std::string& text) const;
    // The level of the first message equal to text (0: none).
    unsigned levelOf(const std::string& text) const;
    // Messages at WARNING or CRITICAL level (GLib precondition failures land here).
    std::vector<std::string> warnings() const;
    std::string all() const;
    void clear();

private:
    static void handler(const gchar* domain, GLogLevelFlags level, const gchar* message,
                        gpointer self);
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
    GLogFunc previous_;
    gpointer previousData_;
};

// Runs the default main context until done() or timeout_ms passed; returns done().
bool spinUntil(const std::function<bool()>& done, int timeout_ms = 5000);
void spinFor(int ms);

// A child program, started with the emulator prefix when the tests run emulated.
class ChildProcess {
public:
    // stdoutFd: where standard output goes (-1: inherited); standard error is kept in a file
    // when captureStderr.
    explicit ChildProcess(std::vector<std::string> argv, bool captureStderr = false,
                          int stdoutFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t pid() const { return pid_; }
    // Sends signal and waits up to timeout_ms for the exit; the exit status, or -1 on timeout.
    int stop(int signal, int timeout_ms = 10000);
    bool running();
    std::string stderrText() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string stderrPath_;
    TempDir* logDir_ = nullptr;
};

// The emulator prefix of the build ("" natively).
std::vector<std::string> emulatorPrefix();

// A dbus-daemon of our own, from a configuration template in the test folder (@USER@ is the user
// running the tests); DBUS_SYSTEM_BUS_ADDRESS points at it while it lives.
class PrivateBus {
public:
    explicit PrivateBus(const std::string& configTemplate);
    ~PrivateBus();
    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    std::string address_;
    ChildProcess* daemon_ = nullptr;
};

// The stand-in privileged unit service on the bus, recording into its own folder.
class PolicyKitStandIn {
public:
    PolicyKitStandIn();
    ~PolicyKitStandIn();
    // Requests in order ("StartService sshd.socket"), then forgotten.
    std::vector<std::string> takeCalls();
    // "active", "inactive" or "" for a unit never asked for.
    std::string unitState(const std::string& unit) const;
    void failMethods(const std::vector<std::string>& methods);

private:
    TempDir dir_;
    ChildProcess* process_ = nullptr;
};

// A reply or a D-Bus error from one call.
struct CallResult {
    GVariant* value = nullptr;  // owned
    std::string errorName;      // "" on success
    std::string errorMessage;
    CallResult() = default;
    CallResult(CallResult&& other) noexcept;
    CallResult& operator=(CallResult&&) = delete;
    ~CallResult();
    bool ok() const { return errorName.empty(); }
};

// A private connection to the system bus (its own unique name) whose calls are answered while
// the default main context runs, so an in-process service can answer them.
class BusClient {
public:
    BusClient();
    ~BusClient();
    CallResult call(const std::string& destination, const std::string& path,
                    const std::string& interface, const std::string& method, GVariant* args);
    CallResult getProperty(const std::string& destination, const std::string& path,
                           const std::string& interface, const std::string& property);
    CallResult setProperty(const std::string& destination, const std::string& path,
                           const std::string& interface, const std::string& property,
                           GVariant* value);
    bool nameHasOwner(const std::string& name);
    // PropertiesChanged seen from path: "<interface> Enabled=<true|false>" each.
    void watchPropertiesChanged(const std::string& path);
    std::vector<std::string> takeSignals(const std::string& path);
    GDBusConnection* connection() const { return connection_; }

private:
    GDBusConnection* connection_ = nullptr;
    std::vector<guint> subscriptions_;
    std::vector<std::pair<std::string, std::string>> signals_;
};

}  // namespace portwarden_test
