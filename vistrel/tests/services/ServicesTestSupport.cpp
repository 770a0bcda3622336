// Helpers shared by the platform-service tests.
#include "ServicesTestSupport.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "common/Common.h"
#include "common/log/LoggerCreater.h"

namespace Corvane {
namespace Testing {

void ensureLogger() {
    // call_once makes every call after the first a no-op, so fixtures can call this in each SetUp
    // and keep one logger.
    static std::once_flag once;
    std::call_once(once, [] {
        LoggerCreater::createLogger(LoggerCreater::Syslog);
        safeDeref(LoggerCreater::getLogger()->get()).init("VistrelServicesTest");
    });
}

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vistrel-services-XXXXXX");
    // mkdtemp replaces the XXXXXX in place, which is why the string's own writable buffer is
    // passed.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // path_ is set only on success, so a failed constructor leaves nothing to remove.
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing, and removal failures are
    // ignored.
    std::filesystem::remove_all(path_, ignored);
}

std::string TemporaryDirectory::write(const std::string& relativePath, const std::string& content,
                                      bool executable) const {
    const std::filesystem::path file = std::filesystem::path(path_) / relativePath;
    // Missing parents are created, so "bin/res_finder" first makes "bin".
    std::filesystem::create_directories(file.parent_path());
    {
        // The inner scope closes and flushes the file before the chmod and before any caller runs
        // it. trunc replaces earlier content.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) {
            throw std::runtime_error("cannot write " + file.string());
        }
    }
    if (executable) {
        // 0755 lets the owner write and everyone run the file. The chmod result is not checked.
        chmod(file.c_str(), 0755);
    }
    return file.string();
}

std::vector<std::string> loggedAt(int level) {
    std::vector<std::string> texts;
    for (const SyslogMessage& message : SyslogCapture::messages()) {
        if (message.level() == level) {
            texts.push_back(message.text);
        }
    }
    return texts;
}

}  // namespace Testing
}  // namespace Corvane
