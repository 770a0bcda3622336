// The program's only contact with the platform's parameter service, plus param.conf handling.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <qx_parameter.h>
#include <boost/exception/exception.hpp>

#include "common/application/ComponentStatus.h"
#include "common/application/ParamConfReader.h"
#include "common/thread/Mutex.h"
#include "common/thread/Thread.h"

namespace Corvane {
namespace Embra {

// One instance opens its own platform handle per parameter group ("Vistrel", "Image.I0.Appearance",
// "PTZ.Preset.P0", ...). The plain instance reads and writes parameters; the declaration instance
// also knows param.conf (checks, reset, verification) and runs "ParameterPollingThread", which
// applies queued asynchronous writes.
class ParameterManager {
public:
    using ParamConf = Embra::ParamConf;

    struct SetParamInfo {
        std::string applicationName;
        std::string name;
        std::string value;
        bool sync;
    };

    CORVANE_EMBRA_STATUS_EXCEPTION(InvalidApplicationNameException, std::invalid_argument, Package,
                                   InvalidPackage);
    CORVANE_EMBRA_STATUS_EXCEPTION(FailGetParameterException, std::runtime_error, Parameter,
                                   InitializeParameterFailure);
    class FailSetParameterException : public virtual boost::exception, public std::runtime_error {
    public:
        explicit FailSetParameterException(const std::string& message)
            : std::runtime_error(message) {}
    };
    CORVANE_EMBRA_STATUS_EXCEPTION(FailRegisterCallbackException, std::runtime_error, Parameter,
                                   RegisterParameterCallbackFailure);
    class FailOpenFileException : public virtual boost::exception, public std::runtime_error {
    public:
        explicit FailOpenFileException(const std::string& message) : std::runtime_error(message) {}
    };

    // The plain instance: no declarations until a declaration operation reads them, no worker.
    static std::shared_ptr<ParameterManager> getInstance();
    // The declaration instance: reads param.conf and starts the worker when first created; the
    // arguments of later calls are ignored. A platform failure while reading leaves it uncreated
    // (the next call tries again).
    static std::shared_ptr<ParameterManager> getInstance(const std::string& applicationName,
                                                         const std::string& paramConfPath);

    // Separate instances share nothing with the process-wide ones (tests use their own).
    ParameterManager();
    ParameterManager(const std::string& applicationName, const std::string& paramConfPath);
    // Stops the worker (a write in progress is finished first) and closes the handles.
    ~ParameterManager();
    ParameterManager(const ParameterManager&) = delete;
    ParameterManager& operator=(const ParameterManager&) = delete;

    std::shared_ptr<QXParameter> registerApplication(const std::string& applicationName);

    // The value, newly allocated: the caller frees it with g_free.
    gchar* getParameterInternal(const std::string& applicationName, const std::string& name);
    std::string getParameter(const std::string& applicationName, const std::string& name);
    void setParameterInternal(const std::string& applicationName, const std::string& name,
                              const std::string& value, bool sync);
    // False only when the platform says the parameter does not exist; other failures raise.
    bool hasParameter(const std::string& applicationName, const std::string& name);
    std::map<std::string, std::string> getParameterList(const std::string& applicationName);
    // Registers the callback for each name in order; names before a failing one stay registered.
    void registerCallback(const std::string& applicationName, const std::vector<std::string>& names,
                          QXParameterCallback callback, gpointer userData);

    // The operations below read param.conf first whenever the declaration list is empty.
    void readParamConf(const std::string& applicationName, const std::string& paramConfPath);
    std::string getInitValue(const std::string& applicationName, const std::string& paramConfPath,
                             const std::string& name);
    bool isUneditable(const std::string& applicationName, const std::string& paramConfPath,
                      const std::string& name);
    bool isReadOnly(const std::string& applicationName, const std::string& paramConfPath,
                    const std::string& name);
    // True for an undeclared name or an empty declaration list; otherwise the declared type's
    // check.
    bool checkParameter(const std::string& applicationName, const std::string& paramConfPath,
                        const std::string& name, const std::string& value);
    // False at the first expected value that the actual map holds differently (logged); names
    // missing from the actual map are ignored.
    bool checkUpdateParameter(const std::map<std::string, std::string>& expected,
                              const std::map<std::string, std::string>& actual);
    // Verifies a reset: every declared initial value except those of read-only parameters, which a
    // reset leaves alone.
    bool checkUpdateParameterReset(const std::string& applicationName,
                                   const std::string& paramConfPath,
                                   const std::map<std::string, std::string>& actual);
    // Writes every initial value except those of read-only parameters, in file order.
    void reset(const std::string& applicationName, const std::string& paramConfPath);

    // Queues a write for the worker.
    void setParameterAsyncInternal(const std::string& applicationName, const std::string& name,
                                   const std::string& value, bool sync);
    void startPollingThread();

    // A copy of the declaration list, in file order.
    std::vector<ParamConf> getParamConfList() const;

private:
    const ParamConf* findDeclaration(const std::string& name) const;
    void ensureParamConf(const std::string& applicationName, const std::string& paramConfPath);
    void pollingLoop();

    // Guarded: the plain instance is used from the worker and the main thread at once.
    std::map<std::string, std::shared_ptr<QXParameter>> handles_;
    Mutex handlesMutex_;

    std::vector<ParamConf> paramConfList_;

    std::condition_variable_any queueCondition_;
    Mutex queueMutex_;
    std::deque<SetParamInfo> queue_;
    bool stopping_ = false;
    bool workerExited_ = false;

    std::unique_ptr<Thread> pollingThread_;
};

}  // namespace Embra
}  // namespace Corvane
