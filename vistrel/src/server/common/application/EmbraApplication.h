// The interface between the main controller and the application it runs.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <boost/exception/exception.hpp>

#include "common/application/ComponentStatus.h"

namespace Corvane {
namespace Embra {

// Failures that the application's start-up and passes report to the controller, each with the
// component status it sets.
CORVANE_EMBRA_STATUS_EXCEPTION(UnableVideoException, std::runtime_error, Video, VideoUnavailable);
CORVANE_EMBRA_STATUS_EXCEPTION(UnableAudioException, std::runtime_error, Audio, AudioUnavailable);
CORVANE_EMBRA_STATUS_EXCEPTION(FailAnalyticsException, std::runtime_error, Analytics,
                               AnalyticsUnavailable);
CORVANE_EMBRA_STATUS_EXCEPTION(AccessStorageFailureException, std::runtime_error, Storage,
                               AccessStorageFailure);
CORVANE_EMBRA_STATUS_EXCEPTION(WriteStatisticsDataFaIlureException, std::runtime_error, Statistics,
                               WriteStatisticsDataFailure);
CORVANE_EMBRA_STATUS_EXCEPTION(ReadStatisticsDataFailureException, std::runtime_error, Statistics,
                               ReadStatisticsDataFailure);
CORVANE_EMBRA_STATUS_EXCEPTION(DeleteStatisticsDataFailureException, std::runtime_error, Statistics,
                               DeleteStatisticsDataFailure);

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
    virtual void handleCgiRequest(const std::string& cgiName,
                                  const std::map<std::string, std::string>& query,
                                  const OutputStream& output) = 0;
    virtual void reset() = 0;
};

}  // namespace Embra
}  // namespace Corvane
