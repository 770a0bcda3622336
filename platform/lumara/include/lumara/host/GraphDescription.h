// A graph as its configuration file gives it: blocks by registered type name with their
// configuration, and connections from an output port to an input port.
//
//   {"blocks": [{"name": "transform", "type": "EffectiveTransform", "config": {"channel": 0}},
//               {"name": "print", "type": "TestEffectiveTransform"}],
//    "connections": [{"from": "transform.transform_out", "to": "print.transform_in"}]}
#pragma once

#include <string>
#include <vector>

#include "lumara/BlockConfiguration.h"

namespace Lumara {

struct BlockDescription {
    std::string name;
    std::string type;
    BlockConfiguration configuration;
};

struct PortReference {
    std::string block;
    std::string port;
};

struct ConnectionDescription {
    PortReference from;
    PortReference to;
};

struct GraphDescription {
    std::vector<BlockDescription> blocks;  // in file order: created, set up and started so
    std::vector<ConnectionDescription> connections;
};

// Parses and checks the file's text: block names unique, non-empty and without '.', connection
// ends naming declared blocks. Throws std::invalid_argument "Graph: <what is wrong>".
GraphDescription parse_graph(const std::string& text);

}  // namespace Lumara
