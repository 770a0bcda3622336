// The block base: port ownership and the default (empty) life-cycle operations.
#include "lumara/Block.h"

#include <stdexcept>

namespace Lumara {

// Keeps a copy of the configuration for configuration(); setup later receives its own argument.
Block::Block(std::string name, const BlockConfiguration& configuration)
    : name_(std::move(name)), configuration_(configuration) {}

Block::~Block() = default;

// These defaults do nothing, so a subclass overrides only the steps it needs; only run must be
// written.
void Block::setup(const BlockConfiguration&) {}
void Block::override_config(const BlockConfiguration&) {}
void Block::start() {}
void Block::stop() {}
const std::string& Block::get_name() const {
    return name_;
}
void Block::set_name(const std::string& name) {
    name_ = name;
}
void Block::reconfigure(const BlockConfiguration&, const BlockConfiguration&) {}

// Each input the provider yields is checked by name against every input already listed, including
// earlier ones from this provider. inports_ keeps raw pointers, and providers_ owns them for the
// block's lifetime.
void Block::add_inport_provider(std::unique_ptr<InPortProvider> provider) {
    for (InPortInternal* port : provider->inports()) {
        if (find_inport(port->get_name())) {
            throw std::invalid_argument("Block " + name_ + " has two inputs named " +
                                        port->get_name());
        }
        inports_.push_back(port);
    }
    providers_.push_back(std::move(provider));
}

void Block::add_outport_internal(std::unique_ptr<OutPortInternal> port) {
    if (find_outport(port->get_name())) {
        throw std::invalid_argument("Block " + name_ + " has two outputs named " +
                                    port->get_name());
    }
    outports_.push_back(std::move(port));
}

// fdports_ holds unique_ptrs, so the returned pointer stays valid when more ports are added.
FdPort* Block::make_fdport(const std::string& name, int fd, short events) {
    fdports_.push_back(std::make_unique<FdPort>(name, fd, events));
    return fdports_.back().get();
}

// Linear search that returns the first match. The nullptr it returns for an absent name is what
// the add functions rely on to detect duplicates.
InPortInternal* Block::find_inport(const std::string& name) const {
    for (InPortInternal* port : inports_) {
        if (port->get_name() == name) {
            return port;
        }
    }
    return nullptr;
}

OutPortInternal* Block::find_outport(const std::string& name) const {
    for (const auto& port : outports_) {
        if (port->get_name() == name) {
            return port.get();
        }
    }
    return nullptr;
}

}  // namespace Lumara
