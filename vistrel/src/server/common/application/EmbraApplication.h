// The interface between the main controller and the application it runs.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/exception/exception.hpp>
#include <gio/gio.h>

namespace Corvane {
namespace Embra {

// Failures that the application's start-up and passes report to the controller.
#define CORVANE_EMBRA_RUNTIME_EXCEPTION(Name)                                           \
    class Name : public virtual boost::exception, public std::runtime_error {           \
    public:                                                                             \
        explicit Name(const std::string& message = std::string()) : std::runtime_error(message) {} \
    }

CORVANE_EMBRA_RUNTIME_EXCEPTION(UnableVideoException);
CORVANE_EMBRA_RUNTIME_EXCEPTION(UnableAudioException);
CORVANE_EMBRA_RUNTIME_EXCEPTION(FailAnalyticsException);
CORVANE_EMBRA_RUNTIME_EXCEPTION(AccessStorageFailureException);
CORVANE_EMBRA_RUNTIME_EXCEPTION(WriteStatisticsDataFaIlureException);
CORVANE_EMBRA_RUNTIME_EXCEPTION(ReadStatisticsDataFailureException);
CORVANE_EMBRA_RUNTIME_EXCEPTION(DeleteStatisticsDataFailureException);

#undef CORVANE_EMBRA_RUNTIME_EXCEPTION

// A CGI name (or method) that the application does not serve.
class UnknownCgiException : public virtual boost::exception, public std::invalid_argument {
public:
    explicit UnknownCgiException(const std::string& message) : std::invalid_argument(message) {}
};

class Application {
public:
    struct Config {
        std::string packageConfPath;
        std::string paramConfPath;
    };

    struct InvalidParam {
        std::vector<std::string> unsupportedKeys;
        std::map<std::string, std::string> invalidValues;
        // When not empty: what the platform is to hold after the update instead of the pair given.
        std::map<std::string, std::string> adjustedValues;
    };

    using OutputStream = std::shared_ptr<GDataOutputStream>;

    virtual ~Application() = default;

    virtual void init() = 0;
    virtual Config getApplicationConfig() const = 0;
    virtual InvalidParam setParamList(const std::map<std::string, std::string>& params) = 0;
    virtual InvalidParam updateParam(const std::pair<std::string, std::string>& param) = 0;
    virtual void execute() = 0;
    virtual void handleCgiRequest(const std::string& cgiName, const std::map<std::string, std::string>& query,
                                  const OutputStream& output) = 0;
    virtual void reset() = 0;
};

}  // namespace Embra
}  // namespace Corvane
