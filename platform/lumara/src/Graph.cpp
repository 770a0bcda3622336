// Building a graph from its description and running it on poll.
#include "lumara/host/Graph.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "lumara/Log.h"

namespace Lumara {

// One block of the graph together with the links leaving its outputs; started records whether
// start() reached this block, so stop() only stops blocks that were started.
struct Graph::Node {
    std::string name;
    std::unique_ptr<Block> block;
    std::vector<Link> links;
    bool started = false;
};

namespace {

[[noreturn]] void refuse(const std::string& what) {
    throw std::invalid_argument("Graph: " + what);
}

std::string port_text(const PortReference& reference) {
    return reference.block + "." + reference.port;
}

// Blocks run this many times at most after one wake; more means outputs feed back in a cycle.
constexpr int RUNS_PER_WAKE = 1000;

}  // namespace

// Creates the stop eventfd first, then the nodes in description order, then the links, then
// collects the fd ports of every block. Any failure destroys the nodes built so far and closes the
// eventfd before rethrowing.
Graph::Graph(const BlockRegistry& registry, const GraphDescription& description,
             const InitTools& tools) {
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    try {
        for (const auto& entry : description.blocks) {
            auto node = std::make_unique<Node>();
            node->name = entry.name;
            node->block = registry.create(entry.type, entry.name, entry.configuration, tools);
            // by_name_ holds raw pointers to the heap-allocated nodes, which stay put while nodes_
            // grows and live as long as the graph.
            by_name_[entry.name] = node.get();
            nodes_.push_back(std::move(node));
        }
        for (const auto& connection : description.connections) {
            // at() throws for a block name that was not created; descriptions from parse_graph
            // have already had their block names checked.
            Node* source = by_name_.at(connection.from.block);
            Node* target = by_name_.at(connection.to.block);
            OutPortInternal* out = source->block->find_outport(connection.from.port);
            InPortInternal* in = target->block->find_inport(connection.to.port);
            if (out == nullptr) {
                refuse("no output " + port_text(connection.from));
            }
            if (in == nullptr) {
                refuse("no input " + port_text(connection.to));
            }
            if (out->get_datatype() != in->get_datatype()) {
                refuse(port_text(connection.from) + " (" + out->get_datatype().get_name() +
                       ") cannot feed " + port_text(connection.to) + " (" +
                       in->get_datatype().get_name() + ")");
            }
            // Scans every existing link for the same input, so an input port accepts at most one
            // connection while an output may feed many.
            for (const auto& node : nodes_) {
                for (const Link& link : node->links) {
                    if (link.to == in) {
                        refuse("input " + port_text(connection.to) + " is connected twice");
                    }
                }
            }
            // The link is stored on the source node because delivery walks the links of the block
            // that just ran.
            source->links.push_back({out, in, target});
        }
        for (const auto& node : nodes_) {
            for (const auto& port : node->block->fdports()) {
                fd_states_.push_back({port.get(), node.get()});
            }
        }
    } catch (...) {
        // Popping from the back destroys blocks in the reverse order of their creation.
        while (!nodes_.empty()) {
            nodes_.pop_back();
        }
        close(stop_fd_);
        throw;
    }
}

// Stops started blocks and logs a failing stop instead of letting it escape the destructor, then
// destroys blocks in reverse creation order and closes the stop descriptor last.
Graph::~Graph() {
    try {
        stop();
    } catch (const std::exception& error) {
        logger(1, "Stopping the graph failed: %s\n", error.what());
    }
    while (!nodes_.empty()) {
        nodes_.pop_back();
    }
    close(stop_fd_);
}

Block& Graph::block(const std::string& name) const {
    return *by_name_.at(name)->block;
}

// Each block is set up with its own configuration, in description order.
void Graph::setup() {
    for (auto& node : nodes_) {
        node->block->setup(node->block->configuration());
    }
}

// Blocks start in description order; if one throws, those already marked started are still stopped
// later by stop() or the destructor.
void Graph::start() {
    for (auto& node : nodes_) {
        node->block->start();
        node->started = true;
    }
    started_ = true;
}

// Walks in reverse start order and clears each flag before calling stop, so a second call or the
// destructor's call stops nothing twice, even when a block's stop threw.
void Graph::stop() {
    for (auto node = nodes_.rbegin(); node != nodes_.rend(); ++node) {
        if ((*node)->started) {
            (*node)->started = false;
            (*node)->block->stop();
        }
    }
    started_ = false;
}

// Adds one to the eventfd counter, making it readable so the poll in run_once returns; the write
// result is ignored because a counter that cannot be raised further is already readable.
void Graph::request_stop() {
    uint64_t one = 1;
    // Only async-signal-safe calls here.
    [[maybe_unused]] ssize_t written = write(stop_fd_, &one, sizeof(one));
}

// A block's run may throw where its owner says so; the graph reports it and goes on.
bool Graph::run_block(Node& node) {
    try {
        node.block->run();
    } catch (const std::exception& error) {
        logger(1, "Block %s: run failed: %s\n", node.name.c_str(), error.what());
        return false;
    } catch (...) {
        logger(1, "Block %s: run failed with an unknown exception\n", node.name.c_str());
        return false;
    }
    // The result is whether any output port holds a published value, not the bool the block's run
    // returned; a throwing run counts as producing nothing, and run_once uses this to decide on an
    // idle rest.
    return std::any_of(node.block->outports().begin(), node.block->outports().end(),
                       [](const auto& port) { return port->has_value; });
}

// Copies each published output into its linked input and queues the target at most once when that
// input triggers a run. All of the node's outputs are then reset, so each value is delivered once.
void Graph::deliver(Node& node, std::vector<Node*>& pending) {
    for (const Link& link : node.links) {
        if (!link.from->has_value) {
            continue;
        }
        link.to->receive(*link.from);
        if (link.to->triggers_run() &&
            std::find(pending.begin(), pending.end(), link.target) == pending.end()) {
            pending.push_back(link.target);
        }
    }
    for (const auto& port : node.block->outports()) {
        port->reset();
    }
}

// Runs queued blocks first in, first out, and each run may queue more. After RUNS_PER_WAKE runs
// the rest of the queue is dropped with a warning, so a cycle cannot hold the loop.
void Graph::run_pending(std::vector<Node*> pending) {
    for (int runs = 0; !pending.empty(); ++runs) {
        if (runs == RUNS_PER_WAKE) {
            logger(2, "Graph: blocks feed each other without end; the rest waits\n");
            return;
        }
        Node* node = pending.front();
        pending.erase(pending.begin());
        run_block(*node);
        deliver(*node, pending);
    }
}

// Runs one named block outside the poll loop, then every block its outputs trigger.
void Graph::trigger(const std::string& name) {
    Node* node = by_name_.at(name);
    std::vector<Node*> pending;
    run_block(*node);
    deliver(*node, pending);
    run_pending(std::move(pending));
}

// Ports still resting only shorten the timeout; all other fd ports are polled together with the
// stop eventfd at index 0. It returns false only when stop was requested, and returns true on
// EINTR so the caller polls again.
bool Graph::run_once(int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    auto now = Clock::now();
    std::vector<struct pollfd> fds{{stop_fd_, POLLIN, 0}};
    std::vector<FdState*> polled;
    for (FdState& state : fd_states_) {
        if (state.resume > now) {
            auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(state.resume - now);
            // Adding one makes up for the truncation: 2.4 ms left gives 2 + 1 = 3 ms, so the poll
            // does not wake before the rest is over.
            int wait = static_cast<int>(rest.count()) + 1;
            // A negative timeout means wait without limit, so it is replaced by the rest;
            // otherwise the shorter of the two wins.
            timeout_ms = timeout_ms < 0 ? wait : std::min(timeout_ms, wait);
            continue;
        }
        fds.push_back({state.port->fd(), state.port->events(), 0});
        polled.push_back(&state);
    }
    int ready = poll(fds.data(), fds.size(), timeout_ms);
    if (ready < 0) {
        if (errno == EINTR) {
            return true;
        }
        throw std::system_error(errno, std::generic_category(), "poll");
    }
    // Stop is checked before any fd port is serviced; nothing here reads the stop eventfd, so
    // after a request every later call also returns false.
    if (fds[0].revents != 0) {
        return false;
    }
    std::vector<Node*> pending;
    for (size_t i = 0; i < polled.size(); ++i) {
        FdState& state = *polled[i];
        // fds[i + 1] matches polled[i] because index 0 is the stop descriptor; error and hang-up
        // events also run the block so it can notice them.
        if ((fds[i + 1].revents & (state.port->events() | POLLERR | POLLHUP | POLLNVAL)) == 0) {
            continue;
        }
        // ready is true only while this run lasts, and it is cleared even when the run throws
        // because run_block catches every exception.
        state.port->ready = true;
        bool produced = run_block(*state.node);
        state.port->ready = false;
        if (produced) {
            state.idle_runs = 0;
        } else {
            // idle_runs is capped at 8, so successive rests double as 2, 4, 8 … 256 ms and are
            // further limited by IDLE_REST_MAX; one productive run resets the count.
            state.idle_runs = std::min(state.idle_runs + 1, 8);
            auto rest = std::min<std::chrono::milliseconds>(
                std::chrono::milliseconds(1 << state.idle_runs), IDLE_REST_MAX);
            state.resume = Clock::now() + rest;
        }
        // Delivery runs even when nothing was produced; deliver skips outputs without a value.
        deliver(*state.node, pending);
    }
    run_pending(std::move(pending));
    return true;
}

// Waits without a timeout of its own, only the rests of idle ports shorten it, until request_stop.
void Graph::run() {
    while (run_once(-1)) {
    }
}

}  // namespace Lumara
