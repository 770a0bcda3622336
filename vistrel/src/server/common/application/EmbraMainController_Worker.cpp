// The controller's worker thread: the supported-model check, then the application's passes one
// after the other, each in its turn at the controller's mutex.
#include <exception>
#include <string>
#include <vector>

#include <boost/exception/diagnostic_information.hpp>

#include "common/Common.h"
#include "common/application/ComponentStatus.h"
#include "common/application/EmbraMainController.h"
#include "common/application/ParameterManager.h"

namespace Corvane {
namespace Embra {

// A line logged here names this file and the line where the call is written.
#define WORKER_LOG(level) log(Logger::level, __FILE__, __LINE__)

// Our two camera models; the stand-in platform ships the first as its "ProdNbr".
const std::vector<std::string> MainController::supportModelList_ = {"EMB-C100", "EMB-C200"};

namespace {

// The statuses that a failed pass of the application sets; the worker goes on after them.
constexpr std::initializer_list<StatusHandler::ErrorCode> WORKER_STATUSES = {
    StatusHandler::AnalyticsUnavailable,      StatusHandler::SendEventFailure,
    StatusHandler::VideoUnavailable,          StatusHandler::AudioUnavailable,
    StatusHandler::AccessStorageFailure,      StatusHandler::WriteStatisticsDataFailure,
    StatusHandler::ReadStatisticsDataFailure, StatusHandler::DeleteStatisticsDataFailure};

}  // namespace

void MainController::run() {
    try {
        runInternal();
    } catch (const std::exception& error) {
        logCriticalLines(boost::diagnostic_information(error));
        WORKER_LOG(CRITICAL) << "Unhandled exception in worker thread.";
        WORKER_LOG(CRITICAL) << "Worker thread is being terminated.";
        // The application no longer detects: say so to status.cgi.
        statusHandler_->setStatus(StatusHandler::Analytics, StatusHandler::AnalyticsUnavailable);
    }
}

void MainController::runInternal() {
    running_ = checkSupportProduct();
    if (!running_) {
        statusHandler_->setStatus(StatusHandler::Model, StatusHandler::UnsupportedModel);
    }
    while (running_) {
        try {
            TurnTakingMutex::Turn turn(mutex_, "runInternal", TurnTakingMutex::Worker);
            safeDeref(application_.get()).execute();
        } catch (const boost::exception& error) {
            // A recorded failure ends this pass only; any other ends the worker.
            if (!recordStatus(error, WORKER_STATUSES)) {
                throw;
            }
        }
    }
    mutex_.giveUpWorkerTurn();
}

bool MainController::checkSupportProduct() {
    return hasCameraModel(supportModelList_);
}

bool MainController::hasCameraModel(const std::vector<std::string>& models) {
    const std::string product = ParameterManager::getInstance()->getParameter("Brand", "ProdNbr");
    for (const std::string& model : models) {
        if (model == product) {
            return true;
        }
    }
    WORKER_LOG(CRITICAL) << "Not Supported Model: " << product;
    return false;
}

}  // namespace Embra
}  // namespace Corvane
