// A running graph: its blocks, the connections between their ports, and the loop that waits on
// descriptor ports with poll and runs blocks when a triggering input got new data or a
// descriptor is ready.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lumara/Block.h"
#include "lumara/host/BlockRegistry.h"
#include "lumara/host/GraphDescription.h"

namespace Lumara {

class Graph {
public:
    // Creates the blocks in file order and connects their ports. Throws std::invalid_argument
    // for an unknown port, an input connected twice, or two ports of different datatypes; what
    // a block's constructor throws passes.
    Graph(const BlockRegistry& registry, const GraphDescription& description,
          const InitTools& tools = {});
    ~Graph();  // stops the blocks when they were started, destroys them in reverse order
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // Throws std::out_of_range for an unknown name.
    Block& block(const std::string& name) const;

    void setup();  // each block's setup with its own configuration, in file order
    void start();
    void stop();  // each started block's stop, in reverse order

    // Waits and runs until request_stop().
    void run();
    // One wait of at most timeout_ms (-1: until something happens) and the runs it causes.
    // False once a stop was requested.
    bool run_once(int timeout_ms);
    // Safe from a signal handler and from any thread.
    void request_stop();

    // Runs one block as if a descriptor or input triggered it, then delivers what it published.
    void trigger(const std::string& name);

private:
    struct Node;
    struct Link {
        OutPortInternal* from;
        InPortInternal* to;
        Node* target;
    };
    // A descriptor port that reported ready while its block published nothing is rested for a
    // while before it is polled again, growing up to IDLE_REST_MAX, so a level-triggered
    // descriptor with nothing to consume does not make the loop spin.
    struct FdState {
        FdPort* port;
        Node* node;
        int idle_runs = 0;
        std::chrono::steady_clock::time_point resume{};
    };
    static constexpr std::chrono::milliseconds IDLE_REST_MAX{100};

    bool run_block(Node& node);  // false when the block threw or published nothing
    void deliver(Node& node, std::vector<Node*>& pending);
    void run_pending(std::vector<Node*> pending);

    std::vector<std::unique_ptr<Node>> nodes_;
    std::map<std::string, Node*> by_name_;
    std::vector<FdState> fd_states_;
    int stop_fd_ = -1;  // eventfd, readable once a stop was requested
    bool started_ = false;
};

}  // namespace Lumara
