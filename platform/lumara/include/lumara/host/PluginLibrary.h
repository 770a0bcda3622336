// A loaded plug-in: the shared library and its registration entry.
#pragma once

#include <string>

#include "lumara/Registry.h"

namespace Lumara {

class PluginLibrary {
public:
    // dlopen with RTLD_NOW; throws std::runtime_error "Cannot load plug-in <path>: <dlerror>" or
    // "Plug-in <path> has no lib_register_cpp".
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();  // unloads; blocks created from it must be gone by then
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Calls lib_register_cpp; a non-zero result throws std::runtime_error.
    void register_into(IRegistry& registry) const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    void* handle_ = nullptr;
    int (*entry_)(IRegistry&) = nullptr;
};

}  // namespace Lumara
