// Registry of every named thread of the process.
#include "common/thread/ThreadManager.h"

#include <exception>
#include <iostream>

#include <boost/exception/diagnostic_information.hpp>

#include "common/Common.h"
#include "common/StringUtility.h"
#include "common/log/LoggerCreater.h"
#include "common/log/LoggerItemStream.h"

namespace Corvane {

namespace {

// Logs one CRITICAL line; a thread must not die because the logger is missing, so such a
// failure goes to standard error instead.
void logCritical(const std::string& text) {
    // The temporary stream writes when it is destroyed at the end of this statement and handles
    // its own write failures. This catch receives exceptions raised while reaching the logger.
    try {
        LoggerItemStream(safeDeref(LoggerCreater::getLogger()->get()), Logger::CRITICAL) << text;
    } catch (const std::exception& e) {
        std::cerr << text << " (not logged: " << e.what() << ")" << std::endl;
    }
}

void logDiagnosticLines(const std::string& diagnostic) {
    // A multi-line diagnostic becomes one CRITICAL entry per line.
    for (const std::string& line : StringUtility::split(diagnostic, {"\n"})) {
        logCritical(line);
    }
}

}  // namespace

std::shared_ptr<ThreadManager> ThreadManager::getInstance() {
    // Never deleted; each call returns a new shared_ptr copy of the same never-released manager.
    static auto* const instance = new std::shared_ptr<ThreadManager>(new ThreadManager());
    return *instance;
}

Thread ThreadManager::createThread(const std::string& name, std::function<void()> body) {
    auto future = std::make_shared<Future>();
    // body, name and future are captured by value, so the running thread depends on nothing in the
    // manager or the core. Sharing the future keeps it alive for both the thread and the owner.
    auto wrapper = [body, name, future]() {
        try {
            body();
            // resolve runs only when body returns normally, and the return skips the reject below.
            future->resolve();
            return;
        } catch (const boost::exception& e) {
            // This handler comes first, so exceptions derived from both boost::exception and
            // std::exception land here. The full diagnostic follows line by line.
            logCritical("Unhandled exception in [" + name + "]: ");
            logDiagnosticLines(boost::diagnostic_information(e));
        } catch (const std::exception& e) {
            logCritical("Unhandled exception in [" + name + "]: " + e.what());
            logDiagnosticLines(boost::diagnostic_information(e));
        } catch (...) {
            logCritical("Unhandled exception in [" + name + "].");
        }
        // Every exceptional path ends here, so the future is always decided once the body ends.
        future->reject();
    };
    Thread thread(std::make_shared<Thread_detail::ThreadCore>(name, wrapper, future));
    // The registry keeps a copy, so each core lives as long as the never-destroyed manager.
    threads_.push_back(thread);
    return thread;
}

}  // namespace Corvane
