// Block factories and datatype names by name.
#include "lumara/host/BlockRegistry.h"

#include <stdexcept>

namespace Lumara {

// An empty factory is rejected before insertion. emplace leaves an existing entry untouched, so
// registering the same type a second time throws and keeps the first factory.
void BlockRegistry::register_block_factory(const std::string& type, BlockFactory factory) {
    if (!factory) {
        throw std::invalid_argument("Block type without a factory: " + type);
    }
    if (!factories_.emplace(type, std::move(factory)).second) {
        throw std::invalid_argument("Block type registered twice: " + type);
    }
}

void BlockRegistry::register_datatype(const std::string& name) {
    datatypes_.insert(name);
}

// Looks the type up and calls its factory with the name, configuration and tools. A null result
// becomes an error, so a caller gets either a block or an exception.
std::unique_ptr<Block> BlockRegistry::create(const std::string& type, const std::string& name,
                                             const BlockConfiguration& configuration,
                                             const InitTools& tools) const {
    auto found = factories_.find(type);
    if (found == factories_.end()) {
        throw std::invalid_argument("Unknown block type: " + type);
    }
    auto block = found->second(name, configuration, tools);
    if (!block) {
        throw std::runtime_error("Block type " + type + " created nothing");
    }
    return block;
}

// Lists the registered type names in the map's iteration order; names added through
// register_datatype are not included.
std::vector<std::string> BlockRegistry::block_types() const {
    std::vector<std::string> types;
    for (const auto& entry : factories_) {
        types.push_back(entry.first);
    }
    return types;
}

}  // namespace Lumara
