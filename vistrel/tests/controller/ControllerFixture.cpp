// A main controller on a private platform root with a small recording application.
#include "ControllerFixture.h"

#include <cstdlib>
#include <stdexcept>

namespace ControllerTest {

std::string makePlatformRoot() {
    char pattern[] = "/tmp/vistrel-controller-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    const std::string root = pattern;
    setenv("EMBRA_ROOT", root.c_str(), 1);
    const std::string env = "EMBRA_ROOT='" + root + "' ";
    if (std::system((env + EMBRA_INSTALL " --init > /dev/null").c_str()) != 0 ||
        std::system((env + EMBRA_INSTALL " " CONTROLLER_PACKAGE_DIR " > /dev/null").c_str()) != 0) {
        throw std::runtime_error("embra-install failed");
    }
    return root;
}

std::string request(Corvane::Embra::MainController& controller, const char* path, const char* method,
                    const char* query) {
    GOutputStream* memory = g_memory_output_stream_new_resizable();
    Corvane::Embra::MainController::httpRequestHandle(path, method, query, nullptr, memory, &controller);
    g_output_stream_close(memory, nullptr, nullptr);
    const auto* data = static_cast<const char*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(memory)));
    const std::string answer(data != nullptr ? data : "",
                             g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(memory)));
    g_object_unref(memory);
    return answer;
}

}  // namespace ControllerTest
