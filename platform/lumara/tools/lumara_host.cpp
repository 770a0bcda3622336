// lumara-host PLUGIN GRAPH: loads a plug-in, builds the graph file's blocks and runs them until
// SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "lumara/Log.h"
#include "lumara/host/BlockRegistry.h"
#include "lumara/host/Graph.h"
#include "lumara/host/GraphDescription.h"
#include "lumara/host/PluginLibrary.h"

namespace {

// Set only while graph.run() is in progress, so on_stop_signal has a graph to stop; while it is
// null, a caught signal does nothing.
Lumara::Graph* running_graph = nullptr;

// Handler for SIGTERM and SIGINT: its only work is to ask the running graph to stop.
extern "C" void on_stop_signal(int) {
    if (running_graph != nullptr) {
        running_graph->request_stop();
    }
}

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error(std::string("Cannot read ") + path);
    }
    // Reads the whole file in binary mode into one string, so the graph text reaches parse_graph
    // exactly as stored.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int run(const char* plugin_path, const char* graph_path) {
    // Declared before registry and graph, so C++ destroys the plug-in after both of them.
    Lumara::PluginLibrary plugin(plugin_path);
    Lumara::BlockRegistry registry;
    // The plug-in fills the registry before the graph is built from it and the parsed description.
    plugin.register_into(registry);
    auto description = Lumara::parse_graph(read_file(graph_path));
    Lumara::Graph graph(registry, description, Lumara::InitTools{plugin_path});
    graph.setup();
    graph.start();

    // Handlers are installed only after setup and start have returned; a signal that arrives
    // earlier still takes its default action.
    running_graph = &graph;
    // Zero-initialised, so no sa_flags are set; the mask is then emptied explicitly.
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::printf("lumara-host: running %zu blocks\n", description.blocks.size());
    std::fflush(stdout);

    graph.run();
    // Cleared before stop, so a late signal no longer reaches a graph that is shutting down.
    running_graph = nullptr;
    graph.stop();
    std::printf("lumara-host: stopped\n");
    return 0;
}

}  // namespace

// Exit status 2 for a wrong argument count, 1 for any std::exception thrown while loading, parsing
// or running, and 0 after a normal stop.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PLUGIN GRAPH\n", argv[0]);
        return 2;
    }
    try {
        return run(argv[1], argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lumara-host: %s\n", error.what());
        return 1;
    }
}
