// Platform parameter handles, single reads and writes, param.conf declarations and queued writes.
#include "common/application/ParameterManager.h"

#include <fstream>
#include <mutex>

#include <boost/throw_exception.hpp>

#include "common/Common.h"
#include "common/application/EmbraStatusHandler.h"
#include "common/application/ParameterList.h"
#include "common/application/ParameterTypeChecker.h"
#include "common/application/QuillonUtility.h"
#include "common/log/LoggerCreater.h"
#include "common/log/LoggerItemStream.h"
#include "common/thread/MutexWrapper.h"
#include "common/thread/ScopeGuard.h"
#include "common/thread/ThreadManager.h"

namespace Corvane {
namespace Embra {

namespace {

// Without a function and line the item is logged with a null function and UINT32_MAX as its line.
LoggerItemStream logAt(Logger::Level level, const char* function = nullptr,
                     uint32_t line = UINT32_MAX) {
    return LoggerItemStream(safeDeref(LoggerCreater::getLogger()->get()), level, function, line);
}

// A plain substring search: a type text holding "readonly" anywhere, even inside a longer word,
// matches too.
bool hasWord(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

// Owns a value string returned by the platform.
struct GFreeDeleter {
    // Lets GString free a value returned by the platform on every exit, including a throw.
    void operator()(gchar* value) const { g_free(value); }
};
using GString = std::unique_ptr<gchar, GFreeDeleter>;

}  // namespace

// A separate object from the one the two-argument overload makes: built with the default
// constructor, it has read no param.conf and runs no polling thread.
std::shared_ptr<ParameterManager> ParameterManager::getInstance() {
    static const std::shared_ptr<ParameterManager> instance = std::make_shared<ParameterManager>();
    return instance;
}

// Only the first call's arguments are used; later calls get the same object whatever names and
// paths they pass. The mutex keeps two first callers from building two managers.
std::shared_ptr<ParameterManager> ParameterManager::getInstance(const std::string& applicationName,
                                                                const std::string& paramConfPath) {
    static std::mutex creation;
    static std::shared_ptr<ParameterManager> instance;
    std::lock_guard<std::mutex> lock(creation);
    if (!instance) {
        instance = std::make_shared<ParameterManager>(applicationName, paramConfPath);
    }
    return instance;
}

ParameterManager::ParameterManager()
    : handlesMutex_("parameter-handles"), queueMutex_("parameter-queue") {}

// A param.conf that cannot be opened sets the Parameter status and the thread still starts; a
// platform failure while reading the file throws out of the constructor before the thread starts.
ParameterManager::ParameterManager(const std::string& applicationName,
                                   const std::string& paramConfPath)
    : ParameterManager() {
    readParamConf(applicationName, paramConfPath);
    startPollingThread();
}

// Asks the polling thread to stop and blocks until it has set workerExited_; writes still in the
// queue are dropped.
ParameterManager::~ParameterManager() {
    if (!pollingThread_) {
        return;
    }
    std::unique_lock<Mutex> lock(queueMutex_);
    stopping_ = true;
    queueCondition_.notify_all();
    queueCondition_.wait(lock, [this] { return workerExited_; });
}

// One handle per application name, created on first use and kept in handles_ for the manager's
// lifetime; the lock makes two concurrent first uses share one handle. qx_parameter_free runs once
// the map and every returned copy have let go.
std::shared_ptr<QXParameter> ParameterManager::registerApplication(
    const std::string& applicationName) {
    MutexWrapper lock(handlesMutex_, "registerApplication");
    const auto found = handles_.find(applicationName);
    if (found != handles_.end()) {
        return found->second;
    }
    QuillonUtility::Error error;
    QXParameter* handle = qx_parameter_new(applicationName.c_str(), error.error());
    if (handle == nullptr) {
        const std::string message = "[" + applicationName + "]" + " is invalid application name.";
        logAt(Logger::ERROR) << message;
        BOOST_THROW_EXCEPTION(InvalidApplicationNameException(message));
    }
    std::shared_ptr<QXParameter> shared(handle, qx_parameter_free);
    handles_.emplace(applicationName, shared);
    return shared;
}

// The caller owns the returned string and must g_free it; on failure the partial value is freed
// here before the throw.
gchar* ParameterManager::getParameterInternal(const std::string& applicationName,
                                              const std::string& name) {
    const auto handle = registerApplication(applicationName);
    QuillonUtility::Error error;
    gchar* value = nullptr;
    if (!qx_parameter_get(handle.get(), name.c_str(), &value, error.error())) {
        g_free(value);
        const std::string message = error.makeErrorMessage("qx_parameter_get()");
        logAt(Logger::ERROR) << message;
        BOOST_THROW_EXCEPTION(FailGetParameterException(message));
    }
    return value;
}

std::string ParameterManager::getParameter(const std::string& applicationName,
                                           const std::string& name) {
    // A null value from the platform comes back as the empty string.
    GString value(getParameterInternal(applicationName, name));
    return value ? std::string(value.get()) : std::string();
}

void ParameterManager::setParameterInternal(const std::string& applicationName,
                                            const std::string& name, const std::string& value,
                                            bool sync) {
    const auto handle = registerApplication(applicationName);
    QuillonUtility::Error error;
    if (!qx_parameter_set(handle.get(), name.c_str(), value.c_str(), sync ? TRUE : FALSE,
                          error.error())) {
        const std::string message = error.makeErrorMessage("qx_parameter_set()");
        logAt(Logger::ERROR) << message;
        BOOST_THROW_EXCEPTION(FailSetParameterException(message));
    }
    // Logs the value in full at INFO level after every successful write.
    logAt(Logger::INFO) << "Parameter set: " << applicationName << "." << name << " = [" << value
                      << "]";
}

// Only the platform's not-found error means false; any other failure throws
// FailGetParameterException, so one failing call stops a whole param.conf read.
bool ParameterManager::hasParameter(const std::string& applicationName, const std::string& name) {
    const auto handle = registerApplication(applicationName);
    QuillonUtility::Error error;
    gchar* raw = nullptr;
    const gboolean found = qx_parameter_get(handle.get(), name.c_str(), &raw, error.error());
    // Frees the value whether or not the read succeeded.
    GString value(raw);
    if (found) {
        return true;
    }
    if (g_error_matches(error.get(), QX_PARAMETER_ERROR, QX_PARAMETER_ERROR_NOT_FOUND)) {
        return false;
    }
    const std::string message = error.makeErrorMessage("qx_parameter_get()");
    logAt(Logger::ERROR) << message;
    BOOST_THROW_EXCEPTION(FailGetParameterException(message));
}

std::map<std::string, std::string> ParameterManager::getParameterList(
    const std::string& applicationName) {
    const auto handle = registerApplication(applicationName);
    ParameterList names;
    // names owns the list and every name in it, freeing them when the function returns or throws.
    names.list() = qx_parameter_list(handle.get(), names.error());
    // In GLib an empty list is also nullptr, so an application with no parameters lands here too.
    if (names.list() == nullptr) {
        const std::string message = "qx_parameter_list: " + names.getErrorMessage();
        logAt(Logger::ERROR, __func__, __LINE__) << message;
        BOOST_THROW_EXCEPTION(FailGetParameterException(message));
    }
    std::map<std::string, std::string> values;
    // Every name is read one by one; the first failed read throws and the values gathered so far
    // are discarded.
    for (GList* item = names.list(); item != nullptr; item = item->next) {
        const char* name = static_cast<const char*>(item->data);
        QuillonUtility::Error error;
        gchar* raw = nullptr;
        const gboolean read = qx_parameter_get(handle.get(), name, &raw, error.error());
        GString value(raw);
        if (!read) {
            const std::string message = error.makeErrorMessage("qx_parameter_get()");
            logAt(Logger::ERROR, __func__, __LINE__) << message;
            BOOST_THROW_EXCEPTION(FailGetParameterException(message));
        }
        // A null value is stored as the empty string.
        values[name] = value ? value.get() : "";
    }
    return values;
}

void ParameterManager::registerCallback(const std::string& applicationName,
                                        const std::vector<std::string>& names,
                                        QXParameterCallback callback, gpointer userData) {
    const auto handle = registerApplication(applicationName);
    // Registered in list order; when one fails, the names before it are not unregistered here and
    // the rest are not tried.
    for (const std::string& name : names) {
        QuillonUtility::Error error;
        if (!qx_parameter_register_callback(handle.get(), name.c_str(), callback, userData,
                                            error.error())) {
            const std::string message =
                error.makeErrorMessage("qx_parameter_register_callback(name=" + name + ")");
            logAt(Logger::ERROR) << message;
            BOOST_THROW_EXCEPTION(FailRegisterCallbackException(message));
        }
    }
}

// If the file cannot be opened the current list is kept and the Parameter status is set. Otherwise
// the list is cleared first, so a hasParameter throw during reading leaves it empty.
void ParameterManager::readParamConf(const std::string& applicationName,
                                     const std::string& paramConfPath) {
    std::ifstream input(paramConfPath);
    if (!input.is_open()) {
        StatusHandler::getInstance()->setStatus(StatusHandler::Parameter,
                                                StatusHandler::ReadParamConfFailure);
        logAt(Logger::ERROR) << "Fail to open param.conf.";
        return;
    }
    paramConfList_.clear();
    paramConfList_ = ParamConfReader::read(
        input, [&](const std::string& name) { return hasParameter(applicationName, name); });
}

void ParameterManager::ensureParamConf(const std::string& applicationName,
                                       const std::string& paramConfPath) {
    // An empty list is read again on every call, so a missing file or one with no usable lines is
    // retried each time; a non-empty list is never reread here.
    if (paramConfList_.empty()) {
        readParamConf(applicationName, paramConfPath);
    }
}

// The first declaration of the name wins; the pointer stays valid until paramConfList_ is next
// replaced.
const ParamConf* ParameterManager::findDeclaration(const std::string& name) const {
    for (const ParamConf& entry : paramConfList_) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

std::string ParameterManager::getInitValue(const std::string& applicationName,
                                           const std::string& paramConfPath,
                                           const std::string& name) {
    ensureParamConf(applicationName, paramConfPath);
    const ParamConf* entry = findDeclaration(name);
    // An undeclared name yields the empty string.
    return entry ? entry->initValue : std::string();
}

bool ParameterManager::isUneditable(const std::string& applicationName,
                                    const std::string& paramConfPath, const std::string& name) {
    ensureParamConf(applicationName, paramConfPath);
    const ParamConf* entry = findDeclaration(name);
    // Matches "uneditable" anywhere in the joined type text, e.g. "string:uneditable:".
    return entry != nullptr && hasWord(entry->type, "uneditable");
}

bool ParameterManager::isReadOnly(const std::string& applicationName,
                                  const std::string& paramConfPath, const std::string& name) {
    ensureParamConf(applicationName, paramConfPath);
    const ParamConf* entry = findDeclaration(name);
    return entry != nullptr && hasWord(entry->type, "readonly");
}

bool ParameterManager::checkParameter(const std::string& applicationName,
                                      const std::string& paramConfPath, const std::string& name,
                                      const std::string& value) {
    ensureParamConf(applicationName, paramConfPath);
    const ParamConf* entry = findDeclaration(name);
    // A name without a declaration passes any value.
    if (entry == nullptr) {
        return true;
    }
    return ParameterTypeChecker::check(name, entry->type, value);
}

// Only keys present in both maps are compared; the first differing value is logged and gives
// false. Example: expected {a:1, b:2} against actual {a:1} gives true, since b is skipped.
bool ParameterManager::checkUpdateParameter(const std::map<std::string, std::string>& expected,
                                            const std::map<std::string, std::string>& actual) {
    for (const auto& item : expected) {
        const auto found = actual.find(item.first);
        if (found == actual.end()) {
            continue;
        }
        if (found->second != item.second) {
            logAt(Logger::ERROR) << "Parameter mismatch key[" << item.first << "] , value file["
                               << item.second << "], set[" << found->second << "]";
            return false;
        }
    }
    return true;
}

bool ParameterManager::checkUpdateParameterReset(const std::string& applicationName,
                                                 const std::string& paramConfPath,
                                                 const std::map<std::string, std::string>& actual) {
    ensureParamConf(applicationName, paramConfPath);
    std::map<std::string, std::string> expected;
    std::map<std::string, bool> decided;
    for (const ParamConf& entry : paramConfList_) {
        // The first declaration of a name decides; a read-only one was not reset, so its current
        // value is no evidence of a failed reset.
        if (!decided.emplace(entry.name, true).second) {
            continue;
        }
        if (!hasWord(entry.type, "readonly")) {
            expected.emplace(entry.name, entry.initValue);
        }
    }
    return checkUpdateParameter(expected, actual);
}

// Writes each non-read-only declaration synchronously in file order, duplicates included; the
// first failed write throws and the later entries are not written.
void ParameterManager::reset(const std::string& applicationName,
                             const std::string& paramConfPath) {
    ensureParamConf(applicationName, paramConfPath);
    for (const ParamConf& entry : paramConfList_) {
        if (!hasWord(entry.type, "readonly")) {
            setParameterInternal(applicationName, entry.name, entry.initValue, true);
        }
    }
}

// Returns as soon as the write is queued; its success or failure shows up only on the polling
// thread. Only that thread takes entries off the queue, so an instance that never started it keeps
// them queued.
void ParameterManager::setParameterAsyncInternal(const std::string& applicationName,
                                                 const std::string& name,
                                                 const std::string& value, bool sync) {
    MutexWrapper lock(queueMutex_, "setParameterAsyncInternal");
    queue_.push_back(SetParamInfo{applicationName, name, value, sync});
    queueCondition_.notify_one();
}

void ParameterManager::startPollingThread() {
    // A second call logs and returns, leaving the one thread running.
    if (pollingThread_) {
        logAt(Logger::INFO) << "Polling thread already started.";
        return;
    }
    pollingThread_ = std::make_unique<Thread>(ThreadManager::getInstance()->createThread(
        "ParameterPollingThread", [this] { pollingLoop(); }));
    pollingThread_->core()->start();
    logAt(Logger::INFO) << "Polling thread has been started.";
}

// Returns a copy, so callers keep it even if the list is reread.
std::vector<ParamConf> ParameterManager::getParamConfList() const { return paramConfList_; }

void ParameterManager::pollingLoop() {
    // However the loop ends (stopped, or a failed write that the thread wrapper reports), the
    // destructor is told, so it never waits for a worker that is gone.
    ScopeGuard exited([this] {
        // Runs after the loop's own lock has been released, since that lock lives inside the loop
        // body.
        MutexWrapper lock(queueMutex_, "pollingLoop");
        workerExited_ = true;
        queueCondition_.notify_all();
    });
    for (;;) {
        std::unique_lock<Mutex> lock(queueMutex_);
        // Wakes for a stop request or a queued write; the predicate guards against spurious
        // wakeups.
        queueCondition_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Checked before the queue, so a stop request wins over pending writes.
        if (stopping_) {
            return;
        }
        // The entry is taken off before the write, so a write that throws is not retried.
        const SetParamInfo info = std::move(queue_.front());
        queue_.pop_front();
        // Written while the queue is locked, so queued writes reach the platform in order.
        setParameterInternal(info.applicationName, info.name, info.value, info.sync);
    }
}

}  // namespace Embra
}  // namespace Corvane
