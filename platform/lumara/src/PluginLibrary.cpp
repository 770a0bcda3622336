// Loading a plug-in and calling its registration entry.
#include "lumara/host/PluginLibrary.h"

#include <dlfcn.h>

#include <stdexcept>

namespace Lumara {

// RTLD_NOW resolves every symbol at load, so a missing dependency fails here, and RTLD_LOCAL keeps
// the plug-in's symbols out of later lookups. If the entry point is missing, the library is closed
// before throwing.
PluginLibrary::PluginLibrary(const std::string& path) : path_(path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* error = dlerror();
        throw std::runtime_error("Cannot load plug-in " + path + ": " + (error ? error : "?"));
    }
    entry_ = reinterpret_cast<int (*)(IRegistry&)>(dlsym(handle_, "lib_register_cpp"));
    if (entry_ == nullptr) {
        dlclose(handle_);
        throw std::runtime_error("Plug-in " + path + " has no lib_register_cpp");
    }
}

PluginLibrary::~PluginLibrary() {
    dlclose(handle_);
}

// Calls the plug-in's entry with the registry; any non-zero return becomes an error that carries
// the code.
void PluginLibrary::register_into(IRegistry& registry) const {
    int result = entry_(registry);
    if (result != 0) {
        throw std::runtime_error("Plug-in " + path_ + " registration returned " +
                                 std::to_string(result));
    }
}

}  // namespace Lumara
