// The graph file parser on arbitrary text: it either describes a graph or throws
// std::invalid_argument, and every block it accepts reads back through the getters.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "lumara/host/GraphDescription.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        auto graph = Lumara::parse_graph(text);
        for (const auto& block : graph.blocks) {
            const auto& configuration = block.configuration;
            try {
                configuration.getInt("channel", 0);
                configuration.getIntVector("capture_size");
            } catch (const std::runtime_error&) {
                // a missing key or a value of another type
            }
            configuration.getSubtree("af_cfg").has("af_enable");
        }
    } catch (const std::invalid_argument&) {
        // refused with its reason
    } catch (const std::runtime_error&) {
        // a subtree of another type
    }
    return 0;
}
