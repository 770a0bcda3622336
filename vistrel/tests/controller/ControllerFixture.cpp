// A main controller on a private platform root with a small recording application.
#include "ControllerFixture.h"

#include "PackageInstall.h"

#include <cstdlib>
#include <stdexcept>

namespace ControllerTest {

// The root is exported in EMBRA_ROOT, overwriting any earlier value, before the package is
// installed into it, and is returned for cleanup.
std::string makePlatformRoot() {
    const std::string root = Corvane::Testing::makeTemporaryRoot("vistrel-controller");
    setenv("EMBRA_ROOT", root.c_str(), 1);
    Corvane::Testing::installPackage(EMBRA_INSTALL, root, CONTROLLER_PACKAGE_DIR);
    return root;
}

std::string request(Corvane::Embra::MainController& controller, const char* path, const char* method,
                    const char* query) {
    GOutputStream* memory = g_memory_output_stream_new_resizable();
    Corvane::Embra::MainController::httpRequestHandle(path, method, query, nullptr, memory, &controller);
    // The stream is closed before its data is read. Data may be null when nothing was written,
    // which yields an empty answer.
    g_output_stream_close(memory, nullptr, nullptr);
    const auto* data = static_cast<const char*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(memory)));
    const std::string answer(data != nullptr ? data : "",
                             g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(memory)));
    g_object_unref(memory);
    return answer;
}

}  // namespace ControllerTest
