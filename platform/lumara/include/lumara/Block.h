// A processing block of a graph: ports in and out, descriptor ports, and the operations the host
// calls over its life (setup, start, run on triggers, stop).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lumara/BlockConfiguration.h"
#include "lumara/Port.h"

namespace Lumara {

class Block {
public:
    Block(std::string name, const BlockConfiguration& configuration);
    // The virtual operations keep this order: plug-ins built against the framework rely on it.
    virtual ~Block();
    virtual void setup(const BlockConfiguration& configuration);
    virtual void override_config(const BlockConfiguration& configuration);
    virtual void start();
    virtual void stop();
    virtual const std::string& get_name() const;
    virtual void set_name(const std::string& name);
    // Called when a triggering input got new data or a descriptor port is ready. True when the
    // block produced or consumed data.
    virtual bool run() = 0;
    virtual void reconfigure(const BlockConfiguration& previous, const BlockConfiguration& next);

    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // Ownership passes to the block; the returned pointer lives as long as the block.
    template <class P>
    P* add_inport(std::unique_ptr<P> port) {
        P* raw = port.get();
        add_inport_provider(std::move(port));
        return raw;
    }
    template <class P>
    P* add_outport(std::unique_ptr<P> port) {
        P* raw = port.get();
        add_outport_internal(std::move(port));
        return raw;
    }
    // A port that triggers run when `fd` reports one of `events` (poll's POLLIN is 1).
    FdPort* make_fdport(const std::string& name, int fd, short events);

    // The host's view; nullptr when the block has no such port.
    InPortInternal* find_inport(const std::string& name) const;
    OutPortInternal* find_outport(const std::string& name) const;
    const std::vector<InPortInternal*>& inports() const { return inports_; }
    const std::vector<std::unique_ptr<OutPortInternal>>& outports() const { return outports_; }
    const std::vector<std::unique_ptr<FdPort>>& fdports() const { return fdports_; }
    const BlockConfiguration& configuration() const { return configuration_; }

private:
    void add_inport_provider(std::unique_ptr<InPortProvider> provider);
    void add_outport_internal(std::unique_ptr<OutPortInternal> port);

    std::string name_;
    BlockConfiguration configuration_;
    std::vector<std::unique_ptr<InPortProvider>> providers_;
    std::vector<InPortInternal*> inports_;
    std::vector<std::unique_ptr<OutPortInternal>> outports_;
    std::vector<std::unique_ptr<FdPort>> fdports_;
};

}  // namespace Lumara
