// Program entry of vistrel: the controller runs the tampering application until it is stopped.
#include <iostream>
#include <memory>

#include <boost/exception/diagnostic_information.hpp>

#include "apps/Vistrel/server/CameraTamperingDetection.h"
#include "common/application/EmbraMainController.h"

int main() {
    try {
        auto controller = std::make_unique<Corvane::Embra::MainController>();
        controller->setApplication(
            std::make_shared<Corvane::Embra::CameraTamperingDetection::CameraTamperingDetection>());
        // Resetting before the rethrow destroys the controller before the error is printed by the
        // outer handlers.
        try {
            controller->init();
            controller->execute();
        } catch (...) {
            controller.reset();
            throw;
        }
    } catch (const boost::exception& error) {
        // boost::exception is caught first so that errors thrown through BOOST_THROW_EXCEPTION
        // print their throw location. Every path, an error included, ends with exit status 0.
        std::cerr << "Unhandled exception:" << std::endl << boost::diagnostic_information(error);
    } catch (const std::exception& error) {
        std::cerr << "Unhandled exception: " << error.what() << std::endl;
    } catch (...) {
        std::cerr << "Unhandled exception" << std::endl;
    }
    return 0;
}
