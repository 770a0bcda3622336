// What a plug-in registers its blocks and datatypes with, and the entry point it exports.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lumara/Block.h"
#include "lumara/BlockConfiguration.h"

namespace Lumara {

// What the host hands every block factory besides its name and configuration.
struct InitTools {
    std::string plugin_path;  // the plug-in the block comes from
};

using BlockFactory = std::function<std::unique_ptr<Block>(
    const std::string& name, const BlockConfiguration& configuration, const InitTools& tools)>;

class IRegistry {
public:
    // The virtual operations keep this order: plug-ins built against the framework rely on it.
    virtual void register_block_factory(const std::string& type, BlockFactory factory) = 0;
    virtual void register_datatype(const std::string& name) = 0;
    virtual ~IRegistry() = default;

    // Registers block class B under `type`; B is created with (name, configuration).
    template <class B>
    void register_block(const std::string& type) {
        register_block_factory(type,
                               [](const std::string& name, const BlockConfiguration& configuration,
                                  const InitTools&) -> std::unique_ptr<Block> {
                                   return std::make_unique<B>(name, configuration);
                               });
    }
};

}  // namespace Lumara

// A plug-in exports this one function; the host calls it once after loading. 0 on success.
extern "C" int lib_register_cpp(Lumara::IRegistry& registry);
