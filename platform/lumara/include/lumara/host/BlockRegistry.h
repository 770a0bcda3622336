// The host's registry: block factories and datatype names a plug-in registered, and the
// creation of blocks by their registered type name.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lumara/Registry.h"

namespace Lumara {

class BlockRegistry : public IRegistry {
public:
    // A type name registered twice throws std::invalid_argument "Block type registered twice: ".
    void register_block_factory(const std::string& type, BlockFactory factory) override;
    // A datatype registered twice is kept once.
    void register_datatype(const std::string& name) override;

    // Throws std::invalid_argument "Unknown block type: <type>"; what the factory throws passes.
    std::unique_ptr<Block> create(const std::string& type, const std::string& name,
                                  const BlockConfiguration& configuration,
                                  const InitTools& tools) const;
    bool has_block_type(const std::string& type) const { return factories_.count(type) != 0; }
    std::vector<std::string> block_types() const;
    const std::set<std::string>& datatypes() const { return datatypes_; }

private:
    std::map<std::string, BlockFactory> factories_;
    std::set<std::string> datatypes_;
};

}  // namespace Lumara
